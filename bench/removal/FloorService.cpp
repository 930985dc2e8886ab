/*
 * Runs one service in this process. RunService leaves the name and the work in globals, because
 * Windows calls ServiceMain and ControlHandler without passing them, and then blocks in the
 * dispatcher.
 */
#include "FloorService.h"

#include <string.h>

namespace Floor {

namespace {

wchar_t g_name[ 64 ];
void ( *g_work )() = 0;
SERVICE_STATUS_HANDLE g_handle = 0;
SERVICE_STATUS g_status;

void WINAPI ControlHandler( DWORD )
{
    ::SetServiceStatus( g_handle, &g_status );
}

void WINAPI ServiceMain( DWORD, LPWSTR * )
{
    memset( &g_status, 0, sizeof( g_status ) );
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_handle = ::RegisterServiceCtrlHandlerW( g_name, ControlHandler );
    if ( !g_handle )
        return;
    g_status.dwCurrentState = SERVICE_RUNNING;
    ::SetServiceStatus( g_handle, &g_status );
    if ( g_work )
        g_work();
    g_status.dwCurrentState = SERVICE_STOPPED;
    ::SetServiceStatus( g_handle, &g_status );
}

} // namespace

int RunService( const wchar_t *name, void ( *work )() )
{
    // At most 63 characters are copied, so the last element of the zeroed static array stays the
    // terminator.
    wcsncpy( g_name, name, sizeof( g_name ) / sizeof( g_name[ 0 ] ) - 1 );
    g_work = work;
    SERVICE_TABLE_ENTRYW table[ 2 ];
    // The zeroed second entry marks the end of the table.
    memset( table, 0, sizeof( table ) );
    table[ 0 ].lpServiceName = g_name;
    table[ 0 ].lpServiceProc = ServiceMain;
    return ::StartServiceCtrlDispatcherW( table ) ? 0 : 2;
}

} // namespace Floor
