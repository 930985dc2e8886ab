// The U layer: wide mode on this system, the late-bound table, and the
// failure of a late-bound function that the system lacks (its entry cleared
// for the test, as on an older system).
#include "foundation/Platform.h"
#include "foundation/UApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>

namespace {

// Restores the late-bound table however the test ends.
class UApiTest : public ::testing::Test
{
protected:
    // The table is copied by value, so clearing an entry through the reference LLateBound() gives
    // leaves m_saved intact. TearDown also runs when an ASSERT leaves the test body early.
    void SetUp() override { m_saved = LLateBound(); }
    void TearDown() override { LLateBound() = m_saved; }

    LLateBoundFunctions m_saved;
};

const wchar_t *const Folder = L"C:\\UApiTest";

// True for directories as well as files, since only the attributes are asked for.
bool Exists( const wchar_t *path )
{
    return ::GetFileAttributesW( path ) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST_F( UApiTest, WideModeBindsTheTable )
{
    EXPECT_TRUE( LIsWideMode() );
    const LLateBoundFunctions &table = LLateBound();
    EXPECT_NE( table.MoveFileExW, nullptr );
    EXPECT_NE( table.GetVolumePathNameW, nullptr );
    EXPECT_NE( table.QueryServiceConfig2W, nullptr );
    EXPECT_NE( table.ChangeServiceConfig2W, nullptr );
    EXPECT_NE( table.SetupDiClassGuidsFromNameW, nullptr );
    EXPECT_NE( table.SetupDiGetClassDevsW, nullptr );
    EXPECT_NE( table.SetupDiDestroyDeviceInfoList, nullptr );
    EXPECT_NE( table.SetupDiEnumDeviceInfo, nullptr );
    EXPECT_NE( table.SetupDiGetDeviceRegistryPropertyW, nullptr );
    EXPECT_NE( table.SetupDiGetDeviceInstallParamsW, nullptr );
    EXPECT_NE( table.SetupDiCallClassInstaller, nullptr );
    EXPECT_NE( table.NtDeleteKey, nullptr );
    EXPECT_NE( table.RtlNtStatusToDosError, nullptr );
    // shell32 is not loaded by this program, and the layer does not load it.
    EXPECT_EQ( ::GetModuleHandleW( L"shell32.dll" ), nullptr );
    // The entry stays null because its library is absent from the process. Anything that made this
    // test program load shell32 would break the check above.
    EXPECT_EQ( table.ShellExecuteExW, nullptr );
}

// Each case clears one table entry, calls the matching U function, and expects its failure value
// together with error 120. The entries are then put back, and some of the same calls are made
// again to show that they work.
TEST_F( UApiTest, MissingLateBoundFunctionFailsWithError120 )
{
    ::CreateDirectoryW( Folder, 0 );
    const std::wstring from = std::wstring( Folder ) + L"\\from.txt";
    const std::wstring to = std::wstring( Folder ) + L"\\to.txt";
    // CREATE_ALWAYS also replaces a file left by an earlier run. The handle is opened without
    // sharing, so it must be closed before the file can be moved.
    HANDLE file = ::CreateFileW( from.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
    ASSERT_NE( file, INVALID_HANDLE_VALUE );
    ::CloseHandle( file );

    struct Case
    {
        const char *name;
        std::function< void() > clear;
        // Some of these lambdas capture from, to and volume by reference, so those variables are
        // declared before the cases and must outlive them.
        std::function< bool() > call; // true when it answered its failure value
    };
    wchar_t volume[ MAX_PATH ];
    const Case cases[] = {
        { "SetupDiGetClassDevsU", [] { LLateBound().SetupDiGetClassDevsW = 0; },
          [] { return SetupDiGetClassDevsU( 0, 0, 0, DIGCF_ALLCLASSES ) == INVALID_HANDLE_VALUE; } },
        { "ChangeServiceConfig2U", [] { LLateBound().ChangeServiceConfig2W = 0; },
          [] {
              // The structure takes a non-const pointer, hence the cast of the literal.
              SERVICE_DESCRIPTIONW description = { const_cast< wchar_t * >( L"text" ) };
              return ChangeServiceConfig2U( 0, SERVICE_CONFIG_DESCRIPTION, &description ) == FALSE;
          } },
        { "MoveFileExU", [] { LLateBound().MoveFileExW = 0; },
          [&] { return MoveFileExU( from.c_str(), to.c_str(), 0 ) == FALSE; } },
        { "GetVolumePathNameU", [] { LLateBound().GetVolumePathNameW = 0; },
          [&] { return GetVolumePathNameU( L"C:\\windows", volume, MAX_PATH ) == FALSE; } },
        { "SetupDiClassGuidsFromNameU", [] { LLateBound().SetupDiClassGuidsFromNameW = 0; },
          [] {
              GUID guid;
              // 77 is a marker: the call must fail and also leave the output count untouched.
              DWORD required = 77;
              return SetupDiClassGuidsFromNameU( L"System", &guid, 1, &required ) == FALSE && required == 77;
          } },
        { "SetupDiDestroyDeviceInfoListU", [] { LLateBound().SetupDiDestroyDeviceInfoList = 0; },
          [] { return SetupDiDestroyDeviceInfoListU( INVALID_HANDLE_VALUE ) == FALSE; } },
        { "SetupDiEnumDeviceInfoU", [] { LLateBound().SetupDiEnumDeviceInfo = 0; },
          [] { return SetupDiEnumDeviceInfoU( INVALID_HANDLE_VALUE, 0, 0 ) == FALSE; } },
        { "SetupDiGetDeviceRegistryPropertyU", [] { LLateBound().SetupDiGetDeviceRegistryPropertyW = 0; },
          [] { return SetupDiGetDeviceRegistryPropertyU( INVALID_HANDLE_VALUE, 0, SPDRP_SERVICE, 0, 0, 0, 0 ) == FALSE; } },
        { "SetupDiCallClassInstallerU", [] { LLateBound().SetupDiCallClassInstaller = 0; },
          [] { return SetupDiCallClassInstallerU( DIF_REMOVE, INVALID_HANDLE_VALUE, 0 ) == FALSE; } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        // A copy, not a reference, so that it keeps the entry that clear() removes. Putting it
        // back at the end of the round means each case runs with only its own entry missing.
        const LLateBoundFunctions before = LLateBound();
        c.clear();
        // wchar_t has two bytes here, so an element that nobody writes reads as 0x5555.
        memset( volume, 0x55, sizeof( volume ) );
        ::SetLastError( 0 );
        EXPECT_TRUE( c.call() );
        // The return value alone would prove little, because null or invalid handles make the real
        // functions fail too. The error code tells the two apart. It is reset to 0 before each
        // call, since otherwise the 120 from the round before could satisfy this check.
        EXPECT_EQ( ::GetLastError(), static_cast< DWORD >( ERROR_CALL_NOT_IMPLEMENTED ) );
        LLateBound() = before;
    }
    // Nothing was done: the file did not move, the buffer was not written.
    EXPECT_TRUE( Exists( from.c_str() ) );
    EXPECT_FALSE( Exists( to.c_str() ) );
    EXPECT_EQ( volume[ 0 ], static_cast< wchar_t >( 0x5555 ) );

    // With the entries back the same calls reach the system.
    EXPECT_TRUE( GetVolumePathNameU( L"C:\\windows", volume, MAX_PATH ) );
    EXPECT_STREQ( volume, L"C:\\" );
    // The flags are 0, so the move does not replace an existing target; to.txt must still be
    // absent at this point.
    EXPECT_TRUE( MoveFileExU( from.c_str(), to.c_str(), 0 ) );
    EXPECT_FALSE( Exists( from.c_str() ) );
    EXPECT_TRUE( Exists( to.c_str() ) );
    // DIGCF_ALLCLASSES allows the class to be null. The set that comes back is owned by the caller
    // and is released below through the U layer, which exercises that entry as well.
    HDEVINFO set = SetupDiGetClassDevsU( 0, 0, 0, DIGCF_ALLCLASSES );
    EXPECT_NE( set, INVALID_HANDLE_VALUE );
    EXPECT_TRUE( SetupDiDestroyDeviceInfoListU( set ) );

    ::DeleteFileW( to.c_str() );
    ::RemoveDirectoryW( Folder );
}
