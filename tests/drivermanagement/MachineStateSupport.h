// The installed pieces of the catalogue's drivers and of the remover, as a
// machine holds them: service entries, usage records, event-log sources,
// "LegacyDriver" device nodes and files. Arranged and read with raw Win32
// calls, never with the classes under test; whatever a test made is removed
// again, by name, when its Pieces object goes.
//
// These tests work under the real names of the drivers and of the remover;
// only this test program uses them in its Wine prefix, one test at a time.
#pragma once

#include "LifeTimeTestSupport.h"

#include "support/ServiceHandle.h"
#include "support/StandInService.h"
#include "system/RegistryTestSupport.h"

#include "foundation/Platform.h"

#include <setupapi.h>

#include <cwctype>
#include <string>
#include <vector>

namespace MachineState {

using LifeTimeTests::Narrow;
namespace Registry = LifeTimeTests::Registry;

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
const wchar_t EventLogKey[] = L"System\\CurrentControlSet\\Services\\Eventlog\\";
const GUID LegacyDriverGuid = { 0x8ECC055D, 0x047F, 0x11D1, { 0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1 } };

// The five drivers, in catalogue order.
const wchar_t *const DriverNames[] = { L"vxlnk03", L"vxlnk04", L"vxvol02", L"vxaid02", L"vxenv01" };

inline std::wstring SystemDirectory()
{
    wchar_t path[ MAX_PATH + 1 ] = {};
    const UINT length = ::GetSystemDirectoryW( path, MAX_PATH );
    EXPECT_TRUE( length > 0 && length < MAX_PATH );
    return path;
}

// C:\windows\system32\drivers\NAME.sys
inline std::wstring DriverFile( const std::wstring &name )
{
    return SystemDirectory() + L"\\drivers\\" + name + L".sys";
}

inline std::wstring ServiceKey( const std::wstring &name )
{
    return ServicesKey + name;
}

inline std::wstring SourceKey( const std::wstring &log, const std::wstring &source )
{
    return EventLogKey + log + L"\\" + source;
}

inline bool HasService( const std::wstring &name )
{
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    VxTest::ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_STATUS ) );
    return service.Get() != 0;
}

inline bool HasFile( const std::wstring &path )
{
    return ::GetFileAttributesW( path.c_str() ) != INVALID_FILE_ATTRIBUTES;
}

// A REG_EXPAND_SZ without its terminator, unexpanded; "?" when missing or of
// another type.
inline std::wstring ExpandableText( const std::wstring &path, const wchar_t *name )
{
    DWORD type = 0;
    std::vector< unsigned char > bytes;
    if ( !Registry::Get( path, name, type, bytes ) || type != REG_EXPAND_SZ )
        return L"?";
    std::wstring text( reinterpret_cast< const wchar_t * >( bytes.data() ), bytes.size() / sizeof( wchar_t ) );
    while ( !text.empty() && text.back() == 0 )
        text.pop_back();
    return text;
}

// The source is registered in log, as this system registers its sources:
// error, warning and information events, messageFile as the only message
// file, no categories; and otherLog has no source of the name.
inline void ExpectSource( const std::wstring &log, const std::wstring &source, const std::wstring &messageFile,
                          const std::wstring &otherLog )
{
    const std::wstring key = SourceKey( log, source );
    EXPECT_EQ( messageFile, ExpandableText( key, L"EventMessageFile" ) );
    EXPECT_EQ( 7, Registry::Number( key, L"TypesSupported" ) );
    EXPECT_FALSE( Registry::HasValue( key, L"CategoryCount" ) );
    EXPECT_FALSE( Registry::HasValue( key, L"CategoryMessageFile" ) );
    EXPECT_FALSE( Registry::HasValue( key, L"ParameterMessageFile" ) );
    EXPECT_FALSE( Registry::HasKey( SourceKey( otherLog, source ) ) );
}

// The "LegacyDriver" setup class, registered while the object lives: a
// fresh Wine prefix has none (Windows always has it).
class LegacyDriverClass
{
public:
    LegacyDriverClass()
        : m_key( L"System\\CurrentControlSet\\Control\\Class\\{8ECC055D-047F-11D1-A537-0000F8753ED1}" )
    {
        m_key.SetText( L"", L"Class", REG_SZ, L"LegacyDriver" );
    }

private:
    RegistryTest::OwnedTree m_key;
};

// Calls visit( set, device, service ) for each node of the class.
template < class Visit >
void ForEachNode( Visit visit )
{
    HDEVINFO set = ::SetupDiGetClassDevsW( &LegacyDriverGuid, 0, 0, 0 );
    if ( set == INVALID_HANDLE_VALUE )
        return;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof( device );
    for ( DWORD i = 0; ::SetupDiEnumDeviceInfo( set, i, &device ); ++i )
    {
        wchar_t service[ 261 ] = {};
        ::SetupDiGetDeviceRegistryPropertyW( set, &device, SPDRP_SERVICE, 0, reinterpret_cast< BYTE * >( service ),
                                             sizeof( service ) - sizeof( wchar_t ), 0 );
        if ( visit( set, device, std::wstring( service ) ) )
            --i;
    }
    ::SetupDiDestroyDeviceInfoList( set );
}

inline bool SameName( const std::wstring &a, const std::wstring &b )
{
    return ::CompareStringOrdinal( a.c_str(), -1, b.c_str(), -1, TRUE ) == CSTR_EQUAL;
}

// The number of nodes of the class whose service property names the service.
inline unsigned int NodesOf( const std::wstring &service )
{
    unsigned int count = 0;
    ForEachNode( [&]( HDEVINFO, SP_DEVINFO_DATA &, const std::wstring &named ) {
        count += SameName( named, service ) ? 1 : 0;
        return false;
    } );
    return count;
}

// What a test made; the destructor removes what is left of it.
class Pieces
{
public:
    Pieces() = default;
    Pieces( const Pieces & ) = delete;
    Pieces &operator=( const Pieces & ) = delete;
    ~Pieces() { RemoveAll(); }

    // A kernel driver's entry, as its installer makes it: demand start, the
    // file in the drivers directory.
    void DriverEntry( const std::wstring &name )
    {
        Entry( name, SERVICE_KERNEL_DRIVER, ( L"system32\\drivers\\" + name + L".sys" ).c_str() );
    }
    // An own-process service's entry.
    void ServiceEntry( const std::wstring &name, const std::wstring &command )
    {
        Entry( name, SERVICE_WIN32_OWN_PROCESS, command.c_str() );
    }
    // The driver's usage records say that nobody needs it any more.
    void NoLongerUsed( const std::wstring &name ) { Registry::SetNumber( LifeTime( name ), L"Auto", 1 ); }
    // A live time-bound record of an application.
    void StillUsed( const std::wstring &name )
    {
        Registry::SetNumber( LifeTime( name ), L"Auto", 1 );
        Registry::SetNumber( LifeTime( name ) + L"\\Application", L"Mode", 1 );
        Registry::SetTime( LifeTime( name ) + L"\\Application", L"Time", LifeTimeTests::Now() );
    }
    void Source( const std::wstring &log, const std::wstring &source, const std::wstring &messageFile )
    {
        m_sources.push_back( SourceKey( log, source ) );
        Registry::SetText( SourceKey( log, source ), L"EventMessageFile", messageFile, REG_EXPAND_SZ );
        Registry::SetNumber( SourceKey( log, source ), L"TypesSupported", 7 );
    }
    // A root node of the class "LegacyDriver" for the service, as Windows
    // makes one for a legacy driver; the class must be registered.
    void Node( const std::wstring &service )
    {
        m_nodes.push_back( service );
        std::wstring device = L"LEGACY_" + service;
        for ( wchar_t &c : device )
            c = static_cast< wchar_t >( towupper( c ) );
        HDEVINFO set = ::SetupDiCreateDeviceInfoList( &LegacyDriverGuid, 0 );
        SP_DEVINFO_DATA data = {};
        data.cbSize = sizeof( data );
        const bool made =
            ::SetupDiCreateDeviceInfoW( set, device.c_str(), &LegacyDriverGuid, 0, 0, DICD_GENERATE_ID, &data ) &&
            ::SetupDiRegisterDeviceInfo( set, &data, 0, 0, 0, 0 ) &&
            ::SetupDiSetDeviceRegistryPropertyW( set, &data, SPDRP_SERVICE,
                                                 reinterpret_cast< const BYTE * >( service.c_str() ),
                                                 static_cast< DWORD >( ( service.size() + 1 ) * sizeof( wchar_t ) ) );
        EXPECT_TRUE( made ) << "making the node " << Narrow( device ) << ": " << ::GetLastError();
        ::SetupDiDestroyDeviceInfoList( set );
    }
    void File( const std::wstring &path, const std::string &contents = "MZ" )
    {
        m_files.push_back( path );
        HANDLE file = ::CreateFileW( path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
        ASSERT_NE( INVALID_HANDLE_VALUE, file ) << "creating " << Narrow( path ) << ": " << ::GetLastError();
        DWORD written = 0;
        ::WriteFile( file, contents.data(), static_cast< DWORD >( contents.size() ), &written, 0 );
        ::CloseHandle( file );
    }
    // The whole installed state of a catalogue driver whose use has ended:
    // its entry with "Auto" = 1 and no records, its "System" source, its node
    // and its file.
    void Driver( const std::wstring &name )
    {
        DriverEntry( name );
        NoLongerUsed( name );
        Source( L"System", name, L"%SystemRoot%\\system32\\drivers\\" + name + L".sys" );
        Node( name );
        File( DriverFile( name ) );
    }
    // A service whose entry, key, source in the log and node the destructor
    // also removes, whoever made them.
    void Owns( const std::wstring &name, const std::wstring &log )
    {
        EXPECT_FALSE( name.empty() || log.empty() );
        if ( name.empty() || log.empty() )
            return;
        m_services.push_back( name );
        m_sources.push_back( SourceKey( log, name ) );
        m_nodes.push_back( name );
    }
    // A file the destructor also removes.
    void OwnsFile( const std::wstring &path ) { m_files.push_back( path ); }

    void RemoveAll()
    {
        for ( const std::wstring &name : m_services )
        {
            std::wstring failure;
            if ( !StandIn::Service::Remove( name, failure ) )
                ADD_FAILURE() << "removing the service " << Narrow( name ) << ": " << Narrow( failure );
            const LONG status = ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, ServiceKey( name ).c_str() );
            EXPECT_TRUE( status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ) << Narrow( name ) << " " << status;
        }
        for ( const std::wstring &key : m_sources )
            Registry::DeleteTree( key );
        for ( const std::wstring &service : m_nodes )
            ForEachNode( [&]( HDEVINFO set, SP_DEVINFO_DATA &device, const std::wstring &named ) {
                return SameName( named, service ) && ::SetupDiCallClassInstaller( DIF_REMOVE, set, &device );
            } );
        for ( const std::wstring &path : m_files )
        {
            if ( !::DeleteFileW( path.c_str() ) && ::GetLastError() != ERROR_FILE_NOT_FOUND )
                ADD_FAILURE() << "removing " << Narrow( path ) << ": " << ::GetLastError();
            FileTests::ForgetPending( L"\\??\\" + path );
        }
        m_services.clear();
        m_sources.clear();
        m_nodes.clear();
        m_files.clear();
    }

private:
    static std::wstring LifeTime( const std::wstring &name ) { return ServiceKey( name ) + L"\\LifeTime"; }

    void Entry( const std::wstring &name, DWORD type, const wchar_t *command )
    {
        ASSERT_FALSE( name.empty() );
        m_services.push_back( name );
        std::wstring failure;
        ASSERT_TRUE( StandIn::Service::Remove( name, failure ) ) << Narrow( failure );
        VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
        VxTest::ServiceHandle service( ::CreateServiceW( manager.Get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                         type, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command, 0,
                                                         0, 0, 0, 0 ) );
        ASSERT_NE( nullptr, service.Get() ) << "CreateServiceW " << Narrow( name ) << ": " << ::GetLastError();
    }

    std::vector< std::wstring > m_services;
    std::vector< std::wstring > m_sources;
    std::vector< std::wstring > m_nodes;
    std::vector< std::wstring > m_files;
};

} // namespace MachineState
