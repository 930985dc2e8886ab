// Driving the machine: waiting for a service state, running the query mode,
// holding the management lock over a restart as another installer would, and
// ending the remover's process part way through its work.
#include "Machine.h"

#include <algorithm>
#include <cstdio>

namespace Machine {

namespace {

// Milliseconds since an arbitrary start, from the performance counter.
double Milliseconds()
{
    static LARGE_INTEGER frequency = {};
    if ( !frequency.QuadPart )
        ::QueryPerformanceFrequency( &frequency );
    LARGE_INTEGER now;
    ::QueryPerformanceCounter( &now );
    return static_cast< double >( now.QuadPart ) * 1000.0 / static_cast< double >( frequency.QuadPart );
}

DWORD Number( const std::wstring &text, const char *what )
{
    wchar_t *end = 0;
    const unsigned long number = std::wcstoul( text.c_str(), &end, 10 );
    if ( text.empty() || *end )
        Usage( std::string( what ) + " is a number, not " + Narrow( text ) );
    return static_cast< DWORD >( number );
}

// The event another process waits on to let the lock go.
const wchar_t ReleaseName[] = L"Global\\vxmachine lock release";

// A null DACL: processes of any account may open the object.
struct OpenToAll
{
    OpenToAll()
    {
        ::InitializeSecurityDescriptor( &descriptor, SECURITY_DESCRIPTOR_REVISION );
        ::SetSecurityDescriptorDacl( &descriptor, TRUE, 0, FALSE );
        attributes.nLength = sizeof( attributes );
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
    }
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

} // namespace

// status NAME...: the state, Win32 exit code and process of each service.
int Status( const std::vector< std::wstring > &arguments )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError() );
    for ( const std::wstring &name : arguments )
    {
        ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_STATUS ) );
        SERVICE_STATUS_PROCESS status = {};
        DWORD size = 0;
        if ( !service.Get() ||
             !::QueryServiceStatusEx( service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast< BYTE * >( &status ),
                                      sizeof( status ), &size ) )
            std::printf( "%s absent (error %lu)\n", Narrow( name ).c_str(), static_cast< unsigned long >( ::GetLastError() ) );
        else
            std::printf( "%s %s exit=%lu process=%lu\n", Narrow( name ).c_str(), StateName( status.dwCurrentState ),
                         static_cast< unsigned long >( status.dwWin32ExitCode ),
                         static_cast< unsigned long >( status.dwProcessId ) );
    }
    std::fflush( stdout );
    return 0;
}

// wait NAME STATE[,STATE...] SECONDS: waits until the service is in one of
// the states (names of StateName, "absent" for a service that is gone); exit
// code 0 when it is, 1 when the time ran out.
int Wait( const std::vector< std::wstring > &arguments )
{
    if ( arguments.size() != 3 )
        Usage( "wait NAME STATE[,STATE...] SECONDS" );
    std::vector< DWORD > wanted;
    for ( size_t at = 0; at <= arguments[ 1 ].size(); )
    {
        size_t comma = arguments[ 1 ].find( L',', at );
        if ( comma == std::wstring::npos )
            comma = arguments[ 1 ].size();
        wanted.push_back( StateFromName( arguments[ 1 ].substr( at, comma - at ) ) );
        at = comma + 1;
    }
    const double limit = Number( arguments[ 2 ], "SECONDS" ) * 1000.0;
    const double start = Milliseconds();
    for ( ;; )
    {
        const DWORD state = ServiceState( arguments[ 0 ] );
        const bool reached = std::find( wanted.begin(), wanted.end(), state ) != wanted.end();
        const double waited = Milliseconds() - start;
        if ( reached || waited >= limit )
        {
            std::printf( "%s %s after %.0f ms\n", Narrow( arguments[ 0 ] ).c_str(), StateName( state ), waited );
            std::fflush( stdout );
            return reached ? 0 : 1;
        }
        ::Sleep( 20 );
    }
}

// query PROGRAM WORD...: runs "PROGRAM" WORD... as the installers do and
// prints its whole 32-bit exit code, or why it did not start.
int Query( const std::vector< std::wstring > &arguments )
{
    if ( arguments.empty() )
        Usage( "query PROGRAM [WORD ...]" );
    std::wstring line = L"\"" + arguments[ 0 ] + L"\"";
    for ( size_t i = 1; i < arguments.size(); ++i )
        line += L" " + arguments[ i ];
    std::vector< wchar_t > writable( line.begin(), line.end() );
    writable.push_back( 0 );
    STARTUPINFOW startup = {};
    startup.cb = sizeof( startup );
    PROCESS_INFORMATION information = {};
    if ( !::CreateProcessW( 0, writable.data(), 0, 0, /*inheritHandles=*/FALSE, 0, 0, 0, &startup, &information ) )
    {
        std::printf( "not started: error %lu\n", static_cast< unsigned long >( ::GetLastError() ) );
        return 0;
    }
    ::WaitForSingleObject( information.hProcess, INFINITE );
    DWORD code = 0;
    const BOOL read = ::GetExitCodeProcess( information.hProcess, &code );
    const DWORD error = ::GetLastError();
    ::CloseHandle( information.hThread );
    ::CloseHandle( information.hProcess );
    if ( !read )
        Fail( "GetExitCodeProcess", error );
    std::printf( "exit code 0x%08lX\n", static_cast< unsigned long >( code ) );
    std::fflush( stdout );
    return 0;
}

// The guard: a process that wineboot starts at the next restart, before the
// service control manager, through the RunServicesOnce key. It takes the
// management lock as another installer would (the named event, automatic
// reset, initially signalled, null DACL, taken by waiting on it) before the
// remover can, and gives it back once the manager has started every
// boot-start driver and automatic-start service of the machine ("drivers"),
// or when release-lock or release-kill asks ("hold"). Drivers named when it
// was armed are stopped before the lock goes: the remover then finds them
// registered but not loaded.
//
// Wine's manager starts boot-start drivers and automatic-start services in
// one sequence (Eventlog, MountMgr, winebus, vxvol02, PlugPlay, vxaid02,
// vxclean01, vxenv01, vxlnk03, vxlnk04, ... on Wine 8), and the remover would
// look at vxenv01, vxlnk03 and vxlnk04 before they are loaded. Windows loads
// boot-start drivers before it starts any service; the guard gives the
// remover that view.
//
// Its progress goes, one line at a time, to C:\\vxmachine-guard.log (in
// every copy of a prefix the same file of that prefix):
//   lock taken (new) | lock taken (it existed)
//   services started after N ms: NAME STATE, ...
//   stopped NAME | could not stop NAME: ...
//   released after N ms (drivers | release-lock | time limit)

namespace {

const wchar_t GuardLog[] = L"C:\\vxmachine-guard.log";
const wchar_t RunServicesOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce";
// How long a guard keeps the lock at most, so that a forgotten one cannot
// hold a machine for ever.
const DWORD GuardLimitMilliseconds = 300000;

void Log( const std::wstring &path, const std::string &line )
{
    HANDLE file = ::CreateFileW( path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_ALWAYS,
                                 0, 0 );
    if ( file == INVALID_HANDLE_VALUE )
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile( file, text.data(), static_cast< DWORD >( text.size() ), &written, 0 );
    ::CloseHandle( file );
}

// True when the manager has started (or tried to start) every vx kernel
// driver of boot, system or automatic start and every vx automatic-start
// service other than the remover; report lists them. A start that failed
// leaves "stopped" with an exit code other than 1077 (never started).
bool BootServicesStarted( std::string &report )
{
    report.clear();
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE ) );
    if ( !manager.Get() )
        return false; // the manager is not up yet
    std::vector< BYTE > buffer( 65536 );
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    if ( !::EnumServicesStatusExW( manager.Get(), SC_ENUM_PROCESS_INFO, SERVICE_DRIVER | SERVICE_WIN32, SERVICE_STATE_ALL,
                                   buffer.data(), static_cast< DWORD >( buffer.size() ), &needed, &count, &resume, 0 ) )
        return false;
    const ENUM_SERVICE_STATUS_PROCESSW *entries = reinterpret_cast< const ENUM_SERVICE_STATUS_PROCESSW * >( buffer.data() );
    bool started = true;
    for ( DWORD i = 0; i < count; ++i )
    {
        const std::wstring name = entries[ i ].lpServiceName;
        if ( !StartsWithVx( name ) || name == L"vxclean01" )
            continue;
        // The start type from the service's key: the guard asks the manager
        // as little as it can while the manager is starting the machine.
        Key key;
        Value start;
        if ( !key.Open( ServicesKey + name ) || !key.Read( L"Start", start ) || start.type != REG_DWORD ||
             start.data.size() != 4 || start.data[ 0 ] > SERVICE_AUTO_START )
            continue;
        const SERVICE_STATUS_PROCESS &status = entries[ i ].ServiceStatusProcess;
        const bool tried = status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode != ERROR_SERVICE_NEVER_STARTED;
        if ( status.dwCurrentState != SERVICE_RUNNING && !tried )
            started = false;
        report += ( report.empty() ? "" : ", " ) + Narrow( name ) + " " + StateName( status.dwCurrentState ) +
                  ( status.dwCurrentState == SERVICE_STOPPED && !tried ? " (not yet started)" : "" );
    }
    return started;
}

// Stops a driver as its own stop control does, and waits until it has.
std::string StopDriver( const std::wstring &name )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    ServiceHandle service( manager.Get() ? ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS ) : 0 );
    SERVICE_STATUS status = {};
    if ( !service.Get() || !::ControlService( service.Get(), SERVICE_CONTROL_STOP, &status ) )
        return "could not stop " + Narrow( name ) + ": error " + std::to_string( ::GetLastError() );
    for ( int waited = 0; status.dwCurrentState != SERVICE_STOPPED && waited < 15000; waited += 20 )
    {
        ::Sleep( 20 );
        if ( !::QueryServiceStatus( service.Get(), &status ) )
            break;
    }
    return ( status.dwCurrentState == SERVICE_STOPPED ? "stopped " : "could not stop " ) + Narrow( name );
}

HANDLE OpenRelease()
{
    HANDLE release = ::OpenEventW( EVENT_MODIFY_STATE, FALSE, ReleaseName );
    if ( !release )
        Fail( "OpenEventW (no guard holds the lock)", ::GetLastError() );
    return release;
}

} // namespace

// arm-guard MODE [DRIVER...]: the guard runs at the next restart, in MODE
// "drivers" or "hold", and stops the DRIVERs. An old log goes.
int ArmGuard( const std::vector< std::wstring > &arguments )
{
    if ( arguments.empty() || ( arguments[ 0 ] != L"drivers" && arguments[ 0 ] != L"hold" ) )
        Usage( "arm-guard drivers|hold [DRIVER...]" );
    if ( !::DeleteFileW( GuardLog ) && ::GetLastError() != ERROR_FILE_NOT_FOUND )
        Fail( "DeleteFileW " + Narrow( GuardLog ), ::GetLastError() );
    wchar_t self[ MAX_PATH + 1 ] = {};
    if ( !::GetModuleFileNameW( 0, self, MAX_PATH ) )
        Fail( "GetModuleFileNameW", ::GetLastError() );
    Key key;
    key.Create( RunServicesOnceKey );
    std::wstring line = L"\"" + std::wstring( self ) + L"\" guard";
    for ( const std::wstring &argument : arguments )
        line += L" \"" + argument + L"\"";
    key.Write( L"vxmachine", ParseValue( L"sz:" + line ) );
    return 0;
}

// guard MODE [DRIVER...]: run by wineboot (see above).
int Guard( const std::vector< std::wstring > &arguments )
{
    if ( arguments.empty() )
        Usage( "guard drivers|hold [DRIVER...]" );
    const bool hold = arguments[ 0 ] == L"hold";
    const std::wstring log = GuardLog;
    const double start = Milliseconds();
    OpenToAll security;
    HANDLE release = ::CreateEventW( &security.attributes, /*manualReset=*/TRUE, /*initialState=*/FALSE, ReleaseName );
    HANDLE lock = ::CreateEventW( &security.attributes, /*manualReset=*/FALSE, /*initialState=*/TRUE, LockName );
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if ( !release || !lock )
    {
        Log( log, "failed: CreateEventW, error " + std::to_string( ::GetLastError() ) );
        return 2;
    }
    if ( ::WaitForSingleObject( lock, GuardLimitMilliseconds ) != WAIT_OBJECT_0 )
    {
        Log( log, "failed: the lock stayed taken" );
        return 2;
    }
    Log( log, existed ? "lock taken (it existed)" : "lock taken (new)" );
    std::string report;
    // While the manager is at it, what it shows goes to the log every 5 s.
    for ( double noted = start; !BootServicesStarted( report ) && Milliseconds() - start < GuardLimitMilliseconds; )
    {
        if ( Milliseconds() - noted >= 5000 )
        {
            char line[ 64 ];
            std::snprintf( line, sizeof( line ), "waiting after %.0f ms: ", Milliseconds() - start );
            Log( log, line + ( report.empty() ? std::string( "no manager yet" ) : report ) );
            noted = Milliseconds();
        }
        ::Sleep( 100 );
    }
    char line[ 64 ];
    std::snprintf( line, sizeof( line ), "services started after %.0f ms: ", Milliseconds() - start );
    Log( log, line + report );
    for ( size_t i = 1; i < arguments.size(); ++i )
        Log( log, StopDriver( arguments[ i ] ) );
    const char *why = "drivers";
    if ( hold )
    {
        const double left = GuardLimitMilliseconds - ( Milliseconds() - start );
        why = ::WaitForSingleObject( release, left > 0 ? static_cast< DWORD >( left ) : 0 ) == WAIT_OBJECT_0
                  ? "release-lock"
                  : "time limit";
    }
    ::SetEvent( lock );
    std::snprintf( line, sizeof( line ), "released after %.0f ms (%s)", Milliseconds() - start, why );
    Log( log, line );
    ::CloseHandle( lock );
    ::CloseHandle( release );
    return 0;
}

// release-lock: lets a guard in "hold" give the lock back.
int ReleaseLock( const std::vector< std::wstring > &arguments )
{
    if ( !arguments.empty() )
        Usage( "release-lock" );
    HANDLE release = OpenRelease();
    ::SetEvent( release );
    ::CloseHandle( release );
    return 0;
}

// release-kill NAME MILLISECONDS|marked: lets the guard give the lock back, so
// that the service waiting for it starts its work, and ends the service's
// process that many milliseconds later, or the moment the service is marked
// for deletion (the remover deleting its own entry), unless the process has
// ended by itself before.
int ReleaseKill( const std::vector< std::wstring > &arguments )
{
    if ( arguments.size() != 2 )
        Usage( "release-kill NAME MILLISECONDS|marked" );
    const bool atMark = arguments[ 1 ] == L"marked";
    const DWORD delay = atMark ? INFINITE : Number( arguments[ 1 ], "MILLISECONDS" );
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    ServiceHandle service( manager.Get() ? ::OpenServiceW( manager.Get(), arguments[ 0 ].c_str(),
                                                           SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG )
                                         : 0 );
    SERVICE_STATUS_PROCESS status = {};
    DWORD size = 0;
    if ( !service.Get() ||
         !::QueryServiceStatusEx( service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast< BYTE * >( &status ),
                                  sizeof( status ), &size ) ||
         status.dwCurrentState != SERVICE_RUNNING || !status.dwProcessId )
        throw Failure( "release-kill: " + Narrow( arguments[ 0 ] ) + " does not run" );
    HANDLE process = ::OpenProcess( PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId );
    if ( !process )
        Fail( "OpenProcess " + std::to_string( status.dwProcessId ), ::GetLastError() );
    HANDLE release = OpenRelease();
    const double released = Milliseconds();
    ::SetEvent( release );
    ::CloseHandle( release );
    bool ended = false;
    if ( atMark )
    {
        // As fast as the manager answers: the change that changes nothing is
        // refused (1072) once the service is marked.
        while ( !( ended = ::WaitForSingleObject( process, 0 ) == WAIT_OBJECT_0 ) &&
                ( ::ChangeServiceConfigW( service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, 0, 0,
                                          0, 0, 0, 0, 0 ) ||
                  ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE ) )
        {
        }
    }
    else
    {
        const double left = released + delay - Milliseconds();
        ended = ::WaitForSingleObject( process, left > 0 ? static_cast< DWORD >( left ) : 0 ) == WAIT_OBJECT_0;
    }
    if ( ended )
        std::printf( "ended by itself after %.0f ms\n", Milliseconds() - released );
    else
    {
        if ( !::TerminateProcess( process, 1 ) )
            Fail( "TerminateProcess", ::GetLastError() );
        const double killed = Milliseconds() - released;
        ::WaitForSingleObject( process, INFINITE );
        std::printf( "killed after %.0f ms%s\n", killed, atMark ? ", when its service was marked for deletion" : "" );
    }
    ::CloseHandle( process );
    std::fflush( stdout );
    return 0;
}

} // namespace Machine
