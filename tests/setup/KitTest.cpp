// The setup kit as an installer runs it: vxsetup.exe (the test kit, with the
// stand-in drivers signed with the test key) started as a process, its exit
// code and output read, and the machine read back with raw Win32 calls
// (the real registry, service control manager and files of the prefix).
//
// The kit handles the catalogue's names (the five drivers and vxclean01),
// so this program has a Wine prefix of its own (tests/CMakeLists.txt), and
// every test starts and ends on a machine without any of them.
#include "TestPaths.h"
#include "support/ChildProcess.h"
#include "support/FileTestSupport.h"
#include "support/ServiceHandle.h"
#include "support/StandInService.h"

#include "BuildSettings.h"
#include "foundation/Platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using FileTests::Narrow;

const std::wstring Kit = VX_BUILD_DIR L"\\setup\\vxsetup_test\\vxsetup.exe";
const std::wstring BadSignatureKit = VX_BUILD_DIR L"\\setup\\vxsetup_badsign\\vxsetup.exe";
// The kit's probe build (tests/sweepprobe): the kit as shipped, which fails
// the call that C:\vxsweep\point.txt names ("MODE fail FUNCTION K",
// "MODE alloc K"; MODE is the kit's verb).
const std::wstring ProbeKit = VX_BUILD_DIR L"\\setup\\vxsetupsweepprobe\\vxsetup.exe";
const wchar_t PointFolder[] = L"C:\\vxsweep";
const std::wstring Payload = VX_BUILD_DIR L"\\tests\\setup\\payload\\";
const std::wstring OtherKeyPayload = VX_BUILD_DIR L"\\tests\\setup\\payload-badsign\\";
// A build of the stand-in driver without a version resource.
const std::wstring UnversionedDriver = VX_BUILD_DIR L"\\tests\\standins\\driver\\vxaid02.sys";

const wchar_t *const DriverNames[] = { L"vxlnk03", L"vxlnk04", L"vxvol02", L"vxaid02", L"vxenv01" };
const wchar_t RemoverName[] = L"vxclean01";
const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
const wchar_t LockName[] = L"Global\\Corvane Drivers Management Lock";

// The exit codes, as the kit documents them.
enum : DWORD
{
    Done = 0,
    Failed = 1,
    Usage = 2,
    BadInput = 3,
    BadImage = 4,
    Busy = 5,
    RestartFirst = 6,
    PurgeNotEnded = 7
};

struct KitRun
{
    DWORD exitCode;
    std::string out;
    std::string error;
};

std::wstring Temp()
{
    wchar_t temp[ MAX_PATH + 1 ] = {};
    EXPECT_NE( 0u, ::GetTempPathW( MAX_PATH, temp ) );
    return temp;
}

std::wstring SystemDirectory()
{
    wchar_t path[ MAX_PATH ] = {};
    EXPECT_NE( 0u, ::GetSystemDirectoryW( path, MAX_PATH ) );
    return path;
}

std::wstring DriverFile( const std::wstring &name )
{
    return SystemDirectory() + L"\\drivers\\" + name + L".sys";
}

std::wstring RemoverFile()
{
    return SystemDirectory() + L"\\vxclean01.exe";
}

// Runs a kit with the arguments, its output going to files, and waits for
// its end.
KitRun RunKit( const std::wstring &kit, const std::wstring &arguments, DWORD milliseconds = 60000 )
{
    SECURITY_ATTRIBUTES inherit = { sizeof( inherit ), 0, TRUE };
    // Files of their own for every run: Wine may close the handles an ended
    // kit inherited a moment after its end.
    static unsigned int runs = 0;
    const std::wstring stem = Temp() + L"KitTest-" + std::to_wstring( ::GetCurrentProcessId() ) + L"-" +
                              std::to_wstring( ++runs );
    const std::wstring outPath = stem + L".out";
    const std::wstring errorPath = stem + L".err";
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE out = ::CreateFileW( outPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, 0 );
    HANDLE error = ::CreateFileW( errorPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, 0 );
    EXPECT_NE( out, INVALID_HANDLE_VALUE ) << ::GetLastError();
    EXPECT_NE( error, INVALID_HANDLE_VALUE );
    STARTUPINFOW startup = {};
    startup.cb = sizeof( startup );
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = 0;
    startup.hStdOutput = out;
    startup.hStdError = error;
    std::wstring line = L"\"" + kit + L"\" " + arguments;
    std::vector< wchar_t > text( line.begin(), line.end() );
    text.push_back( 0 );
    PROCESS_INFORMATION process = {};
    KitRun run = { 0xDEADDEADu, "", "" };
    // Wine now and then fails to make a process under load with 1359 (an
    // internal error; nothing of the kit ran): asked again, as the machine
    // scenarios ask again. Windows gives no such error here.
    BOOL started = FALSE;
    for ( unsigned int attempt = 1; attempt <= 3 && !started; ++attempt )
    {
        started = ::CreateProcessW( kit.c_str(), text.data(), 0, 0, /*inheritHandles=*/TRUE, CREATE_NO_WINDOW, 0, 0,
                                    &startup, &process );
        if ( !started && ::GetLastError() != ERROR_INTERNAL_ERROR )
            break;
        if ( !started )
            ::Sleep( 100 );
    }
    EXPECT_TRUE( started ) << ::GetLastError();
    ::CloseHandle( out );
    ::CloseHandle( error );
    if ( started )
    {
        EXPECT_EQ( ::WaitForSingleObject( process.hProcess, milliseconds ), WAIT_OBJECT_0 ) << Narrow( line );
        ::GetExitCodeProcess( process.hProcess, &run.exitCode );
        ::CloseHandle( process.hThread );
        ::CloseHandle( process.hProcess );
    }
    run.out = FileTests::ScratchFolder::ReadFile( outPath );
    run.error = FileTests::ScratchFolder::ReadFile( errorPath );
    ::DeleteFileW( outPath.c_str() );
    ::DeleteFileW( errorPath.c_str() );
    return run;
}

bool KeyExists( const std::wstring &path )
{
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key ) != ERROR_SUCCESS )
        return false;
    ::RegCloseKey( key );
    return true;
}

// A REG_DWORD, or ~0 when it is missing.
DWORD ReadNumber( const std::wstring &key, const wchar_t *name )
{
    DWORD value = 0;
    DWORD size = sizeof( value );
    if ( ::RegGetValueW( HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, 0, &value, &size ) != ERROR_SUCCESS )
        return ~0u;
    return value;
}

std::wstring ReadText( const std::wstring &key, const wchar_t *name )
{
    wchar_t value[ 1024 ] = {};
    DWORD size = sizeof( value );
    if ( ::RegGetValueW( HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         0, value, &size ) != ERROR_SUCCESS )
        return L"<none>";
    return value;
}

std::wstring RecordKey( const std::wstring &driver, const std::wstring &app )
{
    return ServicesKey + driver + L"\\LifeTime\\" + app;
}

bool ServiceExists( const std::wstring &name )
{
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    VxTest::ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_STATUS ) );
    return service.Get() != 0;
}

// The machine as far as the kit touches it, one fact a line: the services,
// files, event sources and records of the remover and the five drivers.
std::string Machine()
{
    std::wstring facts;
    std::vector< std::wstring > names( DriverNames, DriverNames + 5 );
    names.push_back( RemoverName );
    for ( const std::wstring &name : names )
    {
        const bool remover = name == RemoverName;
        if ( ServiceExists( name ) )
            facts += name + L" service start " + std::to_wstring( ReadNumber( ServicesKey + name, L"Start" ) ) +
                     L" image " + ReadText( ServicesKey + name, L"ImagePath" ) + L"\n";
        const std::wstring file = remover ? RemoverFile() : DriverFile( name );
        if ( FileTests::ScratchFolder::Exists( file ) )
            facts += name + L" file\n";
        if ( FileTests::ScratchFolder::Exists( file + L".restart" ) )
            facts += name + L" copy kept for the restart\n";
        const std::wstring log = remover ? L"Application\\" : L"System\\";
        if ( KeyExists( ServicesKey + std::wstring( L"Eventlog\\" ) + log + name ) )
            facts += name + L" event source\n";
        const std::wstring lifeTime = ServicesKey + name + L"\\LifeTime";
        if ( ReadNumber( lifeTime, L"Auto" ) != ~0u )
            facts += name + L" Auto " + std::to_wstring( ReadNumber( lifeTime, L"Auto" ) ) + L"\n";
        HKEY key = 0;
        if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, lifeTime.c_str(), 0, KEY_READ, &key ) == ERROR_SUCCESS )
        {
            wchar_t child[ 256 ];
            for ( DWORD i = 0;; ++i )
            {
                DWORD length = 256;
                if ( ::RegEnumKeyExW( key, i, child, &length, 0, 0, 0, 0 ) != ERROR_SUCCESS )
                    break;
                facts += name + L" record " + child + L" mode " +
                         std::to_wstring( ReadNumber( lifeTime + L"\\" + child, L"Mode" ) ) + L" file " +
                         ReadText( lifeTime + L"\\" + child, L"File" ) + L"\n";
            }
            ::RegCloseKey( key );
        }
    }
    return Narrow( facts );
}

void DeleteServiceNamed( const std::wstring &name )
{
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    {
        VxTest::ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) );
        if ( !service.Get() )
            return;
        ::DeleteService( service.Get() );
    }
    for ( int i = 0; i < 100 && ServiceExists( name ); ++i )
        ::Sleep( 50 );
    EXPECT_FALSE( ServiceExists( name ) ) << Narrow( name );
}

// Takes everything the kit installs off the machine.
void Clean()
{
    std::vector< std::wstring > names( DriverNames, DriverNames + 5 );
    names.push_back( RemoverName );
    for ( const std::wstring &name : names )
    {
        const bool remover = name == RemoverName;
        DeleteServiceNamed( name );
        ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, ( ServicesKey + name ).c_str() );
        ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, ( ServicesKey + std::wstring( L"Eventlog\\" ) +
                                                ( remover ? L"Application\\" : L"System\\" ) + name )
                                                  .c_str() );
        const std::wstring file = remover ? RemoverFile() : DriverFile( name );
        ::DeleteFileW( file.c_str() );
        ::DeleteFileW( ( file + L".restart" ).c_str() );
        FileTests::ForgetPending( L"\\??\\" + file );
        FileTests::ForgetPending( L"\\??\\" + file + L".restart" );
    }
}

class KitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Clean();
        ASSERT_EQ( Machine(), "" );
        m_folder = Temp() + L"KitTest";
        ::CreateDirectoryW( m_folder.c_str(), 0 );
        m_app = m_folder + L"\\app.exe";
        MakeFile( m_app );
    }
    void TearDown() override
    {
        Clean();
        ::DeleteFileW( m_app.c_str() );
        ::RemoveDirectoryW( m_folder.c_str() );
    }
    static void MakeFile( const std::wstring &path )
    {
        HANDLE file = ::CreateFileW( path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
        ASSERT_NE( file, INVALID_HANDLE_VALUE );
        ::CloseHandle( file );
    }
    std::wstring Install( const std::wstring &app, const std::wstring &drivers = L"" ) const
    {
        return L"install --app " + app + L" --file \"" + m_app + L"\"" + ( drivers.empty() ? L"" : L" " + drivers );
    }

    std::wstring m_folder;
    std::wstring m_app;
};

// The machine after an install of app for drivers (all five when empty), on
// a machine that had none of them.
std::string Installed( const std::wstring &app, const std::wstring &path, const std::vector< std::wstring > &drivers )
{
    std::string facts;
    for ( const wchar_t *name : DriverNames )
    {
        const std::wstring driver = name;
        bool chosen = drivers.empty();
        for ( const std::wstring &d : drivers )
            chosen = chosen || d == driver;
        if ( !chosen )
            continue;
        facts += Narrow( driver + L" service start 0 image system32\\drivers\\" + driver + L".sys\n" + driver +
                         L" file\n" + driver + L" event source\n" + driver + L" Auto 1\n" + driver + L" record " + app +
                         L" mode 0 file " + path + L"\n" );
    }
    return facts + "vxclean01 service start 2 image %SystemRoot%\\system32\\vxclean01.exe svc\n"
                   "vxclean01 file\nvxclean01 event source\n";
}

} // namespace

// --- the command line -----------------------------------------------------------------

TEST_F( KitTest, ACommandLineNotUnderstoodGetsTheUsageAndChangesNothing )
{
    const std::wstring file = L" --file \"" + m_app + L"\"";
    const std::wstring cases[] = {
        L"",
        L"bogus",
        L"INSTALL",
        L"install" + file,
        L"install --app A",
        L"install --app" + file,
        L"install --app A --app B" + file,
        L"install --app A" + file + file,
        L"install --app A" + file + L" --json",
        L"install --app A" + file + L" --bogus",
        L"install --app A" + file + L" /x",
        L"install --app A" + file + L" --wait",
        L"install --app A" + file + L" --wait -1",
        L"install --app A" + file + L" --wait 86401",
        L"install --app A" + file + L" --wait 1 --wait 2",
        L"install --app A" + file + L" --wait 1s",
        L"detach",
        L"detach --app A --file C:\\x.exe",
        L"purge --app A",
        L"purge vxaid02",
        L"status --wait 1",
        L"status vxaid02",
        L"status --json --json",
        L"--help extra",
        L"--version --help",
    };
    for ( const std::wstring &arguments : cases )
    {
        SCOPED_TRACE( Narrow( L"[" + arguments + L"]" ) );
        const KitRun run = RunKit( Kit, arguments );
        EXPECT_EQ( run.exitCode, Usage );
        EXPECT_EQ( run.out, "" );
        EXPECT_EQ( run.error.rfind( "vxsetup: ", 0 ), 0u ) << run.error;
        EXPECT_NE( run.error.find( "Exit codes:" ), std::string::npos ) << run.error;
        EXPECT_EQ( Machine(), "" );
    }
}

TEST_F( KitTest, HelpAndVersion )
{
    for ( const wchar_t *arguments : { L"--help", L"-h", L"/?", L"--HELP" } )
    {
        const KitRun run = RunKit( Kit, arguments );
        EXPECT_EQ( run.exitCode, Done );
        EXPECT_EQ( run.error, "" );
        EXPECT_EQ( run.out.rfind( "Usage:", 0 ), 0u ) << run.out;
        for ( const char *line : { "  0  done", "  3  a NAME", "  5  the management lock", "  6  restart first" } )
            EXPECT_NE( run.out.find( line ), std::string::npos ) << line;
    }
    const KitRun run = RunKit( Kit, L"--version" );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_EQ( run.out, "vxsetup " + Narrow( VXCLEAN01_VERSION_TEXT ) + "\r\n" );
}

// --- bad input --------------------------------------------------------------------------

TEST_F( KitTest, BadInputIsRefusedAndChangesNothing )
{
    const std::wstring file = L" --file \"" + m_app + L"\"";
    struct
    {
        std::wstring arguments;
        const char *message;
    } const cases[] = {
        { L"install --app \"\"" + file, "--app NAME must be 1 to 255 characters" },
        { L"install --app a\\b" + file, "--app NAME must be" },
        { L"install --app " + std::wstring( 256, L'n' ) + file, "--app NAME must be" },
        { L"detach --app \"\"", "--app NAME must be" },
        { L"detach --app \\", "--app NAME must be" },
        { L"install --app A --file app.exe", "must be a full path" },
        { L"install --app A --file KitTest\\app.exe", "must be a full path" },
        { L"install --app A --file \\KitTest\\app.exe", "must be a full path" },
        { L"install --app A --file C:app.exe", "must be a full path" },
        { L"install --app A --file \"\"", "must be a full path" },
        { L"install --app A --file \"" + m_folder + L"\\missing.exe\"", "does not exist" },
        { L"install --app A" + file + L" vxaid02 vxfoo", "\"vxfoo\" is none of the drivers" },
        { L"install --app A" + file + L" vxaid02.sys", "is none of the drivers" },
        { L"detach --app A vxclean01", "is none of the drivers" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( L"[" + c.arguments + L"]" ) );
        const KitRun run = RunKit( Kit, c.arguments );
        EXPECT_EQ( run.exitCode, BadInput );
        EXPECT_NE( run.error.find( c.message ), std::string::npos ) << run.error;
        EXPECT_NE( run.error.find( "nothing was changed" ), std::string::npos ) << run.error;
        EXPECT_EQ( Machine(), "" );
    }
}

TEST_F( KitTest, AnImageThatFailsItsSignatureCheckChangesNothing )
{
    // vxlnk04.sys of this kit is signed with a key the kit does not trust.
    for ( const wchar_t *drivers : { L"", L"vxlnk04", L"vxaid02 vxlnk04" } )
    {
        SCOPED_TRACE( Narrow( drivers ) );
        const KitRun run = RunKit( BadSignatureKit, Install( L"A", drivers ) );
        EXPECT_EQ( run.exitCode, BadImage );
        EXPECT_NE( run.error.find( "the kit's image of vxlnk04.sys fails its signature check" ), std::string::npos )
            << run.error;
        EXPECT_EQ( run.out, "" );
        EXPECT_EQ( Machine(), "" );
    }
    // The catalogue asks the signature of the two synchronization drivers
    // only: the same kit installs the others.
    EXPECT_EQ( RunKit( BadSignatureKit, Install( L"A", L"vxaid02" ) ).exitCode, Done );
    EXPECT_EQ( Machine(), Installed( L"A", m_app, { L"vxaid02" } ) );
}

// --- the management lock ------------------------------------------------------------------

TEST_F( KitTest, ALockHeldPastTheWaitChangesNothing )
{
    HANDLE lock = ::CreateEventW( 0, /*manualReset=*/FALSE, /*initialState=*/TRUE, LockName );
    ASSERT_NE( lock, nullptr );
    ASSERT_EQ( ::WaitForSingleObject( lock, 0 ), WAIT_OBJECT_0 ); // taken
    const std::wstring cases[] = { Install( L"A" ) + L" --wait 1", L"detach --app A --wait 0" };
    for ( const std::wstring &arguments : cases )
    {
        SCOPED_TRACE( Narrow( arguments ) );
        const ULONGLONG started = ::GetTickCount64();
        const KitRun run = RunKit( Kit, arguments );
        const ULONGLONG took = ::GetTickCount64() - started;
        EXPECT_EQ( run.exitCode, Busy );
        EXPECT_NE( run.error.find( "\"Corvane Drivers Management Lock\" was not free within" ), std::string::npos )
            << run.error;
        EXPECT_LT( took, 20000u );
        EXPECT_EQ( Machine(), "" );
    }
    // Freed while a kit waits: it goes on.
    VxTest::ChildProcess waiting;
    ASSERT_TRUE( waiting.Start( Kit, L"\"" + Kit + L"\" " + Install( L"A", L"vxaid02" ) + L" --wait 30" ) );
    EXPECT_FALSE( waiting.WaitForEnd( 500 ) );
    ::SetEvent( lock );
    ASSERT_TRUE( waiting.WaitForEnd( 30000 ) );
    EXPECT_EQ( waiting.ExitCode(), Done );
    EXPECT_EQ( Machine(), Installed( L"A", m_app, { L"vxaid02" } ) );
    // The kit left the lock free.
    EXPECT_EQ( ::WaitForSingleObject( lock, 0 ), WAIT_OBJECT_0 );
    ::SetEvent( lock );
    ::CloseHandle( lock );
}

// --- failures of the system -----------------------------------------------------------------

// The kit's probe build run with the point written; the probe's reports go.
KitRun RunProbeKit( const std::string &point, const std::wstring &arguments )
{
    ::CreateDirectoryW( PointFolder, 0 );
    const std::wstring pointFile = std::wstring( PointFolder ) + L"\\point.txt";
    HANDLE file = ::CreateFileW( pointFile.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
    EXPECT_NE( file, INVALID_HANDLE_VALUE );
    DWORD written = 0;
    ::WriteFile( file, point.data(), static_cast< DWORD >( point.size() ), &written, 0 );
    ::CloseHandle( file );
    const KitRun run = RunKit( ProbeKit, arguments );
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW( ( std::wstring( PointFolder ) + L"\\*.txt" ).c_str(), &found );
    if ( find != INVALID_HANDLE_VALUE )
    {
        do
            ::DeleteFileW( ( std::wstring( PointFolder ) + L"\\" + found.cFileName ).c_str() );
        while ( ::FindNextFileW( find, &found ) );
        ::FindClose( find );
    }
    ::RemoveDirectoryW( PointFolder );
    return run;
}

TEST_F( KitTest, AFailureOfTheSystemEndsWithFailedAndAMessage )
{
    struct Case
    {
        const char *point;
        const char *message;
    };
    const Case cases[] = {
        // The library's memory manager gets no page: the message must not
        // need the library.
        { "install fail kernel32!VirtualAlloc 1", "vxsetup: failed: the library could not start\r\n" },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.point );
        const KitRun run = RunProbeKit( std::string( c.point ) + "\n", Install( L"A" ) );
        EXPECT_EQ( run.exitCode, Failed ) << run.error;
        EXPECT_EQ( run.error.rfind( c.message, 0 ), 0u ) << run.error;
        EXPECT_EQ( Machine(), "" );
    }
}

// --- install, status, detach -------------------------------------------------------------

TEST_F( KitTest, InstallRecordsTheApplicationAndDetachDeletesOnlyItsRecords )
{
    KitRun run = RunKit( Kit, Install( L"{PRODUCT-A}" ) );
    ASSERT_EQ( run.exitCode, Done ) << run.error;
    EXPECT_EQ( run.error, "" );
    EXPECT_NE( run.out.find( "vxclean01: installed" ), std::string::npos ) << run.out;
    EXPECT_NE( run.out.find( "vxenv01: installed, {PRODUCT-A} recorded" ), std::string::npos ) << run.out;
    const std::string installed = Installed( L"{PRODUCT-A}", m_app, {} );
    EXPECT_EQ( Machine(), installed );
    // The files are the kit's images.
    for ( const wchar_t *name : DriverNames )
        EXPECT_EQ( FileTests::ScratchFolder::ReadFile( DriverFile( name ) ),
                   FileTests::ScratchFolder::ReadFile( Payload + name + L".sys" ) )
            << Narrow( name );
    EXPECT_EQ( FileTests::ScratchFolder::ReadFile( RemoverFile() ),
               FileTests::ScratchFolder::ReadFile( VX_PROGRAM_PATH ) );

    // Again: everything is up to date, and nothing changes.
    run = RunKit( Kit, Install( L"{PRODUCT-A}" ) );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "vxclean01: up to date" ), std::string::npos ) << run.out;
    EXPECT_NE( run.out.find( "vxaid02: up to date, {PRODUCT-A} recorded; it loads at the next system start\r\n" ),
               std::string::npos )
        << run.out;
    EXPECT_EQ( Machine(), installed );

    // A second product on two drivers, named in another letter case.
    const std::wstring second = m_folder + L"\\second.exe";
    MakeFile( second );
    run = RunKit( Kit, L"install --app {PRODUCT-B} --file \"" + second + L"\" VXAID02 vxlnk03" );
    EXPECT_EQ( run.exitCode, Done ) << run.error;
    std::string both = Machine();
    for ( const wchar_t *name : { L"vxlnk03", L"vxaid02" } )
        EXPECT_NE( both.find( Narrow( std::wstring( name ) + L" record {PRODUCT-B} mode 0 file " + second ) ),
                   std::string::npos )
            << both;

    // The status names every record and what the next start does.
    run = RunKit( Kit, L"status --json" );
    EXPECT_EQ( run.exitCode, Done );
    for ( const char *part : { "\"name\":\"{PRODUCT-A}\",\"kind\":\"file\"", "\"name\":\"{PRODUCT-B}\"",
                               "\"live\":true,\"why\":\"its file exists\"", "\"nextStart\":\"kept\"",
                               "\"version\":\"1.2.0.0\"", "\"startType\":0", "\"nextStart\":\"stays\"" } )
        EXPECT_NE( run.out.find( part ), std::string::npos ) << part << "\n" << run.out;
    EXPECT_EQ( run.out.find( "\"live\":false" ), std::string::npos ) << run.out;
    EXPECT_EQ( RunKit( Kit, L"status" ).exitCode, Done );
    EXPECT_EQ( Machine(), both );

    // Detach of one driver, then of all: only the product's records go; the
    // drivers stay for the remover.
    run = RunKit( Kit, L"detach --app {PRODUCT-B} vxlnk03" );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "vxlnk03: {PRODUCT-B}'s record deleted" ), std::string::npos ) << run.out;
    EXPECT_FALSE( KeyExists( RecordKey( L"vxlnk03", L"{PRODUCT-B}" ) ) );
    EXPECT_TRUE( KeyExists( RecordKey( L"vxaid02", L"{PRODUCT-B}" ) ) );
    run = RunKit( Kit, L"detach --app {PRODUCT-B}" );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "vxlnk03: {PRODUCT-B} had no record" ), std::string::npos ) << run.out;
    EXPECT_EQ( Machine(), installed );
    run = RunKit( Kit, L"detach --app {PRODUCT-A}" );
    EXPECT_EQ( run.exitCode, Done );
    std::string left = installed;
    for ( const wchar_t *name : DriverNames )
    {
        const std::string line = Narrow( std::wstring( name ) + L" record {PRODUCT-A} mode 0 file " + m_app + L"\n" );
        left.erase( left.find( line ), line.size() );
    }
    EXPECT_EQ( Machine(), left );
    run = RunKit( Kit, L"status --json" );
    for ( const char *part : { "\"nextStart\":\"removed\"", "\"nextStart\":\"removes the drivers left and itself\"" } )
        EXPECT_NE( run.out.find( part ), std::string::npos ) << part << "\n" << run.out;
    EXPECT_EQ( run.out.find( "\"nextStart\":\"kept\"" ), std::string::npos ) << run.out;
}

TEST_F( KitTest, DetachOfDriversThatAreNotInstalled )
{
    KitRun run = RunKit( Kit, L"detach --app A vxvol02" );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "vxvol02: not installed" ), std::string::npos ) << run.out;
    EXPECT_EQ( Machine(), "" );
    run = RunKit( Kit, L"status --json" );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "\"name\":\"vxvol02\",\"service\":null,\"loaded\":false" ), std::string::npos )
        << run.out;
    EXPECT_NE( run.out.find( "\"nextStart\":\"nothing installed\"" ), std::string::npos ) << run.out;
    EXPECT_EQ( run.out.find( "\"nextStart\":\"removed\"" ), std::string::npos ) << run.out;
}

TEST_F( KitTest, InstallReplacesAnOlderOrUnsignedCopy )
{
    ASSERT_EQ( RunKit( Kit, Install( L"A", L"vxaid02 vxlnk04" ) ).exitCode, Done );
    // A copy without a version resource, and one with the right version
    // signed with a key the kit does not trust (the catalogue checks the
    // signature of vxlnk04's installed file).
    ASSERT_TRUE( ::CopyFileW( UnversionedDriver.c_str(), DriverFile( L"vxaid02" ).c_str(), FALSE ) );
    ASSERT_TRUE(
        ::CopyFileW( ( OtherKeyPayload + L"vxlnk04.sys" ).c_str(), DriverFile( L"vxlnk04" ).c_str(), FALSE ) );
    const KitRun run = RunKit( Kit, Install( L"A", L"vxaid02 vxlnk04" ) );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "vxaid02: updated, A recorded" ), std::string::npos ) << run.out;
    EXPECT_NE( run.out.find( "vxlnk04: updated, A recorded" ), std::string::npos ) << run.out;
    for ( const wchar_t *name : { L"vxaid02", L"vxlnk04" } )
        EXPECT_EQ( FileTests::ScratchFolder::ReadFile( DriverFile( name ) ),
                   FileTests::ScratchFolder::ReadFile( Payload + name + L".sys" ) );
    // Updated, not installed afresh: "Auto" as the first install set it.
    EXPECT_EQ( Machine(), Installed( L"A", m_app, { L"vxlnk04", L"vxaid02" } ) );
}

// An install that ended part way through a driver it installs afresh, after
// the driver's image and before its mark: the state a kill or a failure
// there leaves (the fresh install noted, the image in place, no entry). The
// same install run again finishes it, "Auto" 1 included, and takes the note
// back. The same image without the note is a driver that was there before
// any application asked for its removal, and gets "Auto" 0.
TEST_F( KitTest, AnInstallRunAgainAfterItEndedPartWayMarksTheFreshDriver )
{
    const std::wstring notes = ServicesKey + std::wstring( L"vxclean01\\FreshInstalls" );
    const struct
    {
        const char *what;
        bool noted;
        DWORD autoMark;
    } cases[] = {
        { "noted as a fresh install", true, 1 },
        { "there before, without a note", false, 0 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        Clean();
        ASSERT_EQ( RunKit( Kit, Install( L"A", L"vxenv01" ) ).exitCode, Done );
        ASSERT_TRUE( ::CopyFileW( ( Payload + L"vxaid02.sys" ).c_str(), DriverFile( L"vxaid02" ).c_str(), FALSE ) );
        if ( c.noted )
        {
            const DWORD one = 1;
            ASSERT_EQ( ::RegSetKeyValueW( HKEY_LOCAL_MACHINE, notes.c_str(), L"vxaid02", REG_DWORD, &one, sizeof( one ) ),
                       ERROR_SUCCESS );
        }
        const KitRun run = RunKit( Kit, Install( L"A", L"vxaid02" ) );
        EXPECT_EQ( run.exitCode, Done ) << run.error;
        EXPECT_EQ( ReadNumber( RecordKey( L"vxaid02", L"A" ), L"Mode" ), 0u );
        EXPECT_EQ( ReadNumber( ServicesKey + std::wstring( L"vxaid02\\LifeTime" ), L"Auto" ), c.autoMark );
        EXPECT_EQ( ReadNumber( notes, L"vxaid02" ), ~0u );
        EXPECT_NE( run.out.find( c.noted ? "A recorded (the driver goes once nobody uses it)" : "vxaid02: updated, A recorded" ),
                   std::string::npos )
            << run.out;
    }
}

TEST_F( KitTest, AnEntryMarkedForDeletionAsksForARestartFirstAndChangesNothing )
{
    struct
    {
        const char *what;
        const wchar_t *marked;
        // Windows sets a marked entry's start type to disabled, so that an
        // update of the entry meets the refusal; Wine keeps the start type.
        bool disabled;
        // An older copy of vxaid02.sys in place, which an install rewrites.
        bool olderFile;
    } const cases[] = {
        { "the driver's entry, disabled", L"vxaid02", true, false },
        { "the driver's entry, its start type kept, its file older", L"vxaid02", false, true },
        { "the remover's entry", RemoverName, false, false },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        Clean();
        ASSERT_EQ( RunKit( Kit, Install( L"A", L"vxaid02" ) ).exitCode, Done );
        if ( c.olderFile )
        {
            ASSERT_TRUE( ::CopyFileW( UnversionedDriver.c_str(), DriverFile( L"vxaid02" ).c_str(), FALSE ) );
        }
        {
            VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
            VxTest::ServiceHandle marked( ::OpenServiceW( manager.Get(), c.marked, SERVICE_ALL_ACCESS ) );
            ASSERT_NE( marked.Get(), nullptr );
            if ( c.disabled )
            {
                ASSERT_TRUE( ::ChangeServiceConfigW( marked.Get(), SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                                     SERVICE_NO_CHANGE, 0, 0, 0, 0, 0, 0, 0 ) );
            }
            ASSERT_TRUE( ::DeleteService( marked.Get() ) );
            // The handle held keeps the entry, marked.
            ASSERT_TRUE( ServiceExists( c.marked ) );
            const std::string before = Machine();
            const std::string driverImage = FileTests::ScratchFolder::ReadFile( DriverFile( L"vxaid02" ) );
            const std::string removerImage = FileTests::ScratchFolder::ReadFile( RemoverFile() );
            for ( const wchar_t *drivers : { L"vxaid02", L"vxaid02 vxenv01", L"" } )
            {
                SCOPED_TRACE( Narrow( drivers ) );
                const KitRun run = RunKit( Kit, Install( L"B", drivers ) );
                EXPECT_EQ( run.exitCode, RestartFirst ) << run.out << run.error;
                EXPECT_NE( run.error.find( "restart first: the service entry " + Narrow( c.marked ) +
                                           " waits for deletion" ),
                           std::string::npos )
                    << run.error;
                EXPECT_NE( run.error.find( "nothing was changed" ), std::string::npos ) << run.error;
                EXPECT_EQ( run.out, "" );
                // No record of B, no other driver, no file written.
                EXPECT_EQ( Machine(), before );
                EXPECT_EQ( FileTests::ScratchFolder::ReadFile( DriverFile( L"vxaid02" ) ), driverImage );
                EXPECT_EQ( FileTests::ScratchFolder::ReadFile( RemoverFile() ), removerImage );
            }
        }
    }
}

// The remover deletes its own entry in the run that finds nothing used, and
// gives the lock back before its service reports stopped; the manager
// deletes the entry once the service has stopped. An install that takes the
// lock in between waits for that end instead of asking for a restart. A
// stand-in service under the remover's name, running with its entry marked,
// holds that moment for as long as the test needs: the real remover passes
// it within milliseconds.
DWORD WINAPI StopAfterAWhile( void *name )
{
    ::Sleep( 1500 );
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    VxTest::ServiceHandle service(
        ::OpenServiceW( manager.Get(), static_cast< const wchar_t * >( name ), SERVICE_STOP ) );
    SERVICE_STATUS status = {};
    return service.Get() && ::ControlService( service.Get(), SERVICE_CONTROL_STOP, &status ) ? 0 : ::GetLastError();
}

TEST_F( KitTest, AnInstallWaitsForTheEndOfARemoverThatRemovedItself )
{
    struct
    {
        const char *what;
        bool stops;
        const wchar_t *wait;
        DWORD exitCode;
    } const cases[] = {
        { "its service stops within the wait", true, L"30", Done },
        { "its service runs on past the wait", false, L"1", RestartFirst },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        Clean();
        StandIn::Service ending( RemoverName );
        ending.Start();
        {
            VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
            VxTest::ServiceHandle service( ::OpenServiceW( manager.Get(), RemoverName, DELETE ) );
            ASSERT_NE( service.Get(), nullptr );
            ASSERT_TRUE( ::DeleteService( service.Get() ) );
        }
        // Kept, marked, while it runs.
        ASSERT_EQ( ending.GetState(), DWORD( SERVICE_RUNNING ) );
        const std::string before = Machine();
        HANDLE stopper = c.stops ? ::CreateThread( 0, 0, StopAfterAWhile, const_cast< wchar_t * >( RemoverName ), 0, 0 )
                                 : 0;
        const KitRun run = RunKit( Kit, L"install --wait " + std::wstring( c.wait ) + L" --app A --file \"" + m_app + L"\" vxaid02" );
        if ( stopper )
        {
            EXPECT_EQ( ::WaitForSingleObject( stopper, 30000 ), WAIT_OBJECT_0 );
            DWORD stopped = ~0u;
            ::GetExitCodeThread( stopper, &stopped );
            EXPECT_EQ( stopped, 0u );
            ::CloseHandle( stopper );
        }
        EXPECT_EQ( run.exitCode, c.exitCode ) << run.out << run.error;
        if ( c.exitCode == Done )
        {
            EXPECT_EQ( Machine(), Installed( L"A", m_app, { L"vxaid02" } ) );
        }
        else
        {
            EXPECT_NE( run.error.find( "restart first: the service entry vxclean01 waits for deletion" ),
                       std::string::npos )
                << run.error;
            EXPECT_EQ( Machine(), before );
        }
    }
}

// --- purge ------------------------------------------------------------------------------

TEST_F( KitTest, PurgeRunsTheRemoverAndAReinstallBeforeTheRestartKeepsItsFiles )
{
    KitRun run = RunKit( Kit, L"purge" );
    EXPECT_EQ( run.exitCode, Done );
    EXPECT_NE( run.out.find( "The remover is not installed" ), std::string::npos ) << run.out;

    ASSERT_EQ( RunKit( Kit, Install( L"A", L"vxaid02" ) ).exitCode, Done );
    ASSERT_EQ( RunKit( Kit, L"detach --app A" ).exitCode, Done );
    run = RunKit( Kit, L"purge --wait 60", 90000 );
    EXPECT_EQ( run.exitCode, Done ) << run.error;
    EXPECT_NE( run.out.find( "The remover's run has ended." ), std::string::npos ) << run.out;
    // The driver is gone; the remover deleted its own entry and left its
    // executable, which it ran from, for deletion at the restart.
    EXPECT_EQ( Machine(), "vxclean01 file\n" );
    EXPECT_EQ( Narrow( FileTests::PendingTarget( L"\\??\\" + RemoverFile() ) ), "" );

    // Installed again before that restart: the executable is kept through it
    // (the restart deletes it, then moves the copy back).
    run = RunKit( Kit, Install( L"A", L"vxaid02" ) );
    EXPECT_EQ( run.exitCode, Done ) << run.error;
    std::string kept = Installed( L"A", m_app, { L"vxaid02" } );
    kept.insert( kept.find( "vxclean01 event source" ), "vxclean01 copy kept for the restart\n" );
    EXPECT_EQ( Machine(), kept );
    EXPECT_EQ( Narrow( FileTests::PendingTarget( L"\\??\\" + RemoverFile() + L".restart" ) ),
               Narrow( L"!\\??\\" + RemoverFile() ) );
}

TEST_F( KitTest, PurgeEndsItsWaitWhileTheRemoverWaitsForTheLock )
{
    ASSERT_EQ( RunKit( Kit, Install( L"A", L"vxaid02" ) ).exitCode, Done );
    HANDLE lock = ::CreateEventW( 0, /*manualReset=*/FALSE, /*initialState=*/TRUE, LockName );
    ASSERT_NE( lock, nullptr );
    ASSERT_EQ( ::WaitForSingleObject( lock, 0 ), WAIT_OBJECT_0 );
    const KitRun run = RunKit( Kit, L"purge --wait 1" );
    EXPECT_EQ( run.exitCode, PurgeNotEnded );
    EXPECT_NE( run.error.find( "the remover's run did not end within 1 s" ), std::string::npos ) << run.error;
    // The remover goes on once the lock is free, and finds A still there.
    ::SetEvent( lock );
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    VxTest::ServiceHandle remover( ::OpenServiceW( manager.Get(), RemoverName, SERVICE_QUERY_STATUS ) );
    SERVICE_STATUS status = {};
    for ( int i = 0; i < 300 && ::QueryServiceStatus( remover.Get(), &status ) &&
                     status.dwCurrentState != SERVICE_STOPPED;
          ++i )
        ::Sleep( 100 );
    EXPECT_EQ( status.dwCurrentState, DWORD( SERVICE_STOPPED ) );
    EXPECT_EQ( Machine(), Installed( L"A", m_app, { L"vxaid02" } ) );
    ::CloseHandle( lock );
}

// For the restart test (restart.py), which runs it by itself with
// --vx-path=PATH: registers PATH for deletion at the next restart, as the
// remover does for a loaded driver's image.
TEST( KitRestartHelper, DISABLED_DeleteAtTheRestart )
{
    const std::wstring path = VxTest::ChildArgument( L"path" );
    ASSERT_FALSE( path.empty() );
    EXPECT_TRUE( ::MoveFileExW( path.c_str(), 0, MOVEFILE_DELAY_UNTIL_REBOOT ) ) << ::GetLastError();
    VxTest::FinishChild();
}
