// The remover's own objects on a machine that holds the drivers and the
// remover (MachineStateSupport.h): the SelfManager's expiry, the order in
// which the Accumulation purges its children, the remover's parts and its
// refusal to go while a driver is needed, and the two entry points that
// build them, the query of the command line and the service's work.
//
// The order of a walk is seen through its effects: a driver whose service
// key refuses to be read fails whichever operation asks it, so the drivers
// handled before it are gone and those after it untouched. The remover's
// expiry as an installer asks it (the installed executable in a second
// process) is not here.
#include "MachineStateSupport.h"
#include "ModuleTestSupport.h"
#include "RegistrationTestSupport.h"

#include "BuildSettings.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "main/Application.h"
#include "main/RunAccount.h"
#include "main/Service.h"
#include "system/RegistryKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace DriverManagement;
using DriverManagement::ProjectSpecific::vxclean01::Accumulation;
using DriverManagement::ProjectSpecific::vxclean01::MakeSelfManager;
using LCommon::System::RegistryKey;
using LifeTimeTests::Narrow;
using LifeTimeTests::ReadDenial;
using MachineState::DriverNames;
namespace Registry = LifeTimeTests::Registry;

const wchar_t RemoverName[] = L"vxclean01";

std::wstring RemoverFile()
{
    return MachineState::SystemDirectory() + L"\\vxclean01.exe";
}

std::wstring RemoverSource()
{
    return MachineState::SourceKey( L"Application", RemoverName );
}

class RemoverTest : public testing::Test
{
protected:
    RemoverTest()
    {
        // Whatever an earlier run left under the names.
        pieces.Owns( RemoverName, L"Application" );
        pieces.OwnsFile( RemoverFile() );
        for ( const wchar_t *name : DriverNames )
        {
            pieces.Owns( name, L"System" );
            pieces.OwnsFile( MachineState::DriverFile( name ) );
        }
        pieces.RemoveAll();
    }

    // The installed remover: its entry, its source in "Application" and its
    // executable.
    void InstallRemover()
    {
        pieces.ServiceEntry( RemoverName, L"\"" + RemoverFile() + L"\" svc" );
        pieces.Source( L"Application", RemoverName, L"%SystemRoot%\\system32\\vxclean01.exe" );
        pieces.File( RemoverFile() );
    }
    // Every driver installed and no longer needed.
    void InstallDrivers()
    {
        for ( const wchar_t *name : DriverNames )
            pieces.Driver( name );
    }

    static bool RemoverLeft()
    {
        const bool service = MachineState::HasService( RemoverName );
        const bool source = Registry::HasKey( RemoverSource() );
        const bool file = MachineState::HasFile( RemoverFile() );
        EXPECT_TRUE( service == source && source == file ) << "the remover is half gone";
        return service && source && file;
    }
    static bool DriverLeft( const std::wstring &name )
    {
        const bool service = MachineState::HasService( name );
        const bool source = Registry::HasKey( MachineState::SourceKey( L"System", name ) );
        const bool file = MachineState::HasFile( MachineState::DriverFile( name ) );
        EXPECT_TRUE( service == source && source == file ) << Narrow( name ) << " is half gone";
        return service && source && file;
    }
    // Which drivers are left, one letter each: "yyynn".
    static std::string DriversLeft()
    {
        std::string left;
        for ( const wchar_t *name : DriverNames )
            left += DriverLeft( name ) ? 'y' : 'n';
        return left;
    }

    MachineState::LegacyDriverClass legacyDriverClass;
    MachineState::Pieces pieces;
};

// ---------------------------------------------------------------------------
// SelfManager::IsExpired: the five drivers' lifetimes, first to last.

class SelfManagerTest : public RemoverTest
{
};

TEST_F( SelfManagerTest, ExpiredOnlyWhenEveryDriversUseHasEnded )
{
    // No driver on the machine at all.
    EXPECT_EQ( 1u, MakeSelfManager()->IsExpired() );
    InstallDrivers();
    EXPECT_EQ( 1u, MakeSelfManager()->IsExpired() );
    for ( const wchar_t *name : DriverNames )
    {
        SCOPED_TRACE( Narrow( name ) );
        const std::wstring record = MachineState::ServiceKey( name ) + L"\\LifeTime\\Application";
        Registry::SetNumber( record, L"Mode", 1 );
        Registry::SetTime( record, L"Time", LifeTimeTests::Now() );
        EXPECT_EQ( 0u, MakeSelfManager()->IsExpired() );
        // An expired record keeps the driver needed until a purge deletes
        // it, and the question deletes nothing.
        Registry::SetTime( record, L"Time", LifeTimeTests::Now() - 2 * LifeTimeTests::ThirtyDays );
        EXPECT_EQ( 0u, MakeSelfManager()->IsExpired() );
        EXPECT_TRUE( Registry::HasKey( record ) );
        Registry::DeleteTree( record );
        EXPECT_EQ( 1u, MakeSelfManager()->IsExpired() );
    }
    EXPECT_EQ( "yyyyy", DriversLeft() );
}

TEST_F( SelfManagerTest, TheFirstDriverStillUsedEndsTheQuestion )
{
    for ( size_t used = 0; used + 1 < 5; ++used )
    {
        SCOPED_TRACE( Narrow( DriverNames[ used ] ) );
        MachineState::Pieces drivers;
        for ( size_t i = 0; i <= used + 1; ++i )
            drivers.DriverEntry( DriverNames[ i ] );
        for ( size_t i = 0; i < used; ++i )
            drivers.NoLongerUsed( DriverNames[ i ] );
        drivers.StillUsed( DriverNames[ used ] );
        // Asking the next driver would fail.
        ReadDenial denial( MachineState::ServiceKey( DriverNames[ used + 1 ] ) );
        EXPECT_EQ( 0u, MakeSelfManager()->IsExpired() );
        // Once the driver is no longer needed, the next one is asked.
        drivers.NoLongerUsed( DriverNames[ used ] );
        Registry::DeleteTree( MachineState::ServiceKey( DriverNames[ used ] ) + L"\\LifeTime\\Application" );
        EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >(
            [] { MakeSelfManager()->IsExpired(); }, ERROR_ACCESS_DENIED ) );
    }
}

// ---------------------------------------------------------------------------
// The Accumulation: the remover first, then the five drivers; purged last to
// first.

class AccumulationTest : public RemoverTest
{
};

TEST_F( AccumulationTest, PurgeVisitsTheDriversLastToFirstAndTheRemoverLast )
{
    for ( size_t failing = 0; failing < 5; ++failing )
    {
        SCOPED_TRACE( Narrow( DriverNames[ failing ] ) );
        InstallRemover();
        InstallDrivers();
        {
            ReadDenial denial( MachineState::ServiceKey( DriverNames[ failing ] ) );
            LPtrRef< Accumulation > accumulation( new Accumulation );
            EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >(
                [&] { accumulation->Purge( 1 ); }, ERROR_ACCESS_DENIED ) );
        }
        // The drivers after the failing one are gone, it and those before it
        // untouched, and the remover is never reached.
        EXPECT_EQ( std::string( failing + 1, 'y' ) + std::string( 4 - failing, 'n' ), DriversLeft() );
        EXPECT_TRUE( RemoverLeft() );
        pieces.RemoveAll();
    }

    InstallRemover();
    InstallDrivers();
    LPtrRef< Accumulation > accumulation( new Accumulation );
    EXPECT_EQ( PurgeResult::Uninstalled, accumulation->Purge( 1 ) );
    EXPECT_EQ( "nnnnn", DriversLeft() );
    EXPECT_FALSE( RemoverLeft() );
    EXPECT_EQ( "(none)", Narrow( FileTests::PendingTarget( L"\\??\\" + RemoverFile() ) ) );
}

// What an observer of the purge is told: each child before and after it is
// purged, with the child's result.
class Recorder : public Accumulation::Observer
{
public:
    void Handling( const wchar_t *name, bool self ) override
    {
        log += L"handling " + std::wstring( name ) + ( self ? L" (self)" : L"" ) + L"; ";
    }
    void Purged( const wchar_t *name, bool self, PurgeResult result ) override
    {
        log += L"purged " + std::wstring( name ) + ( self ? L" (self)" : L"" ) + L" " +
               std::to_wstring( static_cast< unsigned int >( result ) ) + L"; ";
    }

    std::wstring log;
};

TEST_F( AccumulationTest, AnObserverIsToldOfEachChildAndChangesNothing )
{
    // A failing vxvol02 ends the purge: the observer saw it handled, not
    // purged, and the machine is the one the purge leaves without observer.
    InstallRemover();
    InstallDrivers();
    {
        ReadDenial denial( MachineState::ServiceKey( DriverNames[ 2 ] ) );
        Recorder recorder;
        LPtrRef< Accumulation > accumulation( new Accumulation( recorder ) );
        EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >(
            [&] { accumulation->Purge( 1 ); }, ERROR_ACCESS_DENIED ) );
        EXPECT_EQ( L"handling vxenv01; purged vxenv01 0; handling vxaid02; purged vxaid02 0; handling vxvol02; ",
                   recorder.log );
    }
    EXPECT_EQ( "yyynn", DriversLeft() );
    EXPECT_TRUE( RemoverLeft() );
    pieces.RemoveAll();

    // A driver still needed keeps the remover: each child's own result.
    InstallRemover();
    InstallDrivers();
    pieces.StillUsed( DriverNames[ 1 ] );
    Recorder recorder;
    LPtrRef< Accumulation > accumulation( new Accumulation( recorder ) );
    EXPECT_EQ( PurgeResult::PartlyUninstalled, accumulation->Purge( 1 ) );
    EXPECT_EQ( L"handling vxenv01; purged vxenv01 0; handling vxaid02; purged vxaid02 0; handling vxvol02; "
               L"purged vxvol02 0; handling vxlnk04; purged vxlnk04 4; handling vxlnk03; purged vxlnk03 0; "
               L"handling vxclean01 (self); purged vxclean01 (self) 4; ",
               recorder.log );
    EXPECT_EQ( "nynnn", DriversLeft() );
    EXPECT_TRUE( RemoverLeft() );
}

// The run's account at 5,000 records: told by the lifetime as it judges
// them, it adds no call to the purge, whose machine afterwards is the one a
// purge without it leaves. The purges run in turns, twice each, and the
// shorter time of each is printed (the machine is shared).
TEST_F( AccumulationTest, TheAccountOfFiveThousandRecordsLeavesThePurgeAsItIs )
{
    const unsigned int records = 5000;
    const std::wstring lifeTime = MachineState::ServiceKey( DriverNames[ 0 ] ) + L"\\LifeTime";
    const unsigned long long now = LifeTimeTests::Now();
    std::wstring after[ 2 ];
    double seconds[ 2 ] = { 1e9, 1e9 };
    for ( int turn = 0; turn < 4; ++turn )
    {
        const int watched = turn == 0 || turn == 3 ? 1 : 0;
        SCOPED_TRACE( watched ? "with the account" : "without" );
        InstallRemover();
        InstallDrivers();
        // Every other record expired 31 days ago; the others are live.
        for ( unsigned int i = 0; i < records; ++i )
        {
            const std::wstring record = lifeTime + L"\\Application" + std::to_wstring( i );
            Registry::SetNumber( record, L"Mode", 1 );
            Registry::SetTime( record, L"Time", now - ( i % 2 ? 31ull * 864000000000ull : 0ull ) );
        }
        Main::RunAccount account;
        LPtrRef< Accumulation > accumulation( watched ? new Accumulation( account ) : new Accumulation );
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ( PurgeResult::PartlyUninstalled, accumulation->Purge( 1 ) );
        if ( watched )
            account.ReadBack();
        const double took = std::chrono::duration< double >( std::chrono::steady_clock::now() - start ).count();
        seconds[ watched ] = took < seconds[ watched ] ? took : seconds[ watched ];
        const std::wstring machine = Registry::Dump( MachineState::ServiceKey( DriverNames[ 0 ] ) );
        if ( after[ watched ].empty() )
            after[ watched ] = machine;
        EXPECT_EQ( after[ watched ], machine );
        EXPECT_EQ( "ynnnn", DriversLeft() );
        EXPECT_TRUE( RemoverLeft() );
        if ( watched )
        {
            LUnicodeString strings[ Main::RunAccount::StringCount ];
            ASSERT_EQ( static_cast< unsigned int >( Main::RunAccount::StringCount ), account.EventStrings( strings ) );
            std::wstring text;
            for ( const LUnicodeString &string : strings )
                text += string.Data() ? string.Data() : L"";
            EXPECT_NE( std::wstring::npos, text.find( L"vxlnk03: kept: used by 2500 applications:" ) );
            EXPECT_NE( std::wstring::npos, text.find( L"and 2497 more applications" ) );
            EXPECT_NE( std::wstring::npos, text.find( L"and 2492 more records deleted" ) );
        }
        pieces.RemoveAll();
    }
    EXPECT_EQ( after[ 0 ], after[ 1 ] );
    printf( "purge of %u records (half of them deleted): %.3f s without the account, %.3f s with it\n", records,
            seconds[ 0 ], seconds[ 1 ] );
}

TEST_F( AccumulationTest, TheRemoverStaysWhileADriverIsNeeded )
{
    InstallRemover();
    InstallDrivers();
    pieces.StillUsed( DriverNames[ 2 ] );
    LPtrRef< Accumulation > accumulation( new Accumulation );
    EXPECT_EQ( PurgeResult::PartlyUninstalled, accumulation->Purge( 1 ) );
    EXPECT_EQ( "nnynn", DriversLeft() );
    EXPECT_TRUE( RemoverLeft() );
}

// ---------------------------------------------------------------------------
// The remover's Manager: its parts, and no removal while a driver is needed
// (seen through the SelfManager, whose expiry needs no second process).

class RemoverManagerTest : public RemoverTest
{
};

TEST_F( RemoverManagerTest, UninstallAndPurgeTouchNothingWhileADriverIsNeeded )
{
    InstallRemover();
    pieces.DriverEntry( DriverNames[ 0 ] );
    pieces.StillUsed( DriverNames[ 0 ] );
    const std::wstring service = Registry::Dump( MachineState::ServiceKey( RemoverName ) );
    const std::wstring source = Registry::Dump( RemoverSource() );
    const std::wstring driver = Registry::Dump( MachineState::ServiceKey( DriverNames[ 0 ] ) );
    for ( bool purge : { false, true } )
        for ( unsigned int flags : { 0u, 1u } )
        {
            SCOPED_TRACE( testing::Message() << ( purge ? "Purge" : "Uninstall" ) << "( " << flags << " )" );
            LPtrRef< BaseObject > remover = MakeSelfManager();
            const unsigned int result = purge ? static_cast< unsigned int >( remover->Purge( flags ) )
                                              : static_cast< unsigned int >( remover->Uninstall( flags ) );
            EXPECT_EQ( static_cast< unsigned int >( PurgeResult::StillUsed ), result );
            EXPECT_EQ( service, Registry::Dump( MachineState::ServiceKey( RemoverName ) ) );
            EXPECT_EQ( source, Registry::Dump( RemoverSource() ) );
            EXPECT_EQ( driver, Registry::Dump( MachineState::ServiceKey( DriverNames[ 0 ] ) ) );
            EXPECT_TRUE( MachineState::HasFile( RemoverFile() ) );
        }
}

TEST_F( RemoverManagerTest, InstallMakesTheRemoversPartsAndRemoveTakesThem )
{
    ModuleTests::Attributes attributes;
    attributes.body = ModuleTests::ImageBytes( L"release" );
    LPtrRef< BaseObject > remover(
        new Gen4::WinNT::vxclean01::Manager( ModuleTests::Container::Create( attributes ) ) );
    EXPECT_EQ( 0u, remover->IsActiveMeet() );
    EXPECT_EQ( 0u, remover->IsInstalled() );
    EXPECT_EQ( InstallResult::Installed, remover->Install( 0 ) );

    // The executable in the system directory.
    EXPECT_EQ( attributes.body, FileTests::ScratchFolder::ReadFile( RemoverFile() ) );
    // An automatic own-process service that runs the executable with "svc"
    // as LocalSystem.
    EXPECT_EQ( DWORD( SERVICE_WIN32_OWN_PROCESS ), RegistrationTest::ReadNumber( RemoverName, L"Type" ) );
    EXPECT_EQ( DWORD( SERVICE_AUTO_START ), RegistrationTest::ReadNumber( RemoverName, L"Start" ) );
    EXPECT_EQ( DWORD( SERVICE_ERROR_NORMAL ), RegistrationTest::ReadNumber( RemoverName, L"ErrorControl" ) );
    EXPECT_EQ( L"%SystemRoot%\\system32\\vxclean01.exe svc", RegistrationTest::ReadText( RemoverName, L"ImagePath" ) );
    EXPECT_EQ( L"LocalSystem", RegistrationTest::ReadText( RemoverName, L"ObjectName" ) );
    EXPECT_EQ( L"CV Valdrin Drivers Auto Removal (v1)", RegistrationTest::ReadText( RemoverName, L"DisplayName" ) );
    EXPECT_EQ( L"<none>", RegistrationTest::ReadText( RemoverName, L"Group" ) );
    EXPECT_EQ( L"<none>", RegistrationTest::ReadText( RemoverName, L"DependOnService" ) );
    EXPECT_EQ( std::wstring( L"This service will automatically uninstall CV Valdrin drivers when you don't need them "
                             L"anymore to launch any applications used them. After uninstalling the drivers, the "
                             L"service will also uninstall itself. If an application requires CV Valdrin drivers, the "
                             L"drivers, as well as this service, will be reinstalled. This service isn't constantly "
                             L"operating, and doesn't use memory. It is launched automatically on operational system "
                             L"start and unloads itself from memory after completing all tasks described above. To "
                             L"view information on CV Valdrin drivers, or to uninstall drivers manually, visit " ) +
                   VXCLEAN01_SUPPORT_LINK + L".",
               RegistrationTest::Description( RemoverName ) );
    // Its source in "Application", none in "System".
    MachineState::ExpectSource( L"Application", RemoverName, L"%SystemRoot%\\system32\\vxclean01.exe", L"System" );

    // Every part is current as installed; a running instance is not asked
    // for.
    EXPECT_EQ( 1u, remover->IsActiveMeet() );
    EXPECT_EQ( 1u, remover->IsInstalledUpToDate() );
    EXPECT_EQ( InstallResult::UpToDate, remover->Install( 0 ) );

    EXPECT_EQ( RemoveResult::Removed, remover->Remove( 1 ) );
    EXPECT_FALSE( MachineState::HasService( RemoverName ) );
    EXPECT_FALSE( Registry::HasKey( RemoverSource() ) );
    EXPECT_FALSE( MachineState::HasFile( RemoverFile() ) );
    EXPECT_EQ( RemoveResult::NotInstalled, remover->Remove( 1 ) );
}

// ---------------------------------------------------------------------------
// The entry points: the query of the command line, and the service's work.

class RemoverEntryTest : public RemoverTest
{
protected:
    static int Query()
    {
        Main::Application::CreateInstance();
        const int answer = Main::Application::Instance().QueryCanRemoveNow();
        Main::Application::DeleteInstance();
        return answer;
    }
};

TEST_F( RemoverEntryTest, TheQueryAnswersFromTheDriversRecords )
{
    EXPECT_EQ( 0, Query() );
    InstallDrivers();
    EXPECT_EQ( 0, Query() );
    pieces.StillUsed( DriverNames[ 3 ] );
    EXPECT_EQ( 1, Query() );
    {
        // A driver that cannot be asked.
        ReadDenial denial( MachineState::ServiceKey( DriverNames[ 0 ] ) );
        EXPECT_EQ( static_cast< int >( 0xFFFFFFFFu ), Query() );
    }
    // The question deleted nothing.
    EXPECT_EQ( "yyyyy", DriversLeft() );
    EXPECT_EQ( 1, Query() );
}

// The management lock, held open by the test so that it outlives the
// service's work; answers whether it was free, and leaves it free.
class HeldLock
{
public:
    HeldLock() : m_event( ::CreateEventW( 0, /*manualReset=*/FALSE, /*initialState=*/TRUE,
                                          L"Global\\Corvane Drivers Management Lock" ) )
    {
        EXPECT_NE( nullptr, m_event ) << ::GetLastError();
    }
    ~HeldLock()
    {
        if ( m_event )
            ::CloseHandle( m_event );
    }
    bool IsFree()
    {
        const bool free = ::WaitForSingleObject( m_event, 0 ) == WAIT_OBJECT_0;
        if ( free )
            ::SetEvent( m_event );
        return free;
    }

private:
    HeldLock( const HeldLock & ) = delete;
    HeldLock &operator=( const HeldLock & ) = delete;
    HANDLE m_event;
};

TEST_F( RemoverEntryTest, TheServicesWorkPurgesUnderTheLockAndEndsQuietly )
{
    const struct
    {
        const char *name;
        int used;    // the driver still needed, or -1
        int failing; // the driver that cannot be asked, or -1
        const char *driversLeft;
        bool removerLeft;
    } cases[] = {
        { "nothing needed any more", -1, -1, "nnnnn", false },
        { "one driver still needed", 1, -1, "nynnn", true },
        { "a driver fails the run", -1, 2, "yyynn", true },
    };
    HeldLock lock;
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        InstallRemover();
        InstallDrivers();
        if ( c.used >= 0 )
            pieces.StillUsed( DriverNames[ c.used ] );
        {
            std::unique_ptr< ReadDenial > denial;
            if ( c.failing >= 0 )
                denial.reset( new ReadDenial( MachineState::ServiceKey( DriverNames[ c.failing ] ) ) );
            Main::Service::CreateInstance();
            Main::Service::Instance().DoWork();
            Main::Service::DeleteInstance();
        }
        EXPECT_EQ( c.driversLeft, DriversLeft() );
        EXPECT_EQ( c.removerLeft, RemoverLeft() );
        EXPECT_TRUE( lock.IsFree() );
        pieces.RemoveAll();
    }
}

} // namespace
