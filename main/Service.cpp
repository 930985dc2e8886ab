#include "main/Service.h"

#include "drivermanagement/Lock.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "main/RunAccount.h"
#include "system/Manager.h"

#include <new>
#include <string.h>

namespace Main {

namespace {

Service *g_instance = 0;

// The dispatch table wants a writable name.
wchar_t g_serviceName[] = L"vxclean01";

[[noreturn]] void RaiseDispatcher( unsigned long code, const char *function, unsigned int line, const char *call )
{
    ::LBreakIfDebuggerAttached();
    if ( code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT )
        LRaise::ThrowCode< Service::NotServiceException >( code, function, line, call );
    LRaise::ThrowCode< Service::Exception >( code, function, line, call );
}

} // namespace

int Service::Run()
{
    CreateInstance();
    try
    {
        SERVICE_TABLE_ENTRYW table[ 2 ];
        memset( table, 0, sizeof( table ) );
        table[ 0 ].lpServiceName = g_serviceName;
        table[ 0 ].lpServiceProc = ServiceMain;
        L_CHECK_BOOL( RaiseDispatcher, StartServiceCtrlDispatcherU( table ) );
    }
    catch ( ... )
    {
        DeleteInstance();
        throw;
    }
    DeleteInstance();
    return 0;
}

void Service::CreateInstance()
{
    L_ASSERT( g_instance == 0 );
    g_instance = new Service;
}

Service &Service::Instance()
{
    L_ASSERT( g_instance != 0 );
    return *g_instance;
}

void Service::DeleteInstance()
{
    L_ASSERT( g_instance != 0 );
    Service *instance = g_instance;
    g_instance = 0;
    delete instance;
}

void WINAPI Service::ServiceMain( DWORD, LPWSTR * )
{
    Instance().Main();
}

void WINAPI Service::ControlHandler( DWORD )
{
    Instance().Report();
}

Service::Service()
{
    ::InitializeCriticalSection( &m_section );
}

Service::~Service()
{
    ::DeleteCriticalSection( &m_section );
}

void Service::Report()
{
    ::EnterCriticalSection( &m_section );
    if ( m_statusHandle )
        ::SetServiceStatus( m_statusHandle, &m_status );
    ::LeaveCriticalSection( &m_section );
}

void Service::Report( DWORD state )
{
    ::EnterCriticalSection( &m_section );
    m_status.dwCurrentState = state;
    ::SetServiceStatus( m_statusHandle, &m_status );
    ::LeaveCriticalSection( &m_section );
}

void Service::Main()
{
    ::EnterCriticalSection( &m_section );
    memset( &m_status, 0, sizeof( m_status ) );
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_statusHandle = RegisterServiceCtrlHandlerU( DriverManagement::Gen4::WinNT::vxclean01::ServiceName, ControlHandler );
    if ( !m_statusHandle )
    {
        ::LeaveCriticalSection( &m_section );
        return;
    }
    Report( SERVICE_RUNNING );
    ::LeaveCriticalSection( &m_section );
    DoWork();
    Report( SERVICE_STOPPED );
}

void Service::DoWork()
{
    // Everything built here is released in reverse order, on the way out of
    // a failure too, so the lock is always left. A usage conflict (a driver
    // whose stop is left pending) and every other library exception end the
    // run: the removal waits for the next system start. The account only
    // watches the work and tells the event log what it did, once it is over.
    RunAccount account;
    try
    {
        LPtrRef< DriverManagement::Lock > lock( new DriverManagement::Lock );
        DriverManagement::Locker locker( lock );
        LCommon::System::Wow64FsRedirectionDisabler disabler;
        LPtrRef< DriverManagement::ProjectSpecific::vxclean01::Accumulation > accumulation(
            new DriverManagement::ProjectSpecific::vxclean01::Accumulation( account ) );
        accumulation->Purge( DriverManagement::WithActivation );
    }
    catch ( const LBaseException &exception )
    {
        account.EndedEarly( exception );
    }
    catch ( const std::bad_alloc & )
    {
        account.EndedOutOfMemory();
    }
    account.Write();
}

} // namespace Main
