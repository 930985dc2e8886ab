// Raise sites that must not compile. Each case after the first names the
// diagnostic the compiler must stop at; case 0 is the right use of every
// check macro and must compile, so that the others fail for their own
// reason. Compiled by checkmisuse.py, one case at a time.
#include "foundation/Raise.h"

[[noreturn]] void Thrower( unsigned long code, const char *function, unsigned int line, const char *call );

// A family whose table has two rows of one code, told apart by their bits.
struct Family
{
    struct Exception
    {
        Exception( unsigned int, const char *, unsigned int ) {}
        void SetCall( const char * ) {}
    };
    static constexpr LRaise::Leaf Leaves[] = {
        { ERROR_ACCESS_DENIED, 1, Thrower },
        { ERROR_FILE_NOT_FOUND, 2, Thrower },
        { ERROR_FILE_NOT_FOUND, 4, Thrower },
    };
};

void Sites()
{
    HKEY key = 0;
    (void)key;
#if VX_CASE == 0
    L_CHECK_BOOL( Thrower, ::DeleteFileW( L"x" ) );
    L_CHECK_STATUS( Thrower, ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, L"x", 0, KEY_READ, &key ) );
    HANDLE event = L_CHECK_HANDLE( Thrower, ::CreateEventW( 0, TRUE, FALSE, 0 ) );
    SC_HANDLE manager = L_CHECK_HANDLE( Thrower, ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    HANDLE file = L_CHECK_VALID_HANDLE( Thrower, ::CreateFileW( L"x", GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0 ) );
    (void)event;
    (void)manager;
    (void)file;
    // Sets that select one row of each code.
    L_RAISE( ( LRaise::Table< Family, 1 | 2 >{} ), ERROR_FILE_NOT_FOUND );
    L_RAISE( ( LRaise::Table< Family, 1 | 4 >{} ), ERROR_FILE_NOT_FOUND );
#elif VX_CASE == 1 // expect: L_CHECK_BOOL takes a call that returns a BOOL
    L_CHECK_BOOL( Thrower, ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, L"x", 0, KEY_READ, &key ) );
#elif VX_CASE == 2 // expect: L_CHECK_BOOL takes a call that returns a BOOL
    L_CHECK_BOOL( Thrower, ::CreateEventW( 0, TRUE, FALSE, 0 ) );
#elif VX_CASE == 3 // expect: L_CHECK_STATUS takes a call that returns an LSTATUS
    L_CHECK_STATUS( Thrower, ::DeleteFileW( L"x" ) );
#elif VX_CASE == 4 // expect: L_CHECK_STATUS takes a call that returns an LSTATUS
    L_CHECK_STATUS( Thrower, ::GetFileAttributesW( L"x" ) );
#elif VX_CASE == 5 // expect: L_CHECK_HANDLE takes a call that returns a handle, null on failure
    L_CHECK_HANDLE( Thrower, ::DeleteFileW( L"x" ) );
#elif VX_CASE == 6 // expect: L_CHECK_VALID_HANDLE takes a call that returns a HANDLE, INVALID_HANDLE_VALUE on failure
    L_CHECK_VALID_HANDLE( Thrower, ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
#elif VX_CASE == 7 // expect: L_CHECK_VALID_HANDLE takes a call that returns a HANDLE, INVALID_HANDLE_VALUE on failure
    L_CHECK_VALID_HANDLE( Thrower, ::DeleteFileW( L"x" ) );
#elif VX_CASE == 8 // expect: an operation's set selects two rows of one code in its family's table
    L_RAISE( ( LRaise::Table< Family, 2 | 4 >{} ), ERROR_FILE_NOT_FOUND );
#endif
}
