// A stand-in own-process Windows service for the tests.
//
// It can be registered under any service name: it learns the name from the
// service control manager (the first argument of its service main function)
// and never has one compiled in. A name given as the first command-line
// argument is used instead when present.
//
// A test chooses the behaviour before it starts the service, through the
// REG_SZ value "Mode" of the key
//   HKLM\System\CurrentControlSet\Services\<name>\StandIn
// (a convention of the tests only). The value is read once, at start:
//
//   "stop" (also a missing key or value, or any unknown text)
//       reports running and accepts the stop control; on it reports stopped
//       at once, before the control returns, and ends;
//   "pending"
//       reports running and accepts the stop control; on it reports stop
//       pending and stays there: the process never ends by itself (the test
//       ends it);
//   "nocontrols"
//       reports running and accepts no controls, so every stop is refused;
//       the process never ends by itself;
//   "exit"
//       reports stopped right after the start and ends.
//
// Every other control (interrogate and the rest) reports the status again.
// The program uses Win32 alone, not the code it stands in for; tests install
// it with tests/support/StandInService.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>

namespace {

enum Mode
{
    StopAtOnce,
    StopPending,
    NoControls,
    ExitAtStart
};

wchar_t g_name[ 257 ];
Mode g_mode = StopAtOnce;
SERVICE_STATUS_HANDLE g_statusHandle = 0;
SERVICE_STATUS g_status;
HANDLE g_stopped = 0;

void Report( DWORD state )
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = ( g_mode == NoControls || state != SERVICE_RUNNING ) ? 0 : SERVICE_ACCEPT_STOP;
    g_status.dwWin32ExitCode = NO_ERROR;
    g_status.dwServiceSpecificExitCode = 0;
    g_status.dwCheckPoint = state == SERVICE_STOP_PENDING ? 1 : 0;
    g_status.dwWaitHint = state == SERVICE_STOP_PENDING ? 600000 : 0;
    ::SetServiceStatus( g_statusHandle, &g_status );
}

// Reads the test's choice below the service's own key.
void ReadSettings()
{
    wchar_t path[ 320 ] = L"System\\CurrentControlSet\\Services\\";
    wcsncat( path, g_name, 256 );
    wcscat( path, L"\\StandIn" );
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key ) != ERROR_SUCCESS )
        return;
    wchar_t mode[ 32 ];
    DWORD size = sizeof( mode ) - sizeof( wchar_t );
    DWORD type = 0;
    if ( ::RegQueryValueExW( key, L"Mode", 0, &type, reinterpret_cast< BYTE * >( mode ), &size ) == ERROR_SUCCESS &&
         type == REG_SZ )
    {
        mode[ size / sizeof( wchar_t ) ] = 0;
        if ( !wcscmp( mode, L"pending" ) )
            g_mode = StopPending;
        else if ( !wcscmp( mode, L"nocontrols" ) )
            g_mode = NoControls;
        else if ( !wcscmp( mode, L"exit" ) )
            g_mode = ExitAtStart;
    }
    ::RegCloseKey( key );
}

DWORD WINAPI Handler( DWORD control, DWORD, void *, void * )
{
    if ( control == SERVICE_CONTROL_STOP && g_status.dwCurrentState == SERVICE_RUNNING && g_mode != NoControls )
    {
        if ( g_mode == StopPending )
        {
            Report( SERVICE_STOP_PENDING );
            return NO_ERROR;
        }
        // Reported here, so that the stop control already answers "stopped".
        Report( SERVICE_STOPPED );
        ::SetEvent( g_stopped );
        return NO_ERROR;
    }
    Report( g_status.dwCurrentState );
    return NO_ERROR;
}

void WINAPI ServiceMain( DWORD argc, LPWSTR *argv )
{
    if ( !g_name[ 0 ] && argc > 0 && argv[ 0 ] )
        wcsncpy( g_name, argv[ 0 ], 256 );
    g_statusHandle = ::RegisterServiceCtrlHandlerExW( g_name, Handler, 0 );
    if ( !g_statusHandle )
        return;
    ReadSettings();
    if ( g_mode == ExitAtStart )
    {
        Report( SERVICE_STOPPED );
        return;
    }
    Report( SERVICE_RUNNING );
    // Modes other than "stop" wait until the test ends the process.
    ::WaitForSingleObject( g_stopped, INFINITE );
}

} // namespace

int wmain( int argc, wchar_t **argv )
{
    memset( &g_status, 0, sizeof( g_status ) );
    if ( argc > 1 )
        wcsncpy( g_name, argv[ 1 ], 256 );
    g_stopped = ::CreateEventW( 0, TRUE, FALSE, 0 );
    // An own-process service may be dispatched under any name.
    SERVICE_TABLE_ENTRYW table[ 2 ];
    memset( table, 0, sizeof( table ) );
    wchar_t any[] = L"";
    table[ 0 ].lpServiceName = g_name[ 0 ] ? g_name : any;
    table[ 0 ].lpServiceProc = ServiceMain;
    return ::StartServiceCtrlDispatcherW( table ) ? 0 : static_cast< int >( ::GetLastError() );
}
