// The stop behaviours of the stand-in kernel driver (tests/standins/driver),
// as Wine's service control manager reports them: the tests of drivers rely
// on these answers. Raw service calls only. A driver without an unload
// routine (NoUnload) stays loaded until the server ends, even when its host
// process is killed, so a prefix shared by parallel runs cannot have one; it
// is not loaded here.
#include "LifeTimeTestSupport.h"

#include "support/ServiceHandle.h"
#include "support/StandInDriver.h"

#include <gtest/gtest.h>

#include <string>

using namespace LifeTimeTests;

namespace {

const wchar_t DeviceName[] = L"DeviceLifeTimeTest";

// The driver's service, opened for all access.
class Service
{
public:
    explicit Service( const std::wstring &name )
        : m_manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) ),
          m_service( m_manager.Get() ? ::OpenServiceW( m_manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) : 0 )
    {
        EXPECT_NE( nullptr, m_service.Get() ) << ::GetLastError();
    }

    // ControlService(STOP): its answer, the error and the state it reports.
    BOOL Stop( DWORD &error, DWORD &state )
    {
        SERVICE_STATUS status = {};
        ::SetLastError( 0 );
        const BOOL done = ::ControlService( m_service.Get(), SERVICE_CONTROL_STOP, &status );
        error = done ? 0 : ::GetLastError();
        state = status.dwCurrentState;
        return done;
    }
    DWORD State()
    {
        SERVICE_STATUS status = {};
        ::QueryServiceStatus( m_service.Get(), &status );
        return status.dwCurrentState;
    }
    // Polls until the state is reached; answers the milliseconds it took, or
    // -1 when it was not reached in time.
    long WaitFor( DWORD state, DWORD milliseconds )
    {
        const DWORD start = ::GetTickCount();
        while ( State() != state )
        {
            if ( ::GetTickCount() - start > milliseconds )
                return -1;
            ::Sleep( 50 );
        }
        return static_cast< long >( ::GetTickCount() - start );
    }

private:
    VxTest::ServiceHandle m_manager;
    VxTest::ServiceHandle m_service;
};

} // namespace

TEST( StandInDriverTest, StopsAtOnceByDefault )
{
    StandIn::Driver driver( OwnName( L"VxLifeTime_StandIn_" ), DeviceName );
    driver.Start();
    Service service( driver.GetService() );
    DWORD error = 0, state = 0;
    EXPECT_TRUE( service.Stop( error, state ) );
    EXPECT_EQ( static_cast< DWORD >( SERVICE_STOPPED ), state );
    const HANDLE device = ::CreateFileW( driver.GetUsageDevicePath().c_str(), GENERIC_READ, 7, 0, OPEN_EXISTING, 0, 0 );
    EXPECT_EQ( INVALID_HANDLE_VALUE, device );
    EXPECT_EQ( static_cast< DWORD >( ERROR_FILE_NOT_FOUND ), ::GetLastError() );
}

TEST( StandInDriverTest, SlowUnloadLeavesTheStopPending )
{
    StandIn::Driver driver( OwnName( L"VxLifeTime_StandIn_" ), DeviceName );
    driver.SetNumber( L"UnloadDelay", 12000 );
    driver.Start();
    Service service( driver.GetService() );
    DWORD error = 0, state = 0;
    // The manager waits 10 s for the unload, then answers.
    EXPECT_FALSE( service.Stop( error, state ) );
    EXPECT_EQ( static_cast< DWORD >( ERROR_SERVICE_REQUEST_TIMEOUT ), error );
    EXPECT_EQ( static_cast< DWORD >( SERVICE_STOP_PENDING ), state );
    EXPECT_FALSE( service.Stop( error, state ) );
    EXPECT_EQ( static_cast< DWORD >( ERROR_SERVICE_CANNOT_ACCEPT_CTRL ), error );
    EXPECT_EQ( static_cast< DWORD >( SERVICE_STOP_PENDING ), state );
    // The unload ends by itself.
    EXPECT_LE( 0, service.WaitFor( SERVICE_STOPPED, 10000 ) );
}

