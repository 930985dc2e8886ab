// The start and stop of drivers and services through Wine's service control
// manager: BaseLegacyDriver::Start and Stop against the stand-in kernel
// driver (tests/standins/driver), and both classes against the stand-in
// service (tests/standins/service). The service produces what a driver
// cannot on Wine: a stop refused with 1052, as Windows refuses a driver
// without an unload routine (Wine answers such a driver's first stop with
// success and state 4 and later ones with 1061, and it cannot be loaded in
// a prefix shared by parallel runs), and a stop left pending (Wine fails the
// stop of a driver whose unload outlasts the manager's 10 s wait with 1053).
// Each test has services of its own names; their states are read with raw
// calls.
#include "LifeTimeTestSupport.h"
#include "ScriptedDriver.h"

#include "drivermanagement/NullPeModuleContainer.h"
#include "support/StandInDriver.h"
#include "support/StandInService.h"
#include "system/ServiceControlService.h"

#include <gtest/gtest.h>

namespace DriverManagementTest {
namespace {

using namespace DriverManagement;
using LCommon::System::ServiceControl::Service;
using LifeTimeTests::Narrow;
using LifeTimeTests::Raises;

// A driver whose Start and Stop are BaseLegacyDriver's, under a service
// name; its parts and lifetime take no part.
class NamedDriver : public BaseLegacyDriver
{
public:
    NamedDriver( const std::wstring &name, Journal *journal )
        : BaseLegacyDriver( LifeTimeTests::U( name ), ScriptedLifeTime::Create( journal ),
                            ScriptedObject::Create( "m", journal ), ScriptedObject::Create( "r", journal ) )
    {
    }
    unsigned int IsActive() override { return 0; }
};

// A service whose Start and Stop are BaseService's.
class NamedService : public BaseService
{
public:
    explicit NamedService( const std::wstring &name )
        : BaseService( LifeTimeTests::U( name ),
                       LPtrRef< BasePeModule >( new BasePeModule( L"C:\\DmControl\\missing.exe",
                                                                  NullPeModuleContainer::Create() ) ),
                       LPtrRef< BaseServiceRegistration >( new BaseServiceRegistration(
                           LifeTimeTests::U( name ), L"", L"", Service::Type::OwnProcess, Service::StartType::OnDemand,
                           Service::ErrorControlType::Normal, L"missing.exe", L"", LUnicodeStringArray(), L"", L"" ) ) )
    {
    }
    unsigned int IsActive() override { return 0; }
};

class DriverServiceControlTest : public testing::Test
{
protected:
    // A service name of the test's own.
    static std::wstring Name( const wchar_t *suffix = L"" ) { return L"DmControl_" + LifeTimeTests::TestName() + suffix; }

    LPtrRef< NamedDriver > Driver( const std::wstring &name )
    {
        return LPtrRef< NamedDriver >( new NamedDriver( name, &journal ) );
    }
    static LPtrRef< NamedService > ServiceObject( const std::wstring &name )
    {
        return LPtrRef< NamedService >( new NamedService( name ) );
    }
    static DWORD State( const std::wstring &name ) { return StandIn::Service::GetState( name ); }
    static bool DeviceOpens( const std::wstring &device )
    {
        const HANDLE handle = ::CreateFileW( device.c_str(), GENERIC_READ, 7, 0, OPEN_EXISTING, 0, 0 );
        if ( handle == INVALID_HANDLE_VALUE )
            return false;
        ::CloseHandle( handle );
        return true;
    }

    Journal journal;
};

TEST_F( DriverServiceControlTest, LegacyDriverStartsAndStopsTheStandInDriver )
{
    StandIn::Driver standIn( Name(), L"DeviceLifeTimeTest" );
    LPtrRef< NamedDriver > driver = Driver( standIn.GetService() );
    ASSERT_EQ( DWORD( SERVICE_STOPPED ), State( standIn.GetService() ) );

    EXPECT_EQ( 1u, driver->Start() );
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), State( standIn.GetService() ) );
    EXPECT_TRUE( DeviceOpens( standIn.GetUsageDevicePath() ) );
    // Already running: the start is no failure.
    EXPECT_EQ( 1u, driver->Start() );
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), State( standIn.GetService() ) );

    // The driver unloads within the manager's own wait: stopped at once.
    EXPECT_EQ( 1u, driver->Stop() );
    EXPECT_EQ( DWORD( SERVICE_STOPPED ), State( standIn.GetService() ) );
    EXPECT_FALSE( DeviceOpens( standIn.GetUsageDevicePath() ) );
    // Not running: stopped as far as the caller is concerned.
    EXPECT_EQ( 1u, driver->Stop() );
    EXPECT_EQ( DWORD( SERVICE_STOPPED ), State( standIn.GetService() ) );
    // The driver's parts and lifetime were never asked.
    EXPECT_EQ( Journal(), journal );
}

TEST_F( DriverServiceControlTest, ServiceStartsAndStopsTheStandInService )
{
    StandIn::Service standIn( Name(), L"stop" );
    LPtrRef< NamedService > service = ServiceObject( standIn.GetName() );

    service->Start();
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), standIn.GetState() );
    service->Start();
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), standIn.GetState() );
    service->Stop();
    EXPECT_EQ( DWORD( SERVICE_STOPPED ), standIn.GetState() );
    service->Stop();
    EXPECT_EQ( DWORD( SERVICE_STOPPED ), standIn.GetState() );
}

TEST_F( DriverServiceControlTest, ARefusedStopIsAnAnswerForTheDriverAndAFailureForTheService )
{
    // The stand-in accepts no controls, as a driver that cannot be unloaded.
    StandIn::Service standIn( Name(), L"nocontrols" );
    standIn.Start();
    EXPECT_EQ( 0u, Driver( standIn.GetName() )->Stop() );
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), standIn.GetState() );
    EXPECT_TRUE( VxTest::RaisesWindowsError< Service::InvalidControlException >(
        [&] { ServiceObject( standIn.GetName() )->Stop(); }, ERROR_INVALID_SERVICE_CONTROL ) );
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), standIn.GetState() );
}

TEST_F( DriverServiceControlTest, AStopLeftPendingIsAUsageConflict )
{
    const struct
    {
        const char *name;
        const wchar_t *suffix;
        bool driver;
    } cases[] = { { "legacy driver", L"_Driver", true }, { "service", L"_Service", false } };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        StandIn::Service standIn( Name( c.suffix ), L"pending" );
        standIn.Start();
        if ( c.driver )
            EXPECT_TRUE( Raises< BaseObject::UsageConflictException >( [&] { Driver( standIn.GetName() )->Stop(); } ) );
        else
            EXPECT_TRUE( Raises< BaseObject::UsageConflictException >( [&] { ServiceObject( standIn.GetName() )->Stop(); } ) );
        // The control reached the service, which now waits to stop.
        EXPECT_EQ( DWORD( SERVICE_STOP_PENDING ), standIn.GetState() );
    }
}

TEST_F( DriverServiceControlTest, AMissingServicePassesTheManagersFailure )
{
    const std::wstring name = Name();
    ASSERT_EQ( 0u, State( name ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< Service::NotFoundException >( [&] { Driver( name )->Start(); },
                                                                            ERROR_SERVICE_DOES_NOT_EXIST ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< Service::NotFoundException >( [&] { Driver( name )->Stop(); },
                                                                            ERROR_SERVICE_DOES_NOT_EXIST ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< Service::NotFoundException >( [&] { ServiceObject( name )->Start(); },
                                                                            ERROR_SERVICE_DOES_NOT_EXIST ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< Service::NotFoundException >( [&] { ServiceObject( name )->Stop(); },
                                                                            ERROR_SERVICE_DOES_NOT_EXIST ) );
}

} // namespace
} // namespace DriverManagementTest
