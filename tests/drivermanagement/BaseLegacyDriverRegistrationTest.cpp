// The legacy driver's registration and its root device node of the setup
// class "LegacyDriver", against Wine's SetupAPI. A fresh Wine prefix has no
// such class (Windows registers it); the tests register it for their own
// length, and make their device nodes with the setup functions themselves.
#include "RegistrationTestSupport.h"

#include "drivermanagement/BaseLegacyDriverRegistration.h"
#include "foundation/UApi.h"

#include <algorithm>
#include <functional>
#include <utility>

using DriverManagement::BaseLegacyDriverRegistration;
using DriverManagement::InstallResult;
using DriverManagement::RemoveResult;
using LCommon::System::ServiceControl::Service;
using RegistrationTest::KeyExists;
using RegistrationTest::MissingFunction;
using RegistrationTest::Narrow;
using RegistrationTest::ServiceExists;
using RegistrationTest::Upper;

namespace {

const wchar_t ClassRoot[] = L"System\\CurrentControlSet\\Control\\Class\\";
const wchar_t RootEnum[] = L"System\\CurrentControlSet\\Enum\\ROOT\\";
const GUID LegacyDriverGuid = { 0x8ECC055D, 0x047F, 0x11D1, { 0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1 } };

std::wstring GuidText( const GUID &guid )
{
    wchar_t text[ 64 ];
    swprintf( text, 64, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast< unsigned long >( guid.Data1 ),
              guid.Data2, guid.Data3, guid.Data4[ 0 ], guid.Data4[ 1 ], guid.Data4[ 2 ], guid.Data4[ 3 ],
              guid.Data4[ 4 ], guid.Data4[ 5 ], guid.Data4[ 6 ], guid.Data4[ 7 ] );
    return text;
}

SP_DEVINFO_DATA DeviceData()
{
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof( data );
    return data;
}

// The GUIDs registered under the class name, in the order the system reports them.
std::vector< GUID > LegacyDriverClasses()
{
    DWORD count = 0;
    ::SetupDiClassGuidsFromNameW( L"LegacyDriver", 0, 0, &count );
    std::vector< GUID > guids( count );
    if ( count && !::SetupDiClassGuidsFromNameW( L"LegacyDriver", guids.data(), count, &count ) )
        ADD_FAILURE() << "SetupDiClassGuidsFromNameW: " << ::GetLastError();
    return guids;
}

// A setup class named "LegacyDriver", registered while the object lives.
class LegacyDriverClass
{
public:
    explicit LegacyDriverClass( const GUID &guid ) : m_guid( guid ), m_key( ClassRoot + GuidText( guid ) )
    {
        m_key.SetText( L"", L"Class", REG_SZ, L"LegacyDriver" );
    }
    const GUID &Guid() const { return m_guid; }

private:
    GUID m_guid;
    RegistryTest::OwnedTree m_key;
};

// A device node: its instance identifier and its service property.
typedef std::pair< std::wstring, std::wstring > Node;

std::vector< Node > Nodes( const GUID &classGuid )
{
    std::vector< Node > nodes;
    HDEVINFO set = ::SetupDiGetClassDevsW( &classGuid, 0, 0, 0 );
    if ( set == INVALID_HANDLE_VALUE )
    {
        ADD_FAILURE() << "SetupDiGetClassDevsW: " << ::GetLastError();
        return nodes;
    }
    SP_DEVINFO_DATA device = DeviceData();
    for ( DWORD i = 0; ::SetupDiEnumDeviceInfo( set, i, &device ); ++i )
    {
        wchar_t id[ 256 ] = {};
        wchar_t service[ 261 ] = {};
        ::SetupDiGetDeviceInstanceIdW( set, &device, id, 256, 0 );
        ::SetupDiGetDeviceRegistryPropertyW( set, &device, SPDRP_SERVICE, 0, reinterpret_cast< BYTE * >( service ),
                                             sizeof( service ) - sizeof( wchar_t ), 0 );
        nodes.push_back( Node( id, service ) );
    }
    ::SetupDiDestroyDeviceInfoList( set );
    return nodes;
}

// The test's part of a class: the nodes whose instance identifier begins so.
std::vector< Node > Nodes( const GUID &classGuid, const std::wstring &idPrefix )
{
    std::vector< Node > mine;
    for ( const Node &node : Nodes( classGuid ) )
        if ( node.first.compare( 0, idPrefix.size(), idPrefix ) == 0 )
            mine.push_back( node );
    return mine;
}

struct Outcome
{
    bool wasThere;
    unsigned int answer;
    DWORD lastError;
};

// RemoveLegacyDeviceNode on a system without the function of the entry.
template < class F >
Outcome WithoutFunction( F &entry, const std::wstring &name )
{
    MissingFunction< F > missing( entry );
    ::SetLastError( 0 );
    const unsigned int answer = BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( name.c_str() );
    const DWORD error = ::GetLastError();
    return Outcome{ missing.WasThere(), answer, error };
}

class LegacyDeviceNodeTest : public RegistrationTest::ServiceFixture
{
protected:
    LegacyDeviceNodeTest() : m_class( LegacyDriverGuid ) {}

    void TearDown() override
    {
        // Whatever nodes of the test are left, in any class of the test.
        for ( const GUID &guid : m_classes )
        {
            HDEVINFO set = ::SetupDiGetClassDevsW( &guid, 0, 0, 0 );
            SP_DEVINFO_DATA device = DeviceData();
            for ( DWORD i = 0; ::SetupDiEnumDeviceInfo( set, i, &device ); )
            {
                wchar_t id[ 256 ] = {};
                ::SetupDiGetDeviceInstanceIdW( set, &device, id, 256, 0 );
                if ( std::wstring( id ).compare( 0, IdPrefix().size(), IdPrefix() ) == 0 &&
                     ::SetupDiCallClassInstaller( DIF_REMOVE, set, &device ) )
                    continue;
                ++i;
            }
            ::SetupDiDestroyDeviceInfoList( set );
        }
        for ( const std::wstring &device : m_devices )
            ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, ( RootEnum + device ).c_str() );
        ServiceFixture::TearDown();
    }

    // The instance identifiers of the test's nodes begin so.
    std::wstring IdPrefix() const { return L"ROOT\\LEGACY_DMREG_" + Upper( RegistryTest::TestName() ); }

    // Makes a root node LEGACY_<NAME> of the class, as Windows does for a
    // legacy driver, with the service property given. Answers its instance
    // identifier.
    std::wstring MakeNode( const std::wstring &deviceOf, const std::wstring &service,
                           const GUID &classGuid = LegacyDriverGuid )
    {
        const std::wstring device = L"LEGACY_" + Upper( deviceOf );
        m_devices.push_back( device );
        if ( std::find_if( m_classes.begin(), m_classes.end(),
                           [&]( const GUID &g ) { return IsEqualGUID( g, classGuid ); } ) == m_classes.end() )
            m_classes.push_back( classGuid );
        HDEVINFO set = ::SetupDiCreateDeviceInfoList( &classGuid, 0 );
        SP_DEVINFO_DATA data = DeviceData();
        wchar_t id[ 256 ] = {};
        const bool made =
            ::SetupDiCreateDeviceInfoW( set, device.c_str(), &classGuid, 0, 0, DICD_GENERATE_ID, &data ) &&
            ::SetupDiRegisterDeviceInfo( set, &data, 0, 0, 0, 0 ) &&
            ::SetupDiSetDeviceRegistryPropertyW( set, &data, SPDRP_SERVICE,
                                                 reinterpret_cast< const BYTE * >( service.c_str() ),
                                                 static_cast< DWORD >( ( service.size() + 1 ) * sizeof( wchar_t ) ) ) &&
            ::SetupDiGetDeviceInstanceIdW( set, &data, id, 256, 0 );
        EXPECT_TRUE( made ) << "making the node " << Narrow( device ) << ": " << ::GetLastError();
        ::SetupDiDestroyDeviceInfoList( set );
        return id;
    }

    LPtrRef< BaseLegacyDriverRegistration > Registration( const std::wstring &name )
    {
        return LPtrRef< BaseLegacyDriverRegistration >( new BaseLegacyDriverRegistration(
            name.c_str(), ( name + L" display" ).c_str(), L"", Service::StartType::OnDemand,
            Service::ErrorControlType::Normal, ( L"system32\\drivers\\" + name + L".sys" ).c_str(), L"",
            LUnicodeStringArray() ) );
    }

    LegacyDriverClass m_class;

private:
    std::vector< GUID > m_classes = { LegacyDriverGuid };
    std::vector< std::wstring > m_devices;
};

} // namespace

TEST( LegacyDeviceNodeClassTest, WithoutTheClassNothingIsRemoved )
{
    // A fresh Wine prefix knows no class of the name (Windows always has one).
    ASSERT_TRUE( LegacyDriverClasses().empty() );
    EXPECT_EQ( BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( L"DmReg_NoClass" ), 1u );
}

TEST_F( LegacyDeviceNodeTest, TheRegistrationIsTypeOneWithoutAccount )
{
    const std::wstring name = Name();
    EXPECT_EQ( Registration( name )->Install( 0 ), InstallResult::Installed );
    EXPECT_EQ( RegistrationTest::ReadNumber( name, L"Type" ), DWORD( SERVICE_KERNEL_DRIVER ) );
    EXPECT_EQ( RegistrationTest::ReadText( name, L"ImagePath" ), L"system32\\drivers\\" + name + L".sys" );
    EXPECT_EQ( Registration( name )->IsInstalledUpToDate(), 1u );
}

TEST_F( LegacyDeviceNodeTest, RemoveTakesTheEntryAndTheNode )
{
    const std::wstring name = Name();
    ASSERT_EQ( Registration( name )->Install( 0 ), InstallResult::Installed );
    MakeNode( name, name );
    ASSERT_EQ( Nodes( LegacyDriverGuid, IdPrefix() ).size(), 1u );
    EXPECT_EQ( Registration( name )->Remove( 0 ), RemoveResult::Removed );
    EXPECT_FALSE( ServiceExists( name ) );
    EXPECT_TRUE( Nodes( LegacyDriverGuid, IdPrefix() ).empty() );
    EXPECT_FALSE( KeyExists( RootEnum + ( L"LEGACY_" + Upper( name ) ) ) );
}

TEST_F( LegacyDeviceNodeTest, RemoveTakesTheNodeWhenTheEntryIsGone )
{
    const std::wstring name = Name();
    MakeNode( name, name );
    ASSERT_TRUE( KeyExists( RootEnum + ( L"LEGACY_" + Upper( name ) ) ) );
    EXPECT_EQ( Registration( name )->Remove( 0 ), RemoveResult::NotInstalled );
    EXPECT_TRUE( Nodes( LegacyDriverGuid, IdPrefix() ).empty() );
    EXPECT_FALSE( KeyExists( RootEnum + ( L"LEGACY_" + Upper( name ) ) ) );
}

TEST_F( LegacyDeviceNodeTest, OnlyTheFirstMatchingNodeGoes )
{
    const std::wstring name = Name();
    // Service names are compared without regard to letter case, and whole.
    MakeNode( name + L"_Other", name + L"X" );
    MakeNode( name, Upper( name ) );
    MakeNode( name, name );
    const std::vector< Node > before = Nodes( LegacyDriverGuid, IdPrefix() );
    ASSERT_EQ( before.size(), 3u );
    std::vector< Node > matching;
    for ( const Node &node : before )
        if ( node.second != name + L"X" )
            matching.push_back( node );
    ASSERT_EQ( matching.size(), 2u );

    EXPECT_EQ( BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( name.c_str() ), 1u );
    std::vector< Node > after = Nodes( LegacyDriverGuid, IdPrefix() );
    ASSERT_EQ( after.size(), 2u );
    for ( const Node &node : after )
        EXPECT_NE( node.first, matching[ 0 ].first ) << "the first matching node stays";
    // The second node keeps the driver's key in the enumeration tree.
    EXPECT_TRUE( KeyExists( RootEnum + ( L"LEGACY_" + Upper( name ) ) ) );

    EXPECT_EQ( BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( name.c_str() ), 1u );
    after = Nodes( LegacyDriverGuid, IdPrefix() );
    ASSERT_EQ( after.size(), 1u );
    EXPECT_EQ( after[ 0 ].second, name + L"X" );
    EXPECT_FALSE( KeyExists( RootEnum + ( L"LEGACY_" + Upper( name ) ) ) );
}

TEST_F( LegacyDeviceNodeTest, NoMatchAnswersOneAndRemovesNothing )
{
    const std::wstring name = Name();
    MakeNode( name + L"_Other", name + L"_Other" );
    const std::vector< Node > before = Nodes( LegacyDriverGuid, IdPrefix() );
    ASSERT_EQ( before.size(), 1u );
    EXPECT_EQ( BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( name.c_str() ), 1u );
    EXPECT_EQ( Nodes( LegacyDriverGuid, IdPrefix() ), before );
}

TEST_F( LegacyDeviceNodeTest, EveryClassOfTheNameIsSearched )
{
    // More classes than the first question has room for: the node lies in
    // the class reported last.
    const GUID extra[] = {
        { 0xD3E6A001, 0x5A1E, 0x4C0E, { 0x9D, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x01 } },
        { 0xD3E6A002, 0x5A1E, 0x4C0E, { 0x9D, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x02 } },
        { 0xD3E6A003, 0x5A1E, 0x4C0E, { 0x9D, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x03 } },
        { 0xD3E6A004, 0x5A1E, 0x4C0E, { 0x9D, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x04 } },
    };
    std::vector< std::unique_ptr< LegacyDriverClass > > classes;
    for ( const GUID &guid : extra )
        classes.emplace_back( new LegacyDriverClass( guid ) );
    const std::vector< GUID > reported = LegacyDriverClasses();
    ASSERT_EQ( reported.size(), 5u );
    const GUID last = reported.back();

    const std::wstring name = Name();
    MakeNode( name, name, last );
    ASSERT_EQ( Nodes( last, IdPrefix() ).size(), 1u );
    EXPECT_EQ( BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( name.c_str() ), 1u );
    EXPECT_TRUE( Nodes( last, IdPrefix() ).empty() );
}

TEST_F( LegacyDeviceNodeTest, MissingSetupFunctionsAnswerZero )
{
    const std::wstring name = Name();
    MakeNode( name, name );
    const std::vector< Node > before = Nodes( LegacyDriverGuid, IdPrefix() );
    ASSERT_EQ( before.size(), 1u );
    LLateBoundFunctions &table = LLateBound();
    struct Row
    {
        const char *function;
        std::function< Outcome( const std::wstring & ) > remove;
    };
    // The list of devices is destroyed after the property read and the class
    // installer fail, and that call clears the last error on Wine: the code
    // seen must have been given back.
    const Row rows[] = {
        { "SetupDiClassGuidsFromNameW",
          [&]( const std::wstring &n ) { return WithoutFunction( table.SetupDiClassGuidsFromNameW, n ); } },
        { "SetupDiGetClassDevsW",
          [&]( const std::wstring &n ) { return WithoutFunction( table.SetupDiGetClassDevsW, n ); } },
        // A listing that fails is no listing that ended: the node may
        // come later in it.
        { "SetupDiEnumDeviceInfo",
          [&]( const std::wstring &n ) { return WithoutFunction( table.SetupDiEnumDeviceInfo, n ); } },
        { "SetupDiGetDeviceRegistryPropertyW",
          [&]( const std::wstring &n ) { return WithoutFunction( table.SetupDiGetDeviceRegistryPropertyW, n ); } },
        { "SetupDiCallClassInstaller",
          [&]( const std::wstring &n ) { return WithoutFunction( table.SetupDiCallClassInstaller, n ); } },
    };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.function );
        const Outcome outcome = row.remove( name );
        EXPECT_TRUE( outcome.wasThere );
        EXPECT_EQ( outcome.answer, 0u );
        EXPECT_EQ( outcome.lastError, DWORD( ERROR_CALL_NOT_IMPLEMENTED ) );
        EXPECT_EQ( Nodes( LegacyDriverGuid, IdPrefix() ), before );
    }
    // The registration's Remove fails with the node's error once the entry
    // is gone: nothing but the node shows that the driver is not removed.
    {
        MissingFunction< HDEVINFO( WINAPI * )( const GUID *, PCWSTR, HWND, DWORD ) > missing(
            table.SetupDiGetClassDevsW );
        try
        {
            Registration( name )->Remove( 0 );
            ADD_FAILURE() << "Remove answered with the node left";
        }
        catch ( const BaseLegacyDriverRegistration::DeviceNodeException &e )
        {
            EXPECT_EQ( e.GetWindowsError(), DWORD( ERROR_CALL_NOT_IMPLEMENTED ) );
            EXPECT_STREQ( e.GetCall(), "RemoveLegacyDeviceNode" );
        }
    }
    EXPECT_EQ( Nodes( LegacyDriverGuid, IdPrefix() ), before );
    // With every function back, a later Remove takes the node without the
    // entry.
    EXPECT_EQ( Registration( name )->Remove( 0 ), RemoveResult::NotInstalled );
    EXPECT_TRUE( Nodes( LegacyDriverGuid, IdPrefix() ).empty() );
}
