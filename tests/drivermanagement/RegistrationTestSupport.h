// Services of the registration tests, arranged and read with the plain Win32
// calls, so that the classes under test take no part in setting up or
// checking what they work on.
#pragma once

#include "support/FileTestSupport.h"
#include "support/ServiceHandle.h"
#include "support/ServiceValues.h"
#include "support/StandInService.h"
#include "system/RegistryTestSupport.h"

#include "foundation/LUnicodeStringArray.h"
#include "foundation/Platform.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace RegistrationTest {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";

using FileTests::Narrow;

inline std::wstring Upper( std::wstring text )
{
    for ( wchar_t &c : text )
        c = static_cast< wchar_t >( towupper( c ) );
    return text;
}

// Clears one entry of the late-bound table for its lifetime, standing for a
// system without the function.
template < class F >
class MissingFunction
{
public:
    explicit MissingFunction( F &entry ) : m_entry( entry ), m_saved( entry ) { m_entry = 0; }
    ~MissingFunction() { m_entry = m_saved; }
    bool WasThere() const { return m_saved != 0; }

private:
    MissingFunction( const MissingFunction & ) = delete;
    MissingFunction &operator=( const MissingFunction & ) = delete;

    F &m_entry;
    F m_saved;
};

inline LUnicodeStringArray Strings( const std::vector< std::wstring > &texts )
{
    LUnicodeStringArray result;
    for ( const std::wstring &text : texts )
        result.Append( LUnicodeString( text.c_str() ) );
    return result;
}

// The settings of a service entry; empty texts are not given to the manager.
struct Entry
{
    std::wstring displayName;
    DWORD type;
    DWORD startType;
    DWORD errorControl;
    std::wstring binaryPath;
    std::wstring loadOrderGroup;
    std::vector< std::wstring > dependencies;
    std::wstring account;
};

// A text value up to its first zero; "<none>" when it is not there.
inline std::wstring ReadText( const std::wstring &service, const wchar_t *name )
{
    const VxTest::RegistryValue value = VxTest::ReadServiceValue( service, name );
    return value.present ? std::wstring( value.units.c_str() ) : L"<none>";
}

inline DWORD ReadNumber( const std::wstring &service, const wchar_t *name )
{
    const VxTest::RegistryValue value = VxTest::ReadServiceValue( service, name );
    return value.present && value.type == REG_DWORD ? *reinterpret_cast< const DWORD * >( value.units.data() )
                                                    : 0xFFFFFFFFu;
}

inline bool KeyExists( const std::wstring &path )
{
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key ) )
        return false;
    ::RegCloseKey( key );
    return true;
}

inline bool ServiceExists( const std::wstring &name )
{
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    VxTest::ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_STATUS ) );
    return service.Get() != 0;
}

// The description as the manager reports it; "<none>" without one.
inline std::wstring Description( const std::wstring &name )
{
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    VxTest::ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_CONFIG ) );
    BYTE buffer[ 2048 ];
    DWORD size = 0;
    if ( !::QueryServiceConfig2W( service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer, sizeof( buffer ), &size ) )
        return L"<failed>";
    const wchar_t *text = reinterpret_cast< SERVICE_DESCRIPTIONW * >( buffer )->lpDescription;
    return text && *text ? text : L"<none>";
}

// A test's services: names of the test, free of leftovers of an earlier run
// and deleted afterwards, whoever created them.
class ServiceFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        m_standIns.clear();
        for ( const std::wstring &name : m_names )
        {
            std::wstring failure;
            if ( !StandIn::Service::Remove( name, failure ) )
                ADD_FAILURE() << "cannot remove the test's service " << Narrow( name ) << ": " << Narrow( failure );
        }
    }

    std::wstring Name( const std::wstring &suffix = std::wstring() )
    {
        const std::wstring name = Prefix() + RegistryTest::TestName() + suffix;
        std::wstring failure;
        EXPECT_TRUE( StandIn::Service::Remove( name, failure ) ) << Narrow( failure );
        m_names.push_back( name );
        return name;
    }

    // The stand-in service of tests/standins/service under a name of the test.
    StandIn::Service &StandInService( const std::wstring &suffix = std::wstring(), const wchar_t *mode = L"stop" )
    {
        m_standIns.emplace_back( new StandIn::Service( Prefix() + RegistryTest::TestName() + suffix, mode ) );
        return *m_standIns.back();
    }

    // Creates the entry with CreateServiceW, and its description when one is given.
    void CreateEntry( const std::wstring &name, const Entry &entry, const std::wstring &description = std::wstring() )
    {
        std::wstring dependencies;
        for ( const std::wstring &dependency : entry.dependencies )
            dependencies += dependency + L'\0';
        if ( !dependencies.empty() )
            dependencies += L'\0';
        VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
        VxTest::ServiceHandle service( ::CreateServiceW(
            manager.Get(), name.c_str(), Text( entry.displayName ), SERVICE_ALL_ACCESS, entry.type, entry.startType,
            entry.errorControl, Text( entry.binaryPath ), Text( entry.loadOrderGroup ), 0,
            dependencies.empty() ? 0 : dependencies.c_str(), Text( entry.account ), 0 ) );
        ASSERT_NE( service.Get(), nullptr ) << "CreateServiceW " << Narrow( name ) << ": " << ::GetLastError();
        if ( !description.empty() )
        {
            SERVICE_DESCRIPTIONW record = { const_cast< wchar_t * >( description.c_str() ) };
            ASSERT_TRUE( ::ChangeServiceConfig2W( service.Get(), SERVICE_CONFIG_DESCRIPTION, &record ) );
        }
    }

private:
    static std::wstring Prefix() { return L"DmReg_"; }
    static const wchar_t *Text( const std::wstring &text ) { return text.empty() ? 0 : text.c_str(); }

    std::vector< std::unique_ptr< StandIn::Service > > m_standIns;
    std::vector< std::wstring > m_names;
};

} // namespace RegistrationTest
