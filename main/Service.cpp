#include "main/Service.h"

#include "drivermanagement/Lock.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "main/InstanceScope.h"
#include "main/RunAccount.h"
#include "system/Manager.h"

#include <new>
#include <string.h>

// A build for the tests names points of the service's run at which it
// watches or holds the threads (tests/serviceprobe); the program has none.
#ifdef VXCLEAN01_SERVICE_PROBES
#include "ServiceProbe.h"
#define VX_SERVICE_PROBE( point ) ::ServiceProbe::point()
#else
#define VX_SERVICE_PROBE( point ) static_cast< void >( 0 )
#endif

namespace Main {

namespace {

using DriverManagement::Gen4::WinNT::vxclean01::ServiceName;

Service *g_instance = 0;

// How often, and how far apart, the report of the stopped state is tried.
const unsigned int StoppedReportAttempts = 10;
const DWORD StoppedReportPause = 100;

// Holds the status section for a block.
class SectionHolder
{
public:
    explicit SectionHolder( CRITICAL_SECTION &section ) : m_section( section ) { ::EnterCriticalSection( &m_section ); }
    ~SectionHolder() { ::LeaveCriticalSection( &m_section ); }

private:
    SectionHolder( const SectionHolder & ) = delete;
    SectionHolder &operator=( const SectionHolder & ) = delete;

    CRITICAL_SECTION &m_section;
};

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
    VX_SERVICE_PROBE( RunStarting );
    InstanceScope< Service > instance;
    // The dispatch table wants a writable name.
    wchar_t name[ sizeof( ServiceName ) / sizeof( ServiceName[ 0 ] ) ];
    memcpy( name, ServiceName, sizeof( name ) );
    SERVICE_TABLE_ENTRYW table[ 2 ];
    memset( table, 0, sizeof( table ) );
    table[ 0 ].lpServiceName = name;
    table[ 0 ].lpServiceProc = ServiceMain;
    L_CHECK_BOOL( RaiseDispatcher, StartServiceCtrlDispatcherU( table ) );
    VX_SERVICE_PROBE( Dispatched );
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
    VX_SERVICE_PROBE( InstanceDeleted );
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
    SectionHolder hold( m_section );
    if ( m_statusHandle )
        ::SetServiceStatus( m_statusHandle, &m_status );
}

void Service::Report( DWORD state )
{
    SectionHolder hold( m_section );
    m_status.dwCurrentState = state;
    ::SetServiceStatus( m_statusHandle, &m_status );
}

void Service::ReportStopped()
{
    SERVICE_STATUS status;
    SERVICE_STATUS_HANDLE handle;
    {
        SectionHolder hold( m_section );
        m_status.dwCurrentState = SERVICE_STOPPED;
        status = m_status;
        handle = m_statusHandle;
    }
    // From here on the dispatcher may return on the main thread and delete
    // this object, or the system may end the process: only the copies on
    // this thread's stack are used. The dispatcher returns on this report
    // only: when the manager never takes it, the process ends here, its
    // work over and the lock given back, rather than staying for good.
    for ( unsigned int attempt = 1; !::SetServiceStatus( handle, &status ); ++attempt )
    {
        if ( attempt == StoppedReportAttempts )
            ::ExitProcess( ::GetLastError() );
        ::Sleep( StoppedReportPause );
    }
    VX_SERVICE_PROBE( StoppedReported );
}

void Service::Main()
{
    {
        SectionHolder hold( m_section );
        memset( &m_status, 0, sizeof( m_status ) );
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwCurrentState = SERVICE_START_PENDING;
        m_statusHandle = RegisterServiceCtrlHandlerU( ServiceName, ControlHandler );
        if ( !m_statusHandle )
            return;
        Report( SERVICE_RUNNING );
    }
    DoWork();
    ReportStopped();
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
        VX_SERVICE_PROBE( LockHeld );
        LCommon::System::Wow64FsRedirectionDisabler disabler;
        LPtrRef< DriverManagement::ProjectSpecific::vxclean01::Accumulation > accumulation(
            new DriverManagement::ProjectSpecific::vxclean01::Accumulation( account ) );
        // The account reads what waits for the restart once the purge is over
        // (ended early or not), while the lock is still held.
        try
        {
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
        account.ReadBack();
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
