// Service mode as the service control manager sees it: the built program is
// registered under a service name of this suite's own and started by the
// manager. In service mode it hands itself to the dispatcher, reports itself
// running, then stopped with exit code 0, and accepts no controls; in any
// other mode it never reaches the dispatcher and the start fails.
//
// The dispatcher and the control handler take any name in an own-process
// service, so the registration need not be called vxclean01.
#include "TestPaths.h"
#include "support/Assertions.h"
#include "support/ChildProcess.h"
#include "support/ServiceHandle.h"

#include "drivermanagement/Lock.h"
#include "foundation/UApi.h"
#include "main/Service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using VxTest::ServiceHandle;

const DWORD Deadline = 30000;

class MainServiceMode : public testing::Test
{
protected:
    MainServiceMode() : m_manager( OpenSCManagerU( 0, 0, SC_MANAGER_ALL_ACCESS ) ) {}

    void SetUp() override { ASSERT_TRUE( m_manager.Get() ) << ::GetLastError(); }
    void TearDown() override
    {
        for ( const std::wstring &name : m_names )
            Delete( name );
    }

    // Registers the program under name with the arguments after its quoted
    // path, removing what an earlier run may have left.
    std::unique_ptr< ServiceHandle > Register( const std::wstring &name, const std::wstring &arguments,
                                               const wchar_t *program = VX_PROGRAM_PATH )
    {
        Delete( name );
        m_names.push_back( name );
        const std::wstring path = std::wstring( L"\"" ) + program + L"\" " + arguments;
        return std::unique_ptr< ServiceHandle >( new ServiceHandle(
            CreateServiceU( m_manager.Get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(),
                            /*loadOrderGroup=*/0, /*tagId=*/0, /*dependencies=*/0, /*serviceStartName=*/0,
                            /*password=*/0 ) ) );
    }

    void Delete( const std::wstring &name )
    {
        ServiceHandle service( OpenServiceU( m_manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) );
        if ( service.Get() )
            ::DeleteService( service.Get() );
    }

    // Polls until the service reports the state; false when it has not in
    // time, or has stopped instead.
    static bool WaitForState( SC_HANDLE service, DWORD state, SERVICE_STATUS_PROCESS &status )
    {
        const DWORD start = ::GetTickCount();
        for ( ;; )
        {
            DWORD size = 0;
            if ( !::QueryServiceStatusEx( service, SC_STATUS_PROCESS_INFO, reinterpret_cast< BYTE * >( &status ),
                                          sizeof( status ), &size ) )
                return false;
            if ( status.dwCurrentState == state )
                return true;
            if ( status.dwCurrentState == SERVICE_STOPPED || ::GetTickCount() - start > Deadline )
                return false;
            ::Sleep( 20 );
        }
    }

    ServiceHandle m_manager;
    std::vector< std::wstring > m_names;
};

// The whole run as the manager and the process show it: held in the running
// state by the management lock of the test, the service reports nothing but
// the service type and the state, accepts no stop, and once the lock is free
// reports stopped and its process ends with 0. The build with the probe
// points (tests/serviceprobe) holds the service's thread after its stopped
// report until the main thread has deleted the service instance, and
// released memory cannot be touched there: a use of the instance after the
// report ends that process with 0xC0000005 instead.
TEST_F( MainServiceMode, ReportsRunningThenStoppedAndItsProcessEndsWithZero )
{
    const struct
    {
        const char *program;
        const wchar_t *path;
        const wchar_t *name;
    } programs[] = { { "the program", VX_PROGRAM_PATH, L"MainServiceModeRun" },
                     { "the build with probe points", VX_SERVICE_PROBE_PATH, L"MainServiceModeRunProbe" } };
    for ( const auto &p : programs )
    {
        SCOPED_TRACE( p.program );
        std::unique_ptr< ServiceHandle > service = Register( p.name, L"svc", p.path );
        ASSERT_TRUE( service->Get() ) << ::GetLastError();

        HANDLE process = 0;
        {
            LPtrRef< DriverManagement::Lock > lock( new DriverManagement::Lock );
            DriverManagement::Locker locker( lock );
            ASSERT_TRUE( StartServiceU( service->Get(), 0, 0 ) ) << ::GetLastError();
            SERVICE_STATUS_PROCESS running = {};
            ASSERT_TRUE( WaitForState( service->Get(), SERVICE_RUNNING, running ) ) << "state " << running.dwCurrentState;
            EXPECT_EQ( DWORD( SERVICE_WIN32_OWN_PROCESS ), running.dwServiceType );
            EXPECT_EQ( 0u, running.dwControlsAccepted );
            EXPECT_EQ( DWORD( NO_ERROR ), running.dwWin32ExitCode );
            EXPECT_EQ( 0u, running.dwServiceSpecificExitCode );
            EXPECT_EQ( 0u, running.dwCheckPoint );
            EXPECT_EQ( 0u, running.dwWaitHint );
            process = ::OpenProcess( SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, running.dwProcessId );
            EXPECT_TRUE( process ) << "process " << running.dwProcessId << ", error " << ::GetLastError();

            // No control is accepted: the manager refuses the stop itself,
            // on Wine as on Windows.
            SERVICE_STATUS stop = {};
            EXPECT_FALSE( ::ControlService( service->Get(), SERVICE_CONTROL_STOP, &stop ) );
            EXPECT_EQ( DWORD( ERROR_INVALID_SERVICE_CONTROL ), ::GetLastError() );
            SERVICE_STATUS after = {};
            ASSERT_TRUE( ::QueryServiceStatus( service->Get(), &after ) ) << ::GetLastError();
            EXPECT_EQ( DWORD( SERVICE_RUNNING ), after.dwCurrentState );
        }

        SERVICE_STATUS_PROCESS status = {};
        EXPECT_TRUE( WaitForState( service->Get(), SERVICE_STOPPED, status ) ) << "state " << status.dwCurrentState;
        EXPECT_EQ( DWORD( NO_ERROR ), status.dwWin32ExitCode );
        EXPECT_EQ( 0u, status.dwServiceSpecificExitCode );
        EXPECT_EQ( 0u, status.dwCheckPoint );
        EXPECT_EQ( 0u, status.dwWaitHint );
        if ( process )
        {
            EXPECT_EQ( WAIT_OBJECT_0, ::WaitForSingleObject( process, Deadline ) );
            DWORD exitCode = STILL_ACTIVE;
            EXPECT_TRUE( ::GetExitCodeProcess( process, &exitCode ) ) << ::GetLastError();
            EXPECT_EQ( 0u, exitCode ) << std::hex << "0x" << exitCode;
            ::CloseHandle( process );
        }
    }
}

// A run that the language ends while it holds the management lock (each
// way that calls std::terminate, and abort(), in the build with probe
// points) ends with 0xFFFFFFFF and gives the lock back first: the event,
// kept alive here by a handle of the test's own, is signalled once the
// process has ended.
TEST_F( MainServiceMode, ARunThatGivesUpHoldingTheLockGivesItBack )
{
    const wchar_t *const ways[] = { L"give-up-thread", L"give-up-noexcept", L"give-up-unwinding", L"give-up-abort" };
    unsigned int index = 0;
    for ( const wchar_t *way : ways )
    {
        SCOPED_TRACE( testing::Message() << "svc " << way );
        std::unique_ptr< ServiceHandle > service = Register( L"MainServiceModeGiveUp" + std::to_wstring( index++ ),
                                                             std::wstring( L"svc " ) + way, VX_SERVICE_PROBE_PATH );
        ASSERT_TRUE( service->Get() ) << ::GetLastError();

        // The test's lock holds the run in the running state until its
        // process is known.
        const LPtrRef< DriverManagement::Lock > lock( new DriverManagement::Lock );
        HANDLE event = ::OpenEventW( SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
                                     L"Global\\Corvane Drivers Management Lock" );
        ASSERT_TRUE( event ) << ::GetLastError();
        HANDLE process = 0;
        {
            DriverManagement::Locker locker( lock );
            ASSERT_TRUE( StartServiceU( service->Get(), 0, 0 ) ) << ::GetLastError();
            SERVICE_STATUS_PROCESS running = {};
            ASSERT_TRUE( WaitForState( service->Get(), SERVICE_RUNNING, running ) ) << "state " << running.dwCurrentState;
            process = ::OpenProcess( SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, running.dwProcessId );
            ASSERT_TRUE( process ) << "process " << running.dwProcessId << ", error " << ::GetLastError();
        }
        EXPECT_EQ( WAIT_OBJECT_0, ::WaitForSingleObject( process, Deadline ) );
        DWORD exitCode = STILL_ACTIVE;
        EXPECT_TRUE( ::GetExitCodeProcess( process, &exitCode ) ) << ::GetLastError();
        EXPECT_EQ( 0xFFFFFFFFu, exitCode ) << std::hex << "0x" << exitCode;
        ::CloseHandle( process );

        // Free, and taken here by this wait: freed again for the next case.
        EXPECT_EQ( WAIT_OBJECT_0, ::WaitForSingleObject( event, 0 ) );
        ::SetEvent( event );
        ::CloseHandle( event );
        // The state is not asked: Wine's manager still shows the service
        // running once its process has ended without a stopped report
        // (Windows shows it stopped, with error 1067).
    }
}

TEST_F( MainServiceMode, SvcRunsTheServiceWhateverFollows )
{
    const wchar_t *const arguments[] = { L"svc", L"SVC", L"Svc", L"svc extra", L"svc can-remove-now", L"\tsvc  " };
    unsigned int index = 0;
    for ( const wchar_t *a : arguments )
    {
        const std::wstring name = L"MainServiceMode" + std::to_wstring( index++ );
        SCOPED_TRACE( testing::Message() << "arguments [" << a << "]" );
        std::unique_ptr< ServiceHandle > service = Register( name, a );
        ASSERT_TRUE( service->Get() ) << ::GetLastError();

        EXPECT_TRUE( StartServiceU( service->Get(), 0, 0 ) ) << ::GetLastError();
        SERVICE_STATUS_PROCESS status = {};
        EXPECT_TRUE( WaitForState( service->Get(), SERVICE_STOPPED, status ) ) << "state " << status.dwCurrentState;
        EXPECT_EQ( DWORD( SERVICE_STOPPED ), status.dwCurrentState );
        EXPECT_EQ( DWORD( SERVICE_WIN32_OWN_PROCESS ), status.dwServiceType );
        EXPECT_EQ( 0u, status.dwControlsAccepted );
        EXPECT_EQ( DWORD( NO_ERROR ), status.dwWin32ExitCode );
        EXPECT_EQ( 0u, status.dwServiceSpecificExitCode );
    }
}

TEST_F( MainServiceMode, OtherModesNeverReachTheDispatcher )
{
    // Query mode only: information mode would show its box inside the
    // service process.
    const wchar_t *const arguments[] = { L"can-remove-now", L"Can-Remove-Now" };
    unsigned int index = 0;
    for ( const wchar_t *a : arguments )
    {
        const std::wstring name = L"MainServiceModeOther" + std::to_wstring( index++ );
        SCOPED_TRACE( testing::Message() << "arguments [" << a << "]" );
        std::unique_ptr< ServiceHandle > service = Register( name, a );
        ASSERT_TRUE( service->Get() ) << ::GetLastError();

        // The process ends without connecting to the manager; Wine fails the
        // start at once with 1053. (Windows: 1053 too, once its start timeout,
        // 30 s by default, has run out.)
        EXPECT_FALSE( StartServiceU( service->Get(), 0, 0 ) );
        EXPECT_EQ( DWORD( ERROR_SERVICE_REQUEST_TIMEOUT ), ::GetLastError() );
        SERVICE_STATUS_PROCESS status = {};
        EXPECT_TRUE( WaitForState( service->Get(), SERVICE_STOPPED, status ) ) << "state " << status.dwCurrentState;
    }
}

// A dispatcher failure other than 120 and 1063 is no sign of a start by
// hand: the run fails with Main::Service::Exception and the program with
// 0xFFFFFFFF. A second call of the dispatcher in a process fails with 1056;
// Windows documents that for a process that has called it before, and Wine
// answers it also after a first call that failed with 1063, as here.
TEST( MainServiceDispatcher, AFailureOtherThanNotAServiceEndsTheRun )
{
    const std::wstring image = VxTest::OwnImage();
    EXPECT_EQ( VxTest::ChildSucceeded,
               VxTest::RunProgram( image, VxTest::ChildCommandLine(
                                              image, "MainServiceDispatcherChild.DISABLED_CallsTheDispatcherTwice", L"" ) ) );

    // The build with probe points calls the dispatcher once itself first
    // when "dispatched-before" follows "svc"; started by hand. Without it the
    // program shows its information box, which returns at once here without
    // a display (on Windows it would wait for a person).
    const struct
    {
        const wchar_t *arguments;
        DWORD exitCode;
    } cases[] = { { L"svc", 1 }, { L"svc dispatched-before", 0xFFFFFFFFu } };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "arguments [" << c.arguments << "]" );
        EXPECT_EQ( c.exitCode, VxTest::RunProgram( VX_SERVICE_PROBE_PATH, std::wstring( L"\"" ) +
                                                                              VX_SERVICE_PROBE_PATH + L"\" " +
                                                                              c.arguments ) );
    }
}

TEST( MainServiceDispatcherChild, DISABLED_CallsTheDispatcherTwice )
{
    EXPECT_TRUE( VxTest::RaisesWindowsError< Main::Service::NotServiceException >(
        [] { Main::Service::Run(); }, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< Main::Service::Exception >( [] { Main::Service::Run(); },
                                                                          ERROR_SERVICE_ALREADY_RUNNING ) );
    VxTest::FinishChild();
}

} // namespace
