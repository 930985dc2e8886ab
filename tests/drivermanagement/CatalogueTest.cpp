// The driver catalogue: the five drivers' constants, what their factories
// build, and how their managers behave on a machine that holds them. The
// drivers are handled under their real names (MachineStateSupport.h); where
// a driver must run, the stand-in kernel driver (tests/standins/driver) is
// loaded under the driver's name and serves its devices, and where the
// service control manager must be seen to be asked, the stand-in service
// (tests/standins/service) takes the driver's name.
#include "MachineStateSupport.h"
#include "ModuleTestSupport.h"
#include "RegistrationTestSupport.h"

#include "drivermanagement/gen4/vxaid02sys/vxaid02sys.h"
#include "drivermanagement/gen4/vxenv01sys/vxenv01sys.h"
#include "drivermanagement/gen4/vxlnk03sys/vxlnk03sys.h"
#include "drivermanagement/gen4/vxlnk04/vxlnk04.h"
#include "drivermanagement/gen4/vxvol02sys/vxvol02sys.h"
#include "support/StandInDriver.h"
#include "system/File.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace DriverManagement;
using namespace DriverManagement::Gen4;
using LCommon::System::File;
using LifeTimeTests::Narrow;
using LifeTimeTests::Raises;
namespace Registry = LifeTimeTests::Registry;

// The classes of one driver's namespace, built with its table and made
// through a common type.
template < const DriverTable &Table, class Manager, class Module, class Registration, class LogSource >
struct Kinds
{
    static LPtrRef< BaseLegacyDriver > ManagerWith( LPtrRef< BaseLifeTime > lifeTime,
                                                   LPtrRef< BasePeModuleContainer > container )
    {
        return LPtrRef< BaseLegacyDriver >( new Manager( Table, lifeTime, container ) );
    }
    static LPtrRef< BaseObject > ModuleWith( LPtrRef< BasePeModuleContainer > container, unsigned int checkSignature )
    {
        return LPtrRef< BaseObject >( new Module( Table, container, checkSignature ) );
    }
    static LPtrRef< BaseObject > NewRegistration() { return LPtrRef< BaseObject >( new Registration( Table ) ); }
    static LPtrRef< BaseObject > NewLogSource() { return LPtrRef< BaseObject >( new LogSource( Table ) ); }
};

// One driver as the catalogue must have it.
struct CatalogueDriver
{
    const wchar_t *service;
    const wchar_t *file;
    const wchar_t *displayName;
    const wchar_t *group;
    const wchar_t *imagePath;
    const wchar_t *eventMessageFile;
    const wchar_t *statusDevice;
    const wchar_t *usageDevice;
    unsigned int versionCode;
    bool opensStatusDevice;
    bool busyMeansUsageConflict;
    bool mayStart;
    bool mayStop;
    bool checksSignature;

    const DriverTable &table;
    LPtrRef< BaseLegacyDriver > ( *makeManager )();
    LPtrRef< BaseLifeTime > ( *makeLifeTime )();
    LPtrRef< BaseLegacyDriver > ( *managerWith )( LPtrRef< BaseLifeTime >, LPtrRef< BasePeModuleContainer > );
    LPtrRef< BaseObject > ( *moduleWith )( LPtrRef< BasePeModuleContainer >, unsigned int );
    LPtrRef< BaseObject > ( *newRegistration )();
    LPtrRef< BaseObject > ( *newLogSource )();
};

typedef Kinds< vxlnk03sys::Table, vxlnk03sys::Manager, vxlnk03sys::Module, vxlnk03sys::Registration,
               vxlnk03sys::LogSource >
    Lnk03;
typedef Kinds< WinNT::vxlnk04::Table, WinNT::vxlnk04::Manager, WinNT::vxlnk04::Module, WinNT::vxlnk04::Registration,
               WinNT::vxlnk04::LogSource >
    Lnk04;
typedef Kinds< vxvol02sys::Table, vxvol02sys::Manager, vxvol02sys::Module, vxvol02sys::Registration,
               vxvol02sys::LogSource >
    Vol02;
typedef Kinds< vxaid02sys::Table, vxaid02sys::Manager, vxaid02sys::Module, vxaid02sys::Registration,
               vxaid02sys::LogSource >
    Aid02;
typedef Kinds< vxenv01sys::Table, vxenv01sys::Manager, vxenv01sys::Module, vxenv01sys::Registration,
               vxenv01sys::LogSource >
    Env01;

const CatalogueDriver Drivers[] = {
    { L"vxlnk03", L"vxlnk03.sys", L"Corvane Protection Synchronization Driver (version 3.x)", L"System Bus Extender",
      L"system32\\drivers\\vxlnk03.sys", L"%SystemRoot%\\system32\\drivers\\vxlnk03.sys", L"\\\\.\\vxlnk03",
      L"\\\\.\\vxlnk03i", 0x92012400, false, false, false, false, true, vxlnk03sys::Table,
      []() -> LPtrRef< BaseLegacyDriver > { return vxlnk03sys::MakeManager(); },
      []() -> LPtrRef< BaseLifeTime > { return vxlnk03sys::MakeLifeTime(); }, Lnk03::ManagerWith, Lnk03::ModuleWith,
      Lnk03::NewRegistration, Lnk03::NewLogSource },
    { L"vxlnk04", L"vxlnk04.sys", L"Corvane Protection Synchronization Driver (version 4.x)", L"Boot Bus Extender",
      L"system32\\drivers\\vxlnk04.sys", L"%SystemRoot%\\system32\\drivers\\vxlnk04.sys", L"\\\\.\\vxlnk04",
      L"\\\\.\\vxlnk04i", 0x92012400, true, false, false, false, true, WinNT::vxlnk04::Table,
      []() -> LPtrRef< BaseLegacyDriver > { return WinNT::vxlnk04::MakeManager(); },
      []() -> LPtrRef< BaseLifeTime > { return WinNT::vxlnk04::MakeLifeTime(); }, Lnk04::ManagerWith,
      Lnk04::ModuleWith, Lnk04::NewRegistration, Lnk04::NewLogSource },
    { L"vxvol02", L"vxvol02.sys", L"Corvane Protection VFS Driver (version 2.x)", L"",
      L"system32\\drivers\\vxvol02.sys", L"%SystemRoot%\\system32\\drivers\\vxvol02.sys", L"\\\\.\\vxvol02",
      L"\\\\.\\vxvol02i", 0x89082400, false, false, true, false, false, vxvol02sys::Table,
      []() -> LPtrRef< BaseLegacyDriver > { return vxvol02sys::MakeManager(); },
      []() -> LPtrRef< BaseLifeTime > { return vxvol02sys::MakeLifeTime(); }, Vol02::ManagerWith, Vol02::ModuleWith,
      Vol02::NewRegistration, Vol02::NewLogSource },
    { L"vxaid02", L"vxaid02.sys", L"Corvane Protection Helper Driver (version 2.x)", L"",
      L"system32\\drivers\\vxaid02.sys", L"%SystemRoot%\\system32\\drivers\\vxaid02.sys", L"\\\\.\\vxaid02",
      L"\\\\.\\vxaid02i", 0x90012400, false, false, true, false, false, vxaid02sys::Table,
      []() -> LPtrRef< BaseLegacyDriver > { return vxaid02sys::MakeManager(); },
      []() -> LPtrRef< BaseLifeTime > { return vxaid02sys::MakeLifeTime(); }, Aid02::ManagerWith, Aid02::ModuleWith,
      Aid02::NewRegistration, Aid02::NewLogSource },
    { L"vxenv01", L"vxenv01.sys", L"Corvane Protection Environment Driver (version 1.x)", L"",
      L"system32\\drivers\\vxenv01.sys", L"%SystemRoot%\\system32\\drivers\\vxenv01.sys", L"\\\\.\\vxenv01",
      L"\\\\.\\vxenv01i", 0x91012400, true, true, true, true, false, vxenv01sys::Table,
      []() -> LPtrRef< BaseLegacyDriver > { return vxenv01sys::MakeManager(); },
      []() -> LPtrRef< BaseLifeTime > { return vxenv01sys::MakeLifeTime(); }, Env01::ManagerWith, Env01::ModuleWith,
      Env01::NewRegistration, Env01::NewLogSource },
};

const CatalogueDriver &Second = Drivers[ 1 ];
const CatalogueDriver &Fifth = Drivers[ 4 ];

std::wstring Text( const wchar_t *text )
{
    return text ? text : L"(null)";
}

// A container that accepts any build type, version, processor and system.
LPtrRef< BasePeModuleContainer > AcceptingContainer()
{
    return ModuleTests::Container::Create( ModuleTests::Attributes() );
}

// ---------------------------------------------------------------------------

TEST( CatalogueTableTest, TheFiveTablesHoldTheirDriversConstants )
{
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        const DriverTable &t = d.table;
        EXPECT_EQ( Text( d.service ), Text( t.serviceName ) );
        EXPECT_EQ( Text( d.file ), Text( t.fileName ) );
        EXPECT_EQ( Text( d.displayName ), Text( t.displayName ) );
        EXPECT_EQ( Text( d.group ), Text( t.loadOrderGroup ) );
        EXPECT_EQ( Text( d.imagePath ), Text( t.imagePath ) );
        EXPECT_EQ( Text( d.eventMessageFile ), Text( t.eventMessageFile ) );
        EXPECT_EQ( Text( d.statusDevice ), Text( t.statusDevice ) );
        EXPECT_EQ( Text( d.usageDevice ), Text( t.usageDevice ) );
        EXPECT_EQ( d.versionCode, t.versionQueryCode );
        EXPECT_EQ( d.opensStatusDevice, t.opensStatusDevice );
        EXPECT_EQ( d.busyMeansUsageConflict, t.busyMeansUsageConflict );
        EXPECT_EQ( d.mayStart, t.mayStart );
        EXPECT_EQ( d.mayStop, t.mayStop );
        EXPECT_EQ( d.checksSignature, t.hasSignatureSwitch );
        // Only the drivers that open their status device have Open.
        LPtrRef< BaseLegacyDriver > manager = d.makeManager();
        EXPECT_EQ( d.opensStatusDevice, dynamic_cast< BaseOpenable * >( manager.Get() ) != nullptr );
    }
}

TEST( CatalogueTableTest, RegistrationsAndLogSourcesCarryTheConstants )
{
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        const std::wstring name = d.service;
        MachineState::Pieces pieces;
        pieces.Owns( name, L"System" );
        ASSERT_FALSE( MachineState::HasService( name ) );

        LPtrRef< BaseObject > registration = d.newRegistration();
        LPtrRef< BaseObject > logSource = d.newLogSource();
        EXPECT_EQ( InstallResult::Installed, registration->Install( 0 ) );
        EXPECT_EQ( InstallResult::Installed, logSource->Install( 0 ) );

        // A kernel driver started at boot, normal error control, no
        // description, no dependencies.
        EXPECT_EQ( DWORD( SERVICE_KERNEL_DRIVER ), RegistrationTest::ReadNumber( name, L"Type" ) );
        EXPECT_EQ( DWORD( SERVICE_BOOT_START ), RegistrationTest::ReadNumber( name, L"Start" ) );
        EXPECT_EQ( DWORD( SERVICE_ERROR_NORMAL ), RegistrationTest::ReadNumber( name, L"ErrorControl" ) );
        EXPECT_EQ( Text( d.imagePath ), RegistrationTest::ReadText( name, L"ImagePath" ) );
        EXPECT_EQ( Text( d.displayName ), RegistrationTest::ReadText( name, L"DisplayName" ) );
        // An empty group is not given to the manager.
        EXPECT_EQ( *d.group ? Text( d.group ) : L"<none>", RegistrationTest::ReadText( name, L"Group" ) );
        EXPECT_EQ( L"<none>", RegistrationTest::Description( name ) );
        EXPECT_EQ( L"<none>", RegistrationTest::ReadText( name, L"DependOnService" ) );

        // The driver's source in "System", the driver file its message file.
        const std::wstring source = MachineState::SourceKey( L"System", name );
        MachineState::ExpectSource( L"System", name, d.eventMessageFile, L"Application" );

        EXPECT_EQ( 1u, registration->IsInstalledUpToDate() );
        EXPECT_EQ( 1u, logSource->IsInstalledUpToDate() );
        EXPECT_EQ( RemoveResult::Removed, logSource->Remove( 0 ) );
        EXPECT_EQ( RemoveResult::Removed, registration->Remove( 0 ) );
        EXPECT_FALSE( MachineState::HasService( name ) );
        EXPECT_FALSE( Registry::HasKey( source ) );
    }
}

TEST( CatalogueTableTest, LifetimesReadTheirDriversRecordsAndRecordNoUserOfTheirOwn )
{
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        MachineState::Pieces pieces;
        pieces.DriverEntry( d.service );
        LPtrRef< BaseLifeTime > lifeTime = d.makeLifeTime();
        // A service key without records: needed until "Auto" says otherwise.
        EXPECT_EQ( 0u, lifeTime->IsExpired() );
        pieces.StillUsed( d.service );
        EXPECT_EQ( 0u, lifeTime->IsExpired() );
        EXPECT_EQ( 0u, lifeTime->Purge() );
        // The application's record has expired: Purge deletes it.
        const std::wstring record = MachineState::ServiceKey( d.service ) + L"\\LifeTime\\Application";
        Registry::SetTime( record, L"Time", LifeTimeTests::Now() - LifeTimeTests::ThirtyDays - 10000000 );
        EXPECT_EQ( 0u, lifeTime->IsExpired() );
        EXPECT_EQ( 1u, lifeTime->Purge() );
        EXPECT_FALSE( Registry::HasKey( record ) );
        EXPECT_EQ( 1u, lifeTime->IsExpired() );
        // No user of its own to look for or to record.
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { lifeTime->IsAttached(); }, "m_unique.Length() != 0" ) );
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { lifeTime->Attach( 1 ); }, "m_unique.Length() != 0" ) );
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { lifeTime->Detach(); }, "m_unique.Length() != 0" ) );
    }
}

TEST( CatalogueTableTest, ManagersOfTheFactoriesHaveNoModuleAttributes )
{
    // The factories' empty container cannot tell the version a running
    // driver must have.
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        LPtrRef< BaseLegacyDriver > manager = d.makeManager();
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { manager->IsActiveUpToDate(); }, "Unreachable point" ) );
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { manager->Install( 0 ); }, "Unreachable point" ) );
    }
}

// ---------------------------------------------------------------------------
// Purge on a machine that holds the drivers.

class CataloguePurgeTest : public testing::Test
{
protected:
    MachineState::LegacyDriverClass legacyDriverClass;
    MachineState::Pieces pieces;
};

TEST_F( CataloguePurgeTest, PurgeZeroRemovesExactlyTheDriversPieces )
{
    for ( const CatalogueDriver &d : Drivers )
    {
        pieces.Driver( d.service );
        // The same source name in another log is none of the driver's.
        pieces.Source( L"Application", d.service, L"%SystemRoot%\\system32\\drivers\\" + std::wstring( d.file ) );
    }
    for ( size_t i = 0; i < 5; ++i )
    {
        SCOPED_TRACE( Narrow( Drivers[ i ].service ) );
        EXPECT_EQ( PurgeResult::Uninstalled, Drivers[ i ].makeManager()->Purge( 0 ) );
        for ( size_t j = 0; j < 5; ++j )
        {
            SCOPED_TRACE( Narrow( Drivers[ j ].service ) );
            const std::wstring name = Drivers[ j ].service;
            const bool left = j > i;
            EXPECT_EQ( left, MachineState::HasService( name ) );
            EXPECT_EQ( left, Registry::HasKey( MachineState::ServiceKey( name ) ) );
            EXPECT_EQ( left, Registry::HasKey( MachineState::SourceKey( L"System", name ) ) );
            EXPECT_EQ( left ? 1u : 0u, MachineState::NodesOf( name ) );
            EXPECT_EQ( left, MachineState::HasFile( MachineState::DriverFile( name ) ) );
            EXPECT_TRUE( Registry::HasKey( MachineState::SourceKey( L"Application", name ) ) );
        }
    }
    // Every file went at once, and nothing is left to purge.
    for ( const CatalogueDriver &d : Drivers )
    {
        EXPECT_EQ( "(none)", Narrow( FileTests::PendingTarget( L"\\??\\" + MachineState::DriverFile( d.service ) ) ) );
        EXPECT_EQ( PurgeResult::NotInstalled, d.makeManager()->Purge( 0 ) );
    }
}

TEST_F( CataloguePurgeTest, PurgeOfALoadedDriverStopsItWhereAllowed )
{
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        const std::wstring name = d.service;
        const std::wstring file = MachineState::DriverFile( name );
        std::unique_ptr< StandIn::Driver > standIn( new StandIn::Driver( name, name ) );
        pieces.OwnsFile( file );
        pieces.NoLongerUsed( name );
        pieces.Source( L"System", name, L"%SystemRoot%\\system32\\drivers\\" + std::wstring( d.file ) );
        // The node comes after the start, as Windows makes it. On Wine a
        // node that names the service when the driver starts makes its
        // device host keep the driver: every stop answers success and the
        // driver stays loaded (on Windows the node is only a record of the
        // driver, made before or after its start).
        standIn->Start();
        pieces.Node( name );

        // The usage device tells that the driver runs, and the version query
        // goes out with the driver's own code.
        LPtrRef< BaseLegacyDriver > queried = d.managerWith( d.makeLifeTime(), AcceptingContainer() );
        EXPECT_EQ( 1u, queried->IsActive() );
        EXPECT_EQ( 1u, queried->IsActiveUpToDate() );
        EXPECT_EQ( d.versionCode, standIn->GetNumber( L"LastCode" ) );

        const PurgeResult result = d.makeManager()->Purge( 1 );
        EXPECT_FALSE( Registry::HasKey( MachineState::SourceKey( L"System", name ) ) );
        EXPECT_EQ( 0u, MachineState::NodesOf( name ) );
        if ( d.mayStop )
        {
            // Stopped, then every part removed at once.
            EXPECT_EQ( PurgeResult::Uninstalled, result );
            EXPECT_EQ( DWORD( 0 ), StandIn::Service::GetState( name ) );
            EXPECT_FALSE( MachineState::HasFile( file ) );
            EXPECT_EQ( "(none)", Narrow( FileTests::PendingTarget( L"\\??\\" + file ) ) );
        }
        else
        {
            // Left loaded: the entry goes when the driver stops, the file at
            // the next restart.
            EXPECT_EQ( PurgeResult::UninstalledNeedReboot, result );
            EXPECT_EQ( DWORD( SERVICE_RUNNING ), StandIn::Service::GetState( name ) );
            EXPECT_TRUE( MachineState::HasFile( file ) );
            EXPECT_EQ( "", Narrow( FileTests::PendingTarget( L"\\??\\" + file ) ) );
        }
        standIn.reset();
        pieces.RemoveAll();
        EXPECT_FALSE( MachineState::HasService( name ) );
        EXPECT_EQ( "(none)", Narrow( FileTests::PendingTarget( L"\\??\\" + file ) ) );
    }
}

// ---------------------------------------------------------------------------
// Start and stop where the catalogue allows them: the stand-in service under
// the driver's name shows whether the manager was asked at all.

TEST( CatalogueStartStopTest, OnlyAllowedStartsAndStopsReachTheManager )
{
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        StandIn::Service standIn( d.service, L"stop" );
        LPtrRef< BaseLegacyDriver > manager = d.makeManager();

        EXPECT_EQ( d.mayStart ? 1u : 0u, manager->Start() );
        EXPECT_EQ( DWORD( d.mayStart ? SERVICE_RUNNING : SERVICE_STOPPED ), standIn.GetState() );

        if ( standIn.GetState() != SERVICE_RUNNING )
            standIn.Start();
        EXPECT_EQ( d.mayStop ? 1u : 0u, manager->Stop() );
        EXPECT_EQ( DWORD( d.mayStop ? SERVICE_STOPPED : SERVICE_RUNNING ), standIn.GetState() );
    }
}

TEST( CatalogueStartStopTest, APendingStopOfTheFifthDriverIsAUsageConflict )
{
    StandIn::Service standIn( Fifth.service, L"pending" );
    standIn.Start();
    EXPECT_TRUE( Raises< BaseObject::UsageConflictException >( [&] { Fifth.makeManager()->Stop(); } ) );
    EXPECT_EQ( DWORD( SERVICE_STOP_PENDING ), standIn.GetState() );
}

// Windows refuses the stop of a loaded driver that cannot unload with 1052;
// Wine's driver host never does (such a driver answers "running" or 1061),
// so the stand-in service that accepts no controls gives that answer here.
// The fifth driver's manager takes it as a driver left loaded.
TEST( CatalogueStartStopTest, ARefusedStopOfTheFifthDriverLeavesItLoaded )
{
    StandIn::Service standIn( Fifth.service, L"nocontrols" );
    standIn.Start();
    unsigned int stopped = 1;
    EXPECT_NO_THROW( stopped = Fifth.makeManager()->Stop() );
    EXPECT_EQ( 0u, stopped );
    EXPECT_EQ( DWORD( SERVICE_RUNNING ), standIn.GetState() );
}

// ---------------------------------------------------------------------------
// The status device of the second and fifth drivers.

LPtrRef< BaseOpenable > Openable( const CatalogueDriver &d )
{
    return LPtrRef< BaseOpenable >::DynamicCast( d.makeManager() );
}

TEST( CatalogueOpenTest, OpenGivesTheStatusDeviceOfTheLoadedDriver )
{
    for ( const CatalogueDriver *d : { &Second, &Fifth } )
    {
        SCOPED_TRACE( Narrow( d->service ) );
        StandIn::Driver standIn( std::wstring( L"DmCatalogue_Open_" ) + d->service, d->service );
        standIn.Start();
        LPtrRef< BaseOpenable > openable = Openable( *d );
        ASSERT_TRUE( openable.Valid() );
        LPtrRef< LCommon::System::Handle > device = openable->Open();
        ASSERT_TRUE( device.Valid() );
        // The handle reaches the driver: its version query is answered.
        unsigned char answer[ 24 ] = {};
        DWORD returned = 0;
        EXPECT_TRUE( ::DeviceIoControl( device->Get(), d->versionCode, 0, 0, answer, sizeof( answer ), &returned, 0 ) )
            << ::GetLastError();
        EXPECT_EQ( d->versionCode, standIn.GetNumber( L"LastCode" ) );
    }
}

TEST( CatalogueOpenTest, WithoutTheStatusDeviceTheFileFailurePasses )
{
    for ( const CatalogueDriver *d : { &Second, &Fifth } )
    {
        SCOPED_TRACE( Narrow( d->service ) );
        LPtrRef< BaseOpenable > openable = Openable( *d );
        ASSERT_TRUE( openable.Valid() );
        // Not loaded.
        EXPECT_TRUE( VxTest::RaisesWindowsError< File::FileNotFoundException >( [&] { openable->Open(); },
                                                                                 ERROR_FILE_NOT_FOUND ) );
        // Loaded, serving its usage device only.
        StandIn::Driver standIn( std::wstring( L"DmCatalogue_NoStatus_" ) + d->service, d->service );
        standIn.SetNumber( L"NoStatusDevice", 1 );
        standIn.Start();
        ASSERT_EQ( 1u, d->makeManager()->IsActive() );
        EXPECT_TRUE( VxTest::RaisesWindowsError< File::FileNotFoundException >( [&] { openable->Open(); },
                                                                                 ERROR_FILE_NOT_FOUND ) );
    }
}

// The translation of the status device's answers. Wine opens a device
// without waiting for its driver's answer to the create request, so no
// driver can refuse the open here (Windows hands the driver's status to the
// caller of CreateFileW): the translation is shown on the codes that opening
// the device would fail with; Open throws the core's exception for a meaning
// and the open's own failure unchanged otherwise (a missing status device,
// above).
TEST( StatusDeviceTranslationTest, TheDriversAnswersBecomeTheCoresExceptions )
{
    using Meaning = TableOpenableManager::StatusMeaning;
    const struct
    {
        const CatalogueDriver *driver;
        unsigned int code;
        Meaning meaning;
    } cases[] = {
        { &Second, 0xE0000001u, Meaning::IncompatibleOs },
        { &Second, 0xE0000003u, Meaning::OwnFailure },
        { &Second, 0xE0000004u, Meaning::SafeMode },
        { &Second, 0xE0000002u, Meaning::OwnFailure },
        { &Second, ERROR_FILE_NOT_FOUND, Meaning::OwnFailure },
        { &Fifth, 0xE0000001u, Meaning::IncompatibleOs },
        { &Fifth, 0xE0000003u, Meaning::UsageConflict },
        { &Fifth, 0xE0000004u, Meaning::SafeMode },
        { &Fifth, 0xE0000005u, Meaning::OwnFailure },
        { &Fifth, ERROR_FILE_NOT_FOUND, Meaning::OwnFailure },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << Narrow( c.driver->service ) << " 0x" << std::hex << c.code );
        EXPECT_EQ( static_cast< int >( c.meaning ),
                   static_cast< int >( TableOpenableManager::MeaningOfStatus( c.driver->table, c.code ) ) );
    }
}

// ---------------------------------------------------------------------------
// The signature gate of the synchronization drivers' modules.

class SignatureGateTest : public testing::Test
{
protected:
    SignatureGateTest()
    {
        for ( const CatalogueDriver &d : Drivers )
            pieces.OwnsFile( MachineState::DriverFile( d.service ) );
    }

    // The installed file of the driver: a copy of an image of the build, or
    // none.
    void Install( const CatalogueDriver &d, const std::wstring &image )
    {
        const std::wstring path = MachineState::DriverFile( d.service );
        ::DeleteFileW( path.c_str() );
        if ( image.empty() )
            return;
        ASSERT_TRUE( ::CopyFileW( image.c_str(), path.c_str(), FALSE ) ) << Narrow( image ) << ": " << ::GetLastError();
    }

    static std::wstring Signed( const wchar_t *name ) { return std::wstring( VX_BUILD_DIR L"\\tests\\signing\\" ) + name; }

    MachineState::Pieces pieces;
};

TEST_F( SignatureGateTest, OnlyTheSynchronizationDriversWantAValidSignature )
{
    const struct
    {
        const char *name;
        std::wstring image;
        bool signatureValid;
    } images[] = {
        { "signed with the test key", Signed( L"signedversion64.dll" ), true },
        { "signed with the other key", Signed( L"otherkeyversion64.dll" ), false },
        { "signature section left empty", Signed( L"imageversion64.dll" ), false },
        { "no signature section", ModuleTests::ImagePath( L"release" ), false },
    };
    for ( const CatalogueDriver &d : Drivers )
        for ( const auto &image : images )
            for ( unsigned int checkSignature : { 0u, 1u, 2u } )
            {
                SCOPED_TRACE( testing::Message() << Narrow( d.service ) << ", " << image.name << ", checkSignature "
                                                 << checkSignature );
                Install( d, image.image );
                LPtrRef< BaseObject > module = d.moduleWith( AcceptingContainer(), checkSignature );
                const bool gated = d.checksSignature && checkSignature == 1;
                EXPECT_EQ( !gated || image.signatureValid ? 1u : 0u, module->IsInstalledUpToDate() );
            }
}

TEST_F( SignatureGateTest, TheSignatureCountsOnlyForAFileOtherwiseUpToDate )
{
    ModuleTests::Attributes newer;
    newer.version = 0x0003000000000000ull;
    for ( const CatalogueDriver &d : Drivers )
    {
        SCOPED_TRACE( Narrow( d.service ) );
        Install( d, Signed( L"signedversion64.dll" ) );
        EXPECT_EQ( 0u, d.moduleWith( ModuleTests::Container::Create( newer ), 1 )->IsInstalledUpToDate() );
        Install( d, L"" );
        EXPECT_EQ( 0u, d.moduleWith( AcceptingContainer(), 1 )->IsInstalledUpToDate() );
    }
}

} // namespace
