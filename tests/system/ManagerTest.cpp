// The system manager and the library's start-up and shutdown, on Wine's
// real system: versions, WOW64, time, directories, drive types, the
// singleton's assertions and the text query behind the directories.
#include "support/Assertions.h"

#include "foundation/MemoryManager.h"
#include "foundation/UApi.h"
#include "system/Library.h"
#include "system/Manager.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

using LCommon::System::Manager;
using LCommon::System::WindowsErrorException;

namespace {

const auto RaiseWindows = LRaise::ThrowCode< WindowsErrorException >;

std::wstring Text( const LUnicodeString &s )
{
    // Data() is tested first because std::wstring must not be built from a null pointer.
    return s.Data() ? std::wstring( s.Data(), s.Length() ) : std::wstring();
}

// Puts a system manager back however a test that deletes it ends.
class InstanceGuard
{
public:
    ~InstanceGuard()
    {
        // Instance() raises an assertion when there is no manager, and CreateInstance() raises one
        // when there is, so the guard asks first and creates only after the failure. It can
        // therefore run after any step of the test.
        try
        {
            Manager::Instance();
        }
        catch ( const LMessageException & )
        {
            Manager::CreateInstance();
        }
    }
};

} // namespace

TEST( ManagerTest, RealVersionOfThisSystem )
{
    const Manager &manager = Manager::Instance();
    EXPECT_TRUE( manager.IsNt5OrLater() );
    OSVERSIONINFOA real;
    ASSERT_TRUE( LCommon::System::GetRealVersion( &real ) );
    EXPECT_EQ( real.dwPlatformId, static_cast< DWORD >( VER_PLATFORM_WIN32_NT ) );
    EXPECT_EQ( manager.GetMajorVersion(), real.dwMajorVersion );
    EXPECT_EQ( manager.GetMinorVersion(), real.dwMinorVersion );
    EXPECT_EQ( manager.GetBuild(), real.dwBuildNumber );
    EXPECT_GE( real.dwMajorVersion, 5u );
}

TEST( ManagerTest, RealVersionKeepsTheLowBitsOfTheBuildAndIsAskedOnce )
{
    typedef void( WINAPI * Numbers )( DWORD *, DWORD *, DWORD * );
    // This ntdll export has no declaration in the usual SDK headers, so it is found by name. Going
    // through void * avoids compiler warnings about casting between unlike function types.
    const Numbers numbers =
        reinterpret_cast< Numbers >( reinterpret_cast< void * >( ::GetProcAddress( ::GetModuleHandleW( L"ntdll.dll" ), "RtlGetNtVersionNumbers" ) ) );
    ASSERT_NE( numbers, nullptr );
    DWORD major = 0, minor = 0, build = 0;
    numbers( &major, &minor, &build );
    // Wine, like Windows, sets the top bits of the build (0xF0000000).
    EXPECT_NE( build & 0xFFFF0000u, 0u );

    OSVERSIONINFOA real;
    // The pattern makes a field that GetRealVersion leaves alone show up as 0x55555555 instead of
    // passing as a plausible zero.
    memset( &real, 0x55, sizeof( real ) );
    ASSERT_TRUE( LCommon::System::GetRealVersion( &real ) );
    // 148 is five DWORDs (20 bytes) and the 128 characters of szCSDVersion.
    EXPECT_EQ( real.dwOSVersionInfoSize, 148u );
    EXPECT_EQ( real.dwMajorVersion, major );
    EXPECT_EQ( real.dwMinorVersion, minor );
    // Only the low 16 bits are the build number: 0xF0001DB1, for example, gives 0x1DB1, which is
    // 7601.
    EXPECT_EQ( real.dwBuildNumber, build & 0xFFFF );
    EXPECT_EQ( Manager::Instance().GetBuild(), build & 0xFFFF );
    // The native numbers come without a service-pack text.
    EXPECT_STREQ( real.szCSDVersion, "" );

    // A new query would now go to GetVersionExA, which answers with a
    // service-pack text on this system: the second answer is the cached one.
    OSVERSIONINFOA shown;
    memset( &shown, 0, sizeof( shown ) );
    shown.dwOSVersionInfoSize = sizeof( shown );
    L_DEPRECATED_CALL_BEGIN
    ASSERT_TRUE( ::GetVersionExA( &shown ) );
    L_DEPRECATED_CALL_END
    ASSERT_STRNE( shown.szCSDVersion, "" );
    // The switch outlives this test, so the answer is kept in a variable and the switch put back
    // before anything is checked. With native numbers off, a fresh query would bring the
    // service-pack text along, and the comparison below would fail.
    LCommon::System::SetUseNativeVersion( false );
    OSVERSIONINFOA again;
    memset( &again, 0x55, sizeof( again ) );
    const bool answered = LCommon::System::GetRealVersion( &again );
    LCommon::System::SetUseNativeVersion( true );
    EXPECT_TRUE( answered );
    // Comparing all 148 bytes also covers what follows the terminator of szCSDVersion, so the
    // cached structure has to be handed out whole.
    EXPECT_EQ( memcmp( &again, &real, sizeof( real ) ), 0 );
    EXPECT_TRUE( LCommon::System::GetRealVersion( 0 ) );
}

TEST( ManagerTest, SixtyFourBitProcessIsNotUnderWow64 )
{
    const Manager &manager = Manager::Instance();
    // WOW64 runs 32-bit processes on 64-bit Windows, so the answer for a 64-bit process is 0. This
    // test therefore holds only in a 64-bit build.
    EXPECT_EQ( manager.IsProcessUnderWow64( ::GetCurrentProcess() ), 0u );

    LPtrRef< LCommon::System::Wow64FsRedirectionState > state = manager.DisableWow64FsRedirection();
    ASSERT_TRUE( state.Valid() );
    // The caller holds the sole reference; the same count after the restoring calls shows that
    // they keep none.
    EXPECT_EQ( state->GetReferenceCount(), 1u );
    EXPECT_EQ( state->IsSupported(), 0u );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { state->GetState(); }, "m_supported" ) );

    // Restoring an unsupported state calls nothing: the last error stays.
    ::SetLastError( 12345 );
    manager.RestoreWow64FsRedirection( state );
    EXPECT_EQ( ::GetLastError(), 12345u );
    manager.RestoreWow64FsRedirection( LPtrRef< LCommon::System::Wow64FsRedirectionState >() );
    EXPECT_EQ( state->GetReferenceCount(), 1u );

    {
        LCommon::System::Wow64FsRedirectionDisabler disabler;
        // Files of the system directory are reached as before.
        const std::wstring kernel = Text( manager.GetSystemDirectory() ) + L"\\kernel32.dll";
        EXPECT_NE( ::GetFileAttributesW( kernel.c_str() ), INVALID_FILE_ATTRIBUTES );
    }
}

TEST( ManagerTest, Wow64QueryOfABadHandleThrows )
{
    HANDLE bad = reinterpret_cast< HANDLE >( static_cast< ULONG_PTR >( 0x1234 ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< WindowsErrorException >(
        [&] { Manager::Instance().IsProcessUnderWow64( bad ); }, ERROR_INVALID_HANDLE ) );
}

TEST( ManagerTest, SystemTimeIsNow )
{
    FILETIME before, after;
    ::GetSystemTimeAsFileTime( &before );
    const unsigned long long now = Manager::Instance().GetSystemTime();
    ::GetSystemTimeAsFileTime( &after );
    // FILETIME holds its 64-bit count in two halves, joined here. Cutting to whole milliseconds
    // can put the answer up to 9999 units below the first reading: 25000 becomes 20000, and adding
    // 10000 gives 30000, which passes.
    const unsigned long long low = ( static_cast< unsigned long long >( before.dwHighDateTime ) << 32 ) | before.dwLowDateTime;
    const unsigned long long high = ( static_cast< unsigned long long >( after.dwHighDateTime ) << 32 ) | after.dwLowDateTime;
    // The system time counts whole milliseconds (10000 units).
    EXPECT_GE( now + 10000, low );
    EXPECT_LE( now, high );
    // Some year after 2020 (the 100-nanosecond count of 2020-01-01).
    EXPECT_GT( now, 132223104000000000ull );
}

TEST( ManagerTest, Directories )
{
    const Manager &manager = Manager::Instance();
    wchar_t windows[ MAX_PATH ], system[ MAX_PATH ];
    ASSERT_NE( ::GetWindowsDirectoryW( windows, MAX_PATH ), 0u );
    ASSERT_NE( ::GetSystemDirectoryW( system, MAX_PATH ), 0u );

    EXPECT_EQ( Text( manager.GetWindowsDirectory() ), windows );
    EXPECT_EQ( Text( manager.GetSystemDirectory() ), system );
    const LUnicodeString drivers = manager.GetDriversDirectory();
    EXPECT_EQ( Text( drivers ), std::wstring( system ) + L"\\drivers" );
    // Length() leaves out the terminator, so this index reads it. GetFileAttributesW below gets
    // Data() directly and depends on it.
    EXPECT_EQ( drivers.Data()[ drivers.Length() ], 0 );
    // On this prefix: C:\windows, C:\windows\system32, and the drivers folder exists.
    EXPECT_EQ( Text( drivers ), L"C:\\windows\\system32\\drivers" );
    const DWORD attributes = ::GetFileAttributesW( drivers.Data() );
    ASSERT_NE( attributes, INVALID_FILE_ATTRIBUTES );
    EXPECT_NE( attributes & FILE_ATTRIBUTE_DIRECTORY, 0u );
}

TEST( ManagerTest, DriveTypes )
{
    // A letter no drive uses.
    const DWORD drives = ::GetLogicalDrives();
    wchar_t missing[] = L"?:";
    // Bit 0 of the mask is A, so Y is tested with 1 << 24. The search runs down from Y to D; Z is
    // left out because Wine maps it. If all these letters are taken, the question mark stays and
    // the assertion below ends the test.
    for ( wchar_t letter = L'Y'; letter > L'C'; --letter )
        if ( !( drives & ( 1u << ( letter - L'A' ) ) ) )
        {
            missing[ 0 ] = letter;
            break;
        }
    ASSERT_NE( missing[ 0 ], L'?' );

    const struct
    {
        const wchar_t *path;
        unsigned int type;
    } cases[] = {
        { L"C:", DRIVE_FIXED },
        { L"C:\\", DRIVE_FIXED },
        { L"c:", DRIVE_FIXED },
        // Wine's Z: is the Unix root, a fixed disk (Windows has no Z: by default).
        { L"Z:", DRIVE_FIXED },
        { missing, DRIVE_NO_ROOT_DIR },
        { L"C:\\ManagerTest-missing", DRIVE_NO_ROOT_DIR },
    };
    for ( const auto &c : cases )
    {
        EXPECT_EQ( Manager::Instance().GetDriveType( c.path ), c.type ) << c.path;
    }
}

TEST( ManagerTest, DirectoriesAreAskedWithRoomForMaxPath )
{
    // Holds the room offered at each call, so one comparison checks both the number of calls and
    // their sizes.
    std::vector< unsigned int > rooms;
    // QueryText relies on the usual Windows convention: the function returns the length without
    // the terminator when the text fits, the room needed with the terminator when it does not, and
    // 0 on failure.
    const LUnicodeString windows = LCommon::System::QueryText(
        [&]( wchar_t *buffer, unsigned int room ) {
            rooms.push_back( room );
            return ::GetWindowsDirectoryW( buffer, room );
        },
        RaiseWindows );
    EXPECT_EQ( rooms, std::vector< unsigned int >{ MAX_PATH } );
    EXPECT_TRUE( windows.IsSame( Manager::Instance().GetWindowsDirectory() ) );
}

TEST( ManagerTest, LongTextIsAskedAgainWithTheRoomItNeeds )
{
    // Wine's directories are short; an environment variable's value is a
    // text of any length under the same convention.
    const wchar_t *name = L"ManagerTest_LongText";
    // The lengths sit around MAX_PATH, 260: 259 characters and a terminator fill the first buffer
    // exactly, while 260 no longer fit. 32766 is close to the system's limit of 32767 for a
    // variable.
    for ( unsigned int length : { 1u, 100u, 259u, 260u, 261u, 1000u, 32766u } )
    {
        SCOPED_TRACE( length );
        std::wstring value;
        for ( unsigned int i = 0; i < length; ++i )
            value += static_cast< wchar_t >( L'a' + i % 26 );
        ASSERT_TRUE( ::SetEnvironmentVariableW( name, value.c_str() ) );
        std::vector< unsigned int > rooms;
        const LUnicodeString text = LCommon::System::QueryText(
            [&]( wchar_t *buffer, unsigned int room ) {
                rooms.push_back( room );
                return ::GetEnvironmentVariableW( name, buffer, room );
            },
            RaiseWindows );
        ASSERT_EQ( text.Length(), length );
        EXPECT_EQ( Text( text ), value );
        EXPECT_EQ( text.Data()[ length ], 0 );
        if ( length < MAX_PATH )
        {
            EXPECT_EQ( rooms, std::vector< unsigned int >{ MAX_PATH } );
        }
        else
        {
            // For 260 characters the first call returns 261, the second offers exactly that, and
            // no third follows.
            EXPECT_EQ( rooms, ( std::vector< unsigned int >{ MAX_PATH, length + 1 } ) );
        }
    }
    ::SetEnvironmentVariableW( name, 0 );

    // A failing query raises with its last error.
    EXPECT_TRUE( VxTest::RaisesWindowsError< WindowsErrorException >(
        [&] {
            LCommon::System::QueryText( [&]( wchar_t *buffer, unsigned int room ) { return ::GetEnvironmentVariableW( name, buffer, room ); },
                                        RaiseWindows );
        },
        ERROR_ENVVAR_NOT_FOUND ) );
}

TEST( ManagerTest, SingletonAssertions )
{
    // Declared before the first deletion, so later tests find a manager even when this one is left
    // early.
    InstanceGuard guard;
    Manager *const instance = &Manager::Instance();
    EXPECT_TRUE( VxTest::RaisesAssertion( [] { Manager::CreateInstance(); }, "g_instance == 0" ) );
    EXPECT_EQ( &Manager::Instance(), instance );

    Manager::DeleteInstance();
    EXPECT_TRUE( VxTest::RaisesAssertion( [] { Manager::Instance(); }, "g_instance != 0" ) );
    Manager::DeleteInstance();
    EXPECT_TRUE( VxTest::RaisesAssertion( [] { Manager::Instance(); }, "g_instance != 0" ) );

    Manager::CreateInstance();
    EXPECT_TRUE( Manager::Instance().IsNt5OrLater() );
}

namespace {

bool TableIsEmpty()
{
    const LLateBoundFunctions &table = LLateBound();
    // Looking at raw bytes covers all entries without naming them. A null function pointer is all
    // zero bytes on Windows.
    const unsigned char *bytes = reinterpret_cast< const unsigned char * >( &table );
    for ( size_t i = 0; i < sizeof( table ); ++i )
        if ( bytes[ i ] )
            return false;
    return true;
}

// Starts the library again however the test ends.
class Restart
{
public:
    ~Restart()
    {
        // A missing memory manager is the sign that the library is down. When the test has already
        // started it again, the destructor leaves it alone.
        if ( !GetMemoryManager() )
            LCommon::System::InitializeLibrary( true );
    }
};

} // namespace

TEST( LibraryTest, ShutdownAndStartAgain )
{
    // The memory manager lives in a page of its own.
    MemoryManager *const manager = GetMemoryManager();
    ASSERT_NE( manager, nullptr );
    MEMORY_BASIC_INFORMATION page;
    ASSERT_NE( ::VirtualQuery( manager, &page, sizeof( page ) ), 0u );
    // The allocation begins at the manager itself, so the same address can be queried after the
    // shutdown to see whether the page was given back.
    EXPECT_EQ( page.AllocationBase, static_cast< void * >( manager ) );
    EXPECT_EQ( page.State, static_cast< DWORD >( MEM_COMMIT ) );
    EXPECT_EQ( page.Protect, static_cast< DWORD >( PAGE_READWRITE ) );
    EXPECT_FALSE( TableIsEmpty() );
    // setupapi.dll has to be loaded before the shutdown; otherwise finding it gone afterwards
    // would prove no unloading.
    EXPECT_NE( ::GetModuleHandleW( L"setupapi.dll" ), nullptr );

    {
        // Comes before the shutdown because a failing ASSERT returns from the test at once and
        // would leave later tests without a library.
        Restart restart;
        LCommon::System::ShutdownLibrary();

        EXPECT_TRUE( VxTest::RaisesAssertion( [] { Manager::Instance(); }, "g_instance != 0" ) );
        EXPECT_TRUE( TableIsEmpty() );
        EXPECT_EQ( ::GetModuleHandleW( L"setupapi.dll" ), nullptr );
        EXPECT_EQ( GetMemoryManager(), nullptr );
        // By now manager is a mere address: VirtualQuery may be asked about it, but nothing may
        // read through it.
        ASSERT_NE( ::VirtualQuery( manager, &page, sizeof( page ) ), 0u );
        EXPECT_EQ( page.State, static_cast< DWORD >( MEM_FREE ) );
        EXPECT_THROW( AllocateMemory( 8 ), LBadAllocation );
        FreeMemory( 0 );
        // A shut-down library binds nothing: the late-bound functions fail
        // as on a system that lacks them, and setupapi.dll stays unloaded.
        GUID guid = {};
        DWORD required = 77;
        ::SetLastError( 0 );
        EXPECT_FALSE( SetupDiClassGuidsFromNameU( L"System", &guid, 1, &required ) );
        EXPECT_EQ( ::GetLastError(), static_cast< DWORD >( ERROR_CALL_NOT_IMPLEMENTED ) );
        EXPECT_EQ( required, 77u );
        EXPECT_EQ( ::GetModuleHandleW( L"setupapi.dll" ), nullptr );

        LCommon::System::InitializeLibrary( true );
    }
    ASSERT_NE( GetMemoryManager(), nullptr );
    EXPECT_TRUE( Manager::Instance().IsNt5OrLater() );
    // setupapi.dll waits for the first use of one of its functions, which
    // then reaches the system: the "System" class has one GUID.
    EXPECT_EQ( ::GetModuleHandleW( L"setupapi.dll" ), nullptr );
    GUID guid = {};
    DWORD required = 0;
    EXPECT_TRUE( SetupDiClassGuidsFromNameU( L"System", &guid, 1, &required ) ) << ::GetLastError();
    EXPECT_EQ( required, 1u );
    const GUID system = { 0x4d36e97d, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };
    EXPECT_EQ( memcmp( &guid, &system, sizeof( guid ) ), 0 );
    EXPECT_NE( ::GetModuleHandleW( L"setupapi.dll" ), nullptr );
    // Calling one setupapi.dll function also filled in this other entry, which the test never
    // called.
    EXPECT_NE( LLateBound().SetupDiGetClassDevsW, nullptr );
    EXPECT_TRUE( LIsWideMode() );
    FreeMemory( AllocateMemory( 8 ) );
}
