// Service control against Wine's real service control manager, with the
// stand-in service of tests/standins/service for services that run.
#include "RegistryTestSupport.h"
#include "TestMemoryManager.h"
#include "support/Assertions.h"
#include "support/ServiceHandle.h"
#include "support/ServiceValues.h"
#include "support/StandInService.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "system/ServiceControlErrors.h"
#include "system/ServiceControlManager.h"
#include "system/ServiceControlService.h"

#include <cwctype>
#include <functional>
#include <memory>

using LCommon::System::ServiceControl::Manager;
namespace ManagerErrors = LCommon::System::ServiceControl::ManagerErrors;
namespace ServiceErrors = LCommon::System::ServiceControl::ServiceErrors;
using LCommon::System::ServiceControl::Service;
using RegistryTest::TestName;
using RegistryTest::Text;
using VxTest::RaisesWindowsError;
using VxTest::ReadServiceValue;
using VxTest::RegistryValue;
using VxTest::ServiceHandle;

namespace {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";

// The empty string in its form with a block: a lone terminator.
LUnicodeString TerminatorOnly()
{
    LUnicodeString s;
    s += LUnicodeString();
    return s;
}

LUnicodeStringArray Strings( std::initializer_list< const wchar_t * > texts )
{
    LUnicodeStringArray result;
    for ( const wchar_t *text : texts )
        result.Append( LUnicodeString( text ) );
    return result;
}

// A text value without its terminator.
std::wstring ReadText( const std::wstring &service, const wchar_t *name )
{
    const RegistryValue value = ReadServiceValue( service, name );
    EXPECT_TRUE( value.present ) << "no value " << std::string( name, name + wcslen( name ) );
    return std::wstring( value.units.c_str() );
}

DWORD ReadNumber( const std::wstring &service, const wchar_t *name )
{
    const RegistryValue value = ReadServiceValue( service, name );
    EXPECT_TRUE( value.present && value.type == REG_DWORD );
    return value.present ? *reinterpret_cast< const DWORD * >( value.units.data() ) : 0xFFFFFFFFu;
}

bool KeyExists( const std::wstring &service )
{
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, ( ServicesKey + service ).c_str(), 0, KEY_QUERY_VALUE, &key ) )
        return false;
    ::RegCloseKey( key );
    return true;
}

SC_HANDLE OpenRaw( const std::wstring &name, DWORD access )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    return ::OpenServiceW( manager.Get(), name.c_str(), access );
}

std::wstring Description( const std::wstring &name )
{
    ServiceHandle service( OpenRaw( name, SERVICE_QUERY_CONFIG ) );
    BYTE buffer[ 1024 ];
    DWORD size = 0;
    if ( !::QueryServiceConfig2W( service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer, sizeof( buffer ), &size ) )
        return L"<failed>";
    const wchar_t *text = reinterpret_cast< SERVICE_DESCRIPTIONW * >( buffer )->lpDescription;
    return text ? text : L"<none>";
}

// A table row of the access tests: an operation on a service opened without
// the access right it needs.
struct DeniedCase
{
    const char *name;
    Service::AccessType access;
    std::function< void( Service & ) > call;
};

class ServiceControlServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { m_manager = Manager::OpenLocal( Manager::AccessType::CreateService ); }

    void TearDown() override
    {
        m_manager = LPtrRef< Manager >();
        m_standIns.clear();
        for ( const std::wstring &name : m_names )
        {
            std::wstring failure;
            if ( !StandIn::Service::Remove( name, failure ) )
                ADD_FAILURE() << "cannot remove a service of the test: " << std::string( failure.begin(), failure.end() );
        }
    }

    // A service name of this test, free of leftovers, for a service the
    // class under test creates; removed afterwards.
    std::wstring Name( const wchar_t *suffix = L"" )
    {
        const std::wstring name = L"ScTest_" + TestName() + suffix;
        std::wstring failure;
        EXPECT_TRUE( StandIn::Service::Remove( name, failure ) ) << std::string( failure.begin(), failure.end() );
        m_names.push_back( name );
        return name;
    }

    // The stand-in service under a name of this test (display name: the
    // name with " display"), started on demand, in the given mode.
    StandIn::Service &Register( const wchar_t *suffix = L"", const wchar_t *mode = L"stop" )
    {
        m_standIns.emplace_back( new StandIn::Service( L"ScTest_" + TestName() + suffix, mode ) );
        return *m_standIns.back();
    }

    // An image path for services that never start.
    static std::wstring Image( const std::wstring &name ) { return L"C:\\ScTest\\" + name + L".exe"; }

    static DWORD StateOf( const std::wstring &name ) { return StandIn::Service::GetState( name ); }
    // The state a stop answers for a service whose handler reported stopped.
    static bool IsStoppedOrStopping( unsigned int state )
    {
        return state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING;
    }
    // True once the service shows the stopped state, polled for a while.
    static bool WaitForStopped( const std::wstring &name )
    {
        for ( int i = 0; i < 100; ++i )
        {
            if ( StateOf( name ) == SERVICE_STOPPED )
                return true;
            ::Sleep( 100 );
        }
        return false;
    }
    // Deletes the service through a handle of its own and answers whether
    // it is gone once that handle is closed: it stays while any other
    // handle to it is open.
    static bool DeletedAtOnce( const std::wstring &name )
    {
        {
            ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
            ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), DELETE ) );
            if ( !service.Get() || !::DeleteService( service.Get() ) )
                return false;
        }
        return !KeyExists( name );
    }

    LPtrRef< Service > Open( const std::wstring &name, Service::AccessType access = Service::AccessType::AllAccess )
    {
        return Service::Open( m_manager, name.c_str(), access );
    }

    LPtrRef< Service > CreateOwnProcess( const std::wstring &name, const std::wstring &displayName,
                                         LUnicodeStringArray dependencies = LUnicodeStringArray() )
    {
        return Service::Create( m_manager, name.c_str(), displayName.c_str(), Service::AccessType::AllAccess,
                                Service::Type::OwnProcess, Service::StartType::OnDemand,
                                Service::ErrorControlType::Normal, Image( name ).c_str(), LUnicodeString(), 0,
                                dependencies, LUnicodeString(), LUnicodeString() );
    }

    void ExpectDenied( const std::wstring &name, const DeniedCase &row )
    {
        const LPtrRef< Service > service = Open( name, row.access );
        EXPECT_TRUE( RaisesWindowsError< Service::AccessDeniedException >( [&] { row.call( *service ); }, ERROR_ACCESS_DENIED ) );
    }

    LPtrRef< Manager > m_manager;

private:
    std::vector< std::unique_ptr< StandIn::Service > > m_standIns;
    std::vector< std::wstring > m_names;
};

} // namespace

// --- Manager -------------------------------------------------------------

TEST( ServiceControlManagerTest, OpenLocalConnectsForEachAccess )
{
    for ( Manager::AccessType access : { Manager::AccessType::Connect, Manager::AccessType::CreateService } )
    {
        const LPtrRef< Manager > manager = Manager::OpenLocal( access );
        ASSERT_TRUE( manager->GetHandle().Valid() );
        ASSERT_NE( manager->GetHandle()->Get(), nullptr );
        // A working connection: it finds a service every prefix has.
        ServiceHandle service( ::OpenServiceW( manager->GetHandle()->Get(), L"eventlog", SERVICE_QUERY_STATUS ) );
        EXPECT_NE( service.Get(), nullptr ) << "error " << ::GetLastError();
    }
}

TEST( ServiceControlManagerTest, UnknownDatabaseThrowsTheFamilyException )
{
    // 123 for a database name the manager does not know, on Wine as on
    // Windows.
    EXPECT_TRUE( RaisesWindowsError< Manager::Exception >(
        [] { Manager manager( LUnicodeString(), L"ScTestNoSuchDatabase", Manager::AccessType::Connect ); },
        ERROR_INVALID_NAME ) );
}

TEST( ServiceControlManagerTest, RaiseMapsItsTable )
{
    // Wine grants every access to its service control manager, so a refused
    // connection is shown through the family's table itself.
    EXPECT_TRUE( RaisesWindowsError< Manager::AccessDeniedException >( [] { L_RAISE( ManagerErrors::Raise, 5 ); }, 5 ) );
    EXPECT_TRUE( RaisesWindowsError< Manager::Exception >( [] { L_RAISE( ManagerErrors::Raise, 1060 ); }, 1060 ) );
    EXPECT_TRUE( RaisesWindowsError< Manager::Exception >( [] { L_RAISE( ManagerErrors::Raise, 120 ); }, 120 ) );
}

// --- Service: the tables of the operations -------------------------------

// Every code of every operation's table, and codes the operation does not
// list. Some listed codes Wine does not produce: 1059 (it accepts circular
// dependencies), 1072 from Start and Control (it starts and stops services
// marked for deletion) and 5 from Open (it grants every access); these rows
// stand for them.
TEST( ServiceControlServiceRaiseTest, EachOperationMapsExactlyItsCodes )
{
    typedef std::function< void( unsigned long, const char *, unsigned int, const char * ) > Thrower;
    typedef ::testing::AssertionResult ( *Check )( std::function< void() >, unsigned int );
    struct Row
    {
        const char *operation;
        Thrower thrower;
        unsigned long code;
        Check check;
        const char *expected;
    };
#define VX_ROW( operation, code, leaf ) \
    { #operation, ServiceErrors::Raise##operation, code, &RaisesWindowsError< Service::leaf, std::function< void() > >, #leaf }
    const Row rows[] = {
        VX_ROW( Open, 5, AccessDeniedException ),
        VX_ROW( Open, 1060, NotFoundException ),
        VX_ROW( Open, 1072, Exception ),
        VX_ROW( Open, 120, Exception ),
        VX_ROW( Create, 5, AccessDeniedException ),
        VX_ROW( Create, 1059, CircularDependencyException ),
        VX_ROW( Create, 1073, AlreadyExistException ),
        VX_ROW( Create, 1078, DuplicateNameException ),
        VX_ROW( Create, 1072, MarkedForDeleteException ),
        VX_ROW( Create, 1060, Exception ),
        VX_ROW( ChangeConfig, 5, AccessDeniedException ),
        VX_ROW( ChangeConfig, 1059, CircularDependencyException ),
        VX_ROW( ChangeConfig, 1072, MarkedForDeleteException ),
        VX_ROW( ChangeConfig, 1078, DuplicateNameException ),
        VX_ROW( ChangeConfig, 1073, Exception ),
        VX_ROW( ChangeConfig, 120, Exception ),
        VX_ROW( ChangeDescription, 5, AccessDeniedException ),
        VX_ROW( ChangeDescription, 120, NotSupportedException ),
        VX_ROW( ChangeDescription, 1072, Exception ),
        VX_ROW( QueryConfig, 5, AccessDeniedException ),
        VX_ROW( QueryConfig, 122, Exception ),
        VX_ROW( QueryConfig, 120, Exception ),
        VX_ROW( Start, 5, AccessDeniedException ),
        VX_ROW( Start, 1056, AlreadyRunningException ),
        VX_ROW( Start, 1072, MarkedForDeleteException ),
        VX_ROW( Start, 1062, Exception ),
        VX_ROW( Start, 120, Exception ),
        VX_ROW( Control, 5, AccessDeniedException ),
        VX_ROW( Control, 1052, InvalidControlException ),
        VX_ROW( Control, 1062, NotRunningException ),
        VX_ROW( Control, 1072, MarkedForDeleteException ),
        VX_ROW( Control, 1056, Exception ),
        VX_ROW( Delete, 5, AccessDeniedException ),
        VX_ROW( Delete, 1072, MarkedForDeleteException ),
        VX_ROW( Delete, 1060, Exception ),
    };
#undef VX_ROW
    for ( const Row &row : rows )
    {
        const Thrower thrower = row.thrower;
        const unsigned long code = row.code;
        EXPECT_TRUE( row.check( [=] { L_RAISE( thrower, code ); }, static_cast< unsigned int >( code ) ) )
            << row.operation << " " << code << ", expected " << row.expected;
    }
}

// --- Service: open and existence -------------------------------------------

TEST_F( ServiceControlServiceTest, OpenAndIsExistOfAMissingService )
{
    const std::wstring name = Name();
    try
    {
        Open( name, Service::AccessType::QueryConfig );
        ADD_FAILURE() << "opened a missing service";
    }
    catch ( const Service::NotFoundException &e )
    {
        EXPECT_EQ( typeid( e ), typeid( Service::NotFoundException ) );
        EXPECT_EQ( e.GetWindowsError(), 1060u );
        ASSERT_NE( e.GetFunction(), nullptr );
        EXPECT_NE( std::string( e.GetFunction() ).find( "Open" ), std::string::npos ) << e.GetFunction();
        EXPECT_NE( e.GetLine(), 0u );
        // The text of the call that failed, as its raise site wrote it.
        ASSERT_NE( e.GetCall(), nullptr );
        EXPECT_EQ( std::string( e.GetCall() ).rfind( "OpenServiceU( manager->GetHandle()->Get(), ", 0 ), 0u )
            << e.GetCall();
    }
    EXPECT_EQ( Service::IsExist( m_manager, name.c_str() ), 0u );
}

TEST_F( ServiceControlServiceTest, OpenAndIsExistOfAnExistingService )
{
    const std::wstring name = Register().GetName();
    EXPECT_EQ( Service::IsExist( m_manager, name.c_str() ), 1u );
    // Names are compared without regard to letter case.
    std::wstring upper = name;
    for ( wchar_t &c : upper )
        c = static_cast< wchar_t >( towupper( c ) );
    EXPECT_EQ( Service::IsExist( m_manager, upper.c_str() ), 1u );
    const LPtrRef< Service > service = Open( name, Service::AccessType::QueryConfig );
    ASSERT_NE( service->GetHandle()->Get(), nullptr );
    EXPECT_EQ( service->GetManager().Get(), m_manager.Get() );
}

TEST_F( ServiceControlServiceTest, IsExistPassesOtherErrors )
{
    // A name with a backslash is no service name at all: the family's
    // exception reaches the caller instead of an answer.
    EXPECT_TRUE( RaisesWindowsError< Service::Exception >( [&] { Service::IsExist( m_manager, L"ScTest\\Invalid" ); },
                                               ERROR_INVALID_NAME ) );
}

// --- Service: create --------------------------------------------------------

TEST_F( ServiceControlServiceTest, CreatePassesEveryArgumentInItsPlace )
{
    struct Row
    {
        const char *name;
        LUnicodeStringArray dependencies;
        bool present;
        std::wstring multiString;
    };
    const Row rows[] = {
        // An empty array: no list at all.
        { "no dependencies", LUnicodeStringArray(), false, std::wstring() },
        { "two dependencies", Strings( { L"ScTestDepA", L"ScTestDepB" } ), true,
          std::wstring( L"ScTestDepA\0ScTestDepB\0\0", 23 ) },
    };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.name );
        const std::wstring name = Name( row.present ? L"_Two" : L"_None" );
        const std::wstring image = Image( name );
        const LPtrRef< Service > service =
            Service::Create( m_manager, name.c_str(), ( name + L" created display" ).c_str(), Service::AccessType::AllAccess,
                             Service::Type::OwnProcess, Service::StartType::Disabled,
                             Service::ErrorControlType::Severe, image.c_str(), L"ScTestGroup", 0, row.dependencies,
                             LUnicodeString(), LUnicodeString() );
        ASSERT_NE( service->GetHandle()->Get(), nullptr );
        EXPECT_EQ( ReadText( name, L"DisplayName" ), name + L" created display" );
        EXPECT_EQ( ReadNumber( name, L"Type" ), DWORD( SERVICE_WIN32_OWN_PROCESS ) );
        EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DISABLED ) );
        EXPECT_EQ( ReadNumber( name, L"ErrorControl" ), DWORD( SERVICE_ERROR_SEVERE ) );
        EXPECT_EQ( ReadText( name, L"ImagePath" ), image );
        EXPECT_EQ( ReadText( name, L"Group" ), L"ScTestGroup" );
        // No account given: the service runs as the local system.
        EXPECT_EQ( ReadText( name, L"ObjectName" ), L"LocalSystem" );
        const RegistryValue dependencies = ReadServiceValue( name, L"DependOnService" );
        EXPECT_EQ( dependencies.present, row.present );
        if ( row.present )
        {
            EXPECT_EQ( dependencies.type, DWORD( REG_MULTI_SZ ) );
            EXPECT_EQ( dependencies.units, row.multiString );
        }
    }
}

TEST_F( ServiceControlServiceTest, CreateFailuresCreateNothing )
{
    const std::wstring existing = Register( L"_Existing" ).GetName();
    const std::wstring fresh = Name( L"_Fresh" );
    const LPtrRef< Manager > connectOnly = Manager::OpenLocal( Manager::AccessType::Connect );
    const auto create = [&]( LPtrRef< Manager > manager, const std::wstring &name, const std::wstring &displayName ) {
        Service::Create( manager, name.c_str(), displayName.c_str(), Service::AccessType::AllAccess,
                         Service::Type::OwnProcess, Service::StartType::OnDemand, Service::ErrorControlType::Normal,
                         L"C:\\ScTest\\never.exe", LUnicodeString(), 0, LUnicodeStringArray(), LUnicodeString(),
                         LUnicodeString() );
    };

    EXPECT_TRUE( RaisesWindowsError< Service::AlreadyExistException >(
        [&] { create( m_manager, existing, L"ScTest another display" ); }, ERROR_SERVICE_EXISTS ) );
    EXPECT_EQ( ReadText( existing, L"DisplayName" ), existing + L" display" );
    EXPECT_EQ( ReadText( existing, L"ImagePath" ).find( L"never" ), std::wstring::npos );

    // Another service's display name: Wine refuses it with 1078 and creates
    // nothing; Windows 10 1709 and later create the service.
    const std::wstring sameDisplay = Name( L"_SameDisplay" );
    bool refused = false;
    try
    {
        create( m_manager, sameDisplay, existing + L" display" );
    }
    catch ( const Service::DuplicateNameException &e )
    {
        refused = true;
        EXPECT_EQ( unsigned( ERROR_DUPLICATE_SERVICE_NAME ), e.GetWindowsError() );
    }
    EXPECT_EQ( !refused, KeyExists( sameDisplay ) );
    EXPECT_EQ( ReadText( existing, L"DisplayName" ), existing + L" display" );

    // A manager opened for connecting only may not create.
    EXPECT_TRUE( RaisesWindowsError< Service::AccessDeniedException >(
        [&] { create( connectOnly, fresh, L"ScTest fresh display" ); }, ERROR_ACCESS_DENIED ) );
    EXPECT_FALSE( KeyExists( fresh ) );

    // Codes outside the table give the family's exception.
    EXPECT_TRUE( RaisesWindowsError< Service::Exception >( [&] { create( m_manager, L"ScTest\\Invalid", L"ScTest invalid" ); },
                                               ERROR_INVALID_NAME ) );
}

TEST_F( ServiceControlServiceTest, CreateOverANameMarkedForDeletionIsItsLeaf )
{
    // The old entry stays while a handle to it is open; Wine answers 1072, and
    // so does Windows, also for a while after the last handle closed. Create
    // tells it apart: a registration turns it into "restart first".
    const std::wstring name = Register().GetName();
    const LPtrRef< Service > old = Open( name );
    old->Delete();
    EXPECT_TRUE( RaisesWindowsError< Service::MarkedForDeleteException >(
        [&] { CreateOwnProcess( name, L"ScTest recreated display" ); }, ERROR_SERVICE_MARKED_FOR_DELETE ) );
}

// --- Service: change configuration and description -------------------------

TEST_F( ServiceControlServiceTest, ChangeConfigWritesEverySetting )
{
    const std::wstring name = Register().GetName();
    const std::wstring image = Image( name + L"_Changed" );
    Open( name )->ChangeConfig( L"ScTest changed display", Service::Type::OwnProcess, Service::StartType::Disabled,
                                Service::ErrorControlType::Critical, image.c_str(), L"ScTestChangedGroup", 0,
                                Strings( { L"ScTestDepC" } ), LUnicodeString(), LUnicodeString() );
    EXPECT_EQ( ReadText( name, L"DisplayName" ), L"ScTest changed display" );
    EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DISABLED ) );
    EXPECT_EQ( ReadNumber( name, L"ErrorControl" ), DWORD( SERVICE_ERROR_CRITICAL ) );
    EXPECT_EQ( ReadText( name, L"ImagePath" ), image );
    EXPECT_EQ( ReadText( name, L"Group" ), L"ScTestChangedGroup" );
    EXPECT_EQ( ReadServiceValue( name, L"DependOnService" ).units, std::wstring( L"ScTestDepC\0\0", 12 ) );
}

TEST_F( ServiceControlServiceTest, ChangeConfigLeavesEmptySettingsAsTheyAre )
{
    const LUnicodeString terminatorOnly = TerminatorOnly();
    ASSERT_NE( terminatorOnly.Data(), nullptr );
    ASSERT_EQ( terminatorOnly.Length(), 0u );
    struct Row
    {
        const char *name;
        LUnicodeString empty;
    };
    // Both forms of the empty string: Wine refuses an empty binary path (87)
    // and would clear the display name and the group.
    const Row rows[] = { { "without a block", LUnicodeString() }, { "a lone terminator", terminatorOnly } };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.name );
        const std::wstring name = Name( row.empty.Data() ? L"_Block" : L"_NoBlock" );
        const std::wstring image = Image( name );
        const LPtrRef< Service > service =
            Service::Create( m_manager, name.c_str(), ( name + L" kept" ).c_str(), Service::AccessType::AllAccess,
                             Service::Type::OwnProcess, Service::StartType::OnDemand, Service::ErrorControlType::Normal,
                             image.c_str(), L"ScTestKeptGroup", 0, LUnicodeStringArray(), LUnicodeString(),
                             LUnicodeString() );
        service->ChangeConfig( row.empty, Service::Type::OwnProcess, Service::StartType::Automatic,
                               Service::ErrorControlType::Ignore, row.empty, row.empty, 0, LUnicodeStringArray(),
                               row.empty, row.empty );
        // The numbers are always written.
        EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_AUTO_START ) );
        EXPECT_EQ( ReadNumber( name, L"ErrorControl" ), DWORD( SERVICE_ERROR_IGNORE ) );
        EXPECT_EQ( ReadText( name, L"ImagePath" ), image );
        EXPECT_EQ( ReadText( name, L"DisplayName" ), name + L" kept" );
        EXPECT_EQ( ReadText( name, L"Group" ), L"ScTestKeptGroup" );
        EXPECT_EQ( ReadText( name, L"ObjectName" ), L"LocalSystem" );
        // The dependencies are not compared: Wine 8 drops the list on every
        // change, whether the pointer is null or not (Windows keeps it when
        // the pointer is null).
    }
}

TEST_F( ServiceControlServiceTest, ChangeConfigFailuresChangeNothing )
{
    const std::wstring other = Register( L"_Other" ).GetName();
    const std::wstring name = Register().GetName();
    const auto change = [&]( Service &service, const std::wstring &displayName ) {
        service.ChangeConfig( displayName.c_str(), Service::Type::OwnProcess, Service::StartType::Disabled,
                              Service::ErrorControlType::Normal, LUnicodeString(), LUnicodeString(), 0,
                              LUnicodeStringArray(), LUnicodeString(), LUnicodeString() );
    };

    // Another service's display name: Wine refuses it with 1078 and writes
    // nothing, the start type neither; Windows 10 1709 and later accept it.
    bool refused = false;
    try
    {
        change( *Open( name ), other + L" display" );
    }
    catch ( const Service::DuplicateNameException &e )
    {
        refused = true;
        EXPECT_EQ( unsigned( ERROR_DUPLICATE_SERVICE_NAME ), e.GetWindowsError() );
    }
    EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( refused ? SERVICE_DEMAND_START : SERVICE_DISABLED ) );
    EXPECT_EQ( ReadText( name, L"DisplayName" ), refused ? name + L" display" : other + L" display" );
    if ( !refused )
        change( *Open( name ), name + L" display" );
    const DWORD start = ReadNumber( name, L"Start" );

    // Opened for querying only.
    EXPECT_TRUE( RaisesWindowsError< Service::AccessDeniedException >(
        [&] { change( *Open( name, Service::AccessType::QueryConfig ), L"ScTest denied display" ); },
        ERROR_ACCESS_DENIED ) );
    EXPECT_EQ( ReadNumber( name, L"Start" ), start );
    EXPECT_EQ( ReadText( name, L"DisplayName" ), name + L" display" );
}

TEST_F( ServiceControlServiceTest, ChangeDescription )
{
    const std::wstring name = Register().GetName();
    const LPtrRef< Service > service = Open( name );
    service->ChangeDescription( L"ScTest description" );
    EXPECT_EQ( Description( name ), L"ScTest description" );

    // An empty description, in either form, leaves the text as it is.
    service->ChangeDescription( LUnicodeString() );
    EXPECT_EQ( Description( name ), L"ScTest description" );
    const LUnicodeString terminatorOnly = TerminatorOnly();
    ASSERT_NE( terminatorOnly.Data(), nullptr );
    service->ChangeDescription( terminatorOnly );
    EXPECT_EQ( Description( name ), L"ScTest description" );

    EXPECT_TRUE( RaisesWindowsError< Service::AccessDeniedException >(
        [&] { Open( name, Service::AccessType::QueryConfig )->ChangeDescription( L"ScTest denied" ); },
        ERROR_ACCESS_DENIED ) );
    EXPECT_EQ( Description( name ), L"ScTest description" );
}

TEST_F( ServiceControlServiceTest, ChangeDescriptionWithoutTheFunctionIsNotSupported )
{
    const std::wstring name = Register().GetName();
    const LPtrRef< Service > service = Open( name );
    // A system without ChangeServiceConfig2W, for the length of the call.
    struct Missing
    {
        Missing() : saved( LLateBound().ChangeServiceConfig2W ) { LLateBound().ChangeServiceConfig2W = 0; }
        ~Missing() { LLateBound().ChangeServiceConfig2W = saved; }
        BOOL( WINAPI *saved )( SC_HANDLE, DWORD, LPVOID );
    };
    {
        Missing missing;
        ASSERT_NE( missing.saved, nullptr );
        EXPECT_TRUE( RaisesWindowsError< Service::NotSupportedException >(
            [&] { service->ChangeDescription( L"ScTest unsupported" ); }, ERROR_CALL_NOT_IMPLEMENTED ) );
    }
    EXPECT_EQ( Description( name ), L"<none>" );
    service->ChangeDescription( L"ScTest supported again" );
    EXPECT_EQ( Description( name ), L"ScTest supported again" );
}

// --- Service: query configuration -------------------------------------------

TEST_F( ServiceControlServiceTest, QueryConfigGrowsItsBuffer )
{
    struct Row
    {
        const char *name;
        size_t pathLength;
        size_t displayLength;
        LUnicodeStringArray dependencies;
        DWORD minimumNeeded; // what the record must take at least, to choose the growth step
        DWORD maximumNeeded;
    };
    const Row rows[] = {
        // 128 bytes are too few; twice as many are enough.
        { "doubled", 20, 12, LUnicodeStringArray(), 129, 256 },
        // More than twice as many are needed: the reported size is taken.
        { "reported", 400, 250, Strings( { L"ScTestDepA", L"ScTestDepB", L"ScTestDepC" } ), 1000, 4000 },
    };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.name );
        const std::wstring name = Name( row.pathLength > 100 ? L"_Long" : L"_Short" );
        const std::wstring path = L"C:\\" + std::wstring( row.pathLength, L'p' ) + L".exe";
        const std::wstring display = std::wstring( row.displayLength, L'd' );
        // Wine keeps dependencies in the registry but reports none here;
        // Windows reports them, and they add to the size.
        const LPtrRef< Service > created =
            Service::Create( m_manager, name.c_str(), display.c_str(), Service::AccessType::AllAccess,
                             Service::Type::OwnProcess, Service::StartType::Disabled,
                             Service::ErrorControlType::Severe, path.c_str(), L"ScTestQueryGroup", 0,
                             row.dependencies, LUnicodeString(), LUnicodeString() );

        // The record really is larger than the first buffer.
        BYTE probe[ 128 ];
        DWORD needed = 0;
        ASSERT_FALSE( ::QueryServiceConfigW( created->GetHandle()->Get(),
                                             reinterpret_cast< QUERY_SERVICE_CONFIGW * >( probe ), sizeof( probe ),
                                             &needed ) );
        ASSERT_EQ( ::GetLastError(), DWORD( ERROR_INSUFFICIENT_BUFFER ) );
        ASSERT_GE( needed, row.minimumNeeded );
        ASSERT_LE( needed, row.maximumNeeded );

        const LPtrRef< Service::Config > config = Open( name, Service::AccessType::QueryConfig )->QueryConfig();
        EXPECT_EQ( config->GetType(), unsigned( SERVICE_WIN32_OWN_PROCESS ) );
        EXPECT_EQ( config->GetStartType(), unsigned( SERVICE_DISABLED ) );
        EXPECT_EQ( config->GetErrorControl(), unsigned( SERVICE_ERROR_SEVERE ) );
        EXPECT_EQ( Text( config->GetBinaryPath() ), path );
        EXPECT_EQ( Text( config->GetLoadOrderGroup() ), L"ScTestQueryGroup" );
        EXPECT_EQ( Text( config->GetServiceStartName() ), L"LocalSystem" );
        EXPECT_EQ( Text( config->GetDisplayName() ), display );
    }
}

TEST_F( ServiceControlServiceTest, QueryConfigOfAServiceWithoutDependencies )
{
    const std::wstring name = Register().GetName();
    const LPtrRef< Service::Config > config = Open( name, Service::AccessType::QueryConfig )->QueryConfig();
    // The manager reports the list as a lone zero: one empty name, and
    // nothing read past it (the account name follows it in the record).
    ASSERT_EQ( config->GetDependencies().Length(), 1u );
    EXPECT_EQ( config->GetDependencies()[ 0 ].Length(), 0u );
    EXPECT_EQ( Text( config->GetServiceStartName() ), L"LocalSystem" );
    EXPECT_EQ( Text( config->GetLoadOrderGroup() ), L"" );
    EXPECT_EQ( Text( config->GetDisplayName() ), name + L" display" );
    EXPECT_EQ( config->GetStartType(), unsigned( SERVICE_DEMAND_START ) );
}

// --- Service: start, stop, control ------------------------------------------

TEST_F( ServiceControlServiceTest, StartAndStop )
{
    const std::wstring name = Register().GetName();
    const LPtrRef< Service > service = Open( name );
    service->Start();
    EXPECT_EQ( StateOf( name ), DWORD( SERVICE_RUNNING ) );
    EXPECT_TRUE( RaisesWindowsError< Service::AlreadyRunningException >( [&] { service->Start(); },
                                                             ERROR_SERVICE_ALREADY_RUNNING ) );
    EXPECT_EQ( StateOf( name ), DWORD( SERVICE_RUNNING ) );

    // The stand-in reports stopped before the control returns; Wine shows
    // the state at once, Windows may still show the stop pending.
    const LPtrRef< Service::Status > status = service->Stop();
    EXPECT_EQ( status->GetServiceType(), unsigned( SERVICE_WIN32_OWN_PROCESS ) );
    EXPECT_TRUE( IsStoppedOrStopping( status->GetCurrentState() ) ) << status->GetCurrentState();
    EXPECT_TRUE( WaitForStopped( name ) );
    EXPECT_TRUE( RaisesWindowsError< Service::NotRunningException >( [&] { service->Stop(); }, ERROR_SERVICE_NOT_ACTIVE ) );
    EXPECT_TRUE( RaisesWindowsError< Service::NotRunningException >(
        [&] { service->Control( Service::ControlType::Stop ); }, ERROR_SERVICE_NOT_ACTIVE ) );
}

TEST_F( ServiceControlServiceTest, StopOfAServiceThatDoesNotStop )
{
    // Stop pending: the control succeeds and reports state 3.
    StandIn::Service &standInPending = Register( L"_Pending", L"pending" );
    standInPending.Start();
    const std::wstring pending = standInPending.GetName();
    const LPtrRef< Service::Status > status = Open( pending, Service::AccessType::Stop )->Stop();
    EXPECT_EQ( status->GetCurrentState(), unsigned( SERVICE_STOP_PENDING ) );
    EXPECT_EQ( StateOf( pending ), DWORD( SERVICE_STOP_PENDING ) );

    // No controls accepted: refused with 1052, on Wine as on Windows.
    StandIn::Service &standInRefusing = Register( L"_NoControls", L"nocontrols" );
    standInRefusing.Start();
    const std::wstring refusing = standInRefusing.GetName();
    EXPECT_TRUE( RaisesWindowsError< Service::InvalidControlException >(
        [&] { Open( refusing, Service::AccessType::Stop )->Stop(); }, ERROR_INVALID_SERVICE_CONTROL ) );
    EXPECT_EQ( StateOf( refusing ), DWORD( SERVICE_RUNNING ) );
}

TEST_F( ServiceControlServiceTest, StartOfAServiceThatEndsAtOnceIsAFamilyError )
{
    // Wine answers 1053 when the service reports stopped instead of running
    // (Windows reports the start as done).
    const std::wstring name = Register( L"", L"exit" ).GetName();
    EXPECT_TRUE( RaisesWindowsError< Service::Exception >( [&] { Open( name )->Start(); }, ERROR_SERVICE_REQUEST_TIMEOUT ) );
    EXPECT_EQ( StateOf( name ), DWORD( SERVICE_STOPPED ) );
}

TEST_F( ServiceControlServiceTest, OperationsWithoutTheirAccessAreDenied )
{
    const std::wstring name = Register().GetName();
    const DeniedCase rows[] = {
        { "ChangeConfig", Service::AccessType::QueryConfig,
          []( Service &s ) {
              s.ChangeConfig( LUnicodeString(), Service::Type::OwnProcess, Service::StartType::Disabled,
                              Service::ErrorControlType::Normal, LUnicodeString(), LUnicodeString(), 0,
                              LUnicodeStringArray(), LUnicodeString(), LUnicodeString() );
          } },
        { "ChangeDescription", Service::AccessType::QueryConfig,
          []( Service &s ) { s.ChangeDescription( L"ScTest denied" ); } },
        { "QueryConfig", Service::AccessType::Start, []( Service &s ) { s.QueryConfig(); } },
        { "Start", Service::AccessType::QueryConfig, []( Service &s ) { s.Start(); } },
        { "Stop", Service::AccessType::Start, []( Service &s ) { s.Stop(); } },
        { "Delete", Service::AccessType::Stop, []( Service &s ) { s.Delete(); } },
        { "IsMarkedForDelete", Service::AccessType::QueryConfig, []( Service &s ) { s.IsMarkedForDelete(); } },
    };
    for ( const DeniedCase &row : rows )
    {
        SCOPED_TRACE( row.name );
        ExpectDenied( name, row );
    }
    // None of them did anything.
    EXPECT_EQ( StateOf( name ), DWORD( SERVICE_STOPPED ) );
    EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DEMAND_START ) );
    EXPECT_EQ( Description( name ), L"<none>" );
    EXPECT_EQ( Service::IsExist( m_manager, name.c_str() ), 1u );
}

// A service handle whose object cannot be allocated is closed: the service
// deleted afterwards goes at once, as it does only with its last handle.
// (No count shows a service handle: on Wine and on Windows it is no kernel
// handle.) Each run of Create makes a service of its own.
TEST_F( ServiceControlServiceTest, RunningOutOfMemoryWhileWrappingAHandleClosesIt )
{
    const std::wstring opened = Register( L"_Opened" ).GetName();
    EXPECT_GT( ForEachFailedAllocation( [&] { Open( opened ); }, []( unsigned int ) {} ), 0u );
    EXPECT_TRUE( DeletedAtOnce( opened ) );

    std::wstring created;
    unsigned int run = 0;
    const unsigned int failed = ForEachFailedAllocation(
        [&] {
            created = Name( ( L"_Created" + std::to_wstring( ++run ) ).c_str() );
            CreateOwnProcess( created, created + L" display" );
        },
        [&]( unsigned int number ) {
            if ( KeyExists( created ) )
            {
                EXPECT_TRUE( DeletedAtOnce( created ) ) << "allocation " << number << " failed (0: none)";
            }
        } );
    EXPECT_GT( failed, 0u );
}

// --- Service: deletion ------------------------------------------------------

TEST_F( ServiceControlServiceTest, DeleteMarksTheServiceUntilTheLastHandleCloses )
{
    const std::wstring name = Register().GetName();
    {
        const LPtrRef< Service > service = Open( name );
        EXPECT_EQ( service->IsMarkedForDelete(), 0u );
        service->Delete();
        EXPECT_EQ( service->IsMarkedForDelete(), 1u );
        EXPECT_EQ( Open( name, Service::AccessType::ChangeConfig )->IsMarkedForDelete(), 1u );
        // The object stays usable until it is released, and the questions
        // changed nothing.
        EXPECT_EQ( Text( service->QueryConfig()->GetDisplayName() ), name + L" display" );
        EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DEMAND_START ) );
        EXPECT_TRUE( KeyExists( name ) );
    }
    // Releasing the object closed its handle, and the manager deleted the service.
    EXPECT_EQ( Service::IsExist( m_manager, name.c_str() ), 0u );
    EXPECT_FALSE( KeyExists( name ) );
}

TEST_F( ServiceControlServiceTest, ARunningServiceMarkedForDeletion )
{
    const std::wstring name = Register().GetName();
    {
        const LPtrRef< Service > service = Open( name );
        service->Start();
        service->Delete();
        EXPECT_EQ( StateOf( name ), DWORD( SERVICE_RUNNING ) );

        EXPECT_TRUE( RaisesWindowsError< Service::MarkedForDeleteException >( [&] { service->Delete(); },
                                                                  ERROR_SERVICE_MARKED_FOR_DELETE ) );
        EXPECT_TRUE( RaisesWindowsError< Service::MarkedForDeleteException >(
            [&] {
                service->ChangeConfig( LUnicodeString(), Service::Type::OwnProcess, Service::StartType::Disabled,
                                       Service::ErrorControlType::Normal, LUnicodeString(), LUnicodeString(), 0,
                                       LUnicodeStringArray(), LUnicodeString(), LUnicodeString() );
            },
            ERROR_SERVICE_MARKED_FOR_DELETE ) );
        EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DEMAND_START ) );
        // Wine looks at the running state first (1056); the 1072 of Start
        // and Control, which Wine does not give, is shown with the tables.
        EXPECT_TRUE( RaisesWindowsError< Service::AlreadyRunningException >( [&] { service->Start(); },
                                                                 ERROR_SERVICE_ALREADY_RUNNING ) );
        // Wine lets the stop through (and, as for any stop, Windows may
        // still show it pending).
        EXPECT_TRUE( IsStoppedOrStopping( service->Stop()->GetCurrentState() ) );
        EXPECT_TRUE( WaitForStopped( name ) );
    }
    // Stopped and without handles: the manager deletes it once the
    // service's process has ended.
    for ( int i = 0; i < 100 && KeyExists( name ); ++i )
        ::Sleep( 100 );
    EXPECT_EQ( Service::IsExist( m_manager, name.c_str() ), 0u );
    EXPECT_FALSE( KeyExists( name ) );
}
