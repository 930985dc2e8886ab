// The machine's state as text, one fact a line, in a fixed order, for the
// runner to compare and for people to read:
//
//   service NAME type=T start=S error=E state=STATE [marked-for-deletion] image=... group=... account=... display=...
//   service-key NAME                       a key below Services that the manager does not know
//   device \\.\NAMEi                     a driver's usage device that opens: the driver is loaded
//   source LOG\NAME Value=TYPE:DATA ...    an event source
//   devnode INSTANCE service=NAME          a "LegacyDriver" root device node
//   file PATH                              a file in the system or drivers directory
//   lifetime NAME [Auto=TYPE:DATA]         a driver's "LifeTime" key
//   record NAME\UNIQUE Value=TYPE:DATA ... one of its records
//   pending SOURCE -> TARGET               a restart operation (an empty target: a deletion)
//
// Only names starting with "vx" are shown (every name of the drivers, the
// remover and the helpers does). Text after " # " is a note for people
// (ages of records, whether a record's file exists), not part of the state.
#include "Machine.h"

#include <algorithm>
#include <cstdio>

namespace Machine {

namespace {

void Print( const std::wstring &line )
{
    std::fputs( ( Narrow( line ) + "\n" ).c_str(), stdout );
}

std::wstring Text( const wchar_t *text )
{
    const std::wstring value = text ? text : L"";
    return value.empty() || value.find_first_of( L" \t" ) != std::wstring::npos ? L"\"" + value + L"\"" : value;
}

// The vx names the manager lists, sorted.
std::vector< std::wstring > ServiceNames( SC_HANDLE manager )
{
    std::vector< std::wstring > names;
    std::vector< BYTE > buffer;
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    for ( ;; )
    {
        buffer.resize( needed > buffer.size() ? needed : buffer.size() + 4096 );
        const BOOL done = ::EnumServicesStatusExW( manager, SC_ENUM_PROCESS_INFO, SERVICE_DRIVER | SERVICE_WIN32,
                                                   SERVICE_STATE_ALL, buffer.data(), static_cast< DWORD >( buffer.size() ),
                                                   &needed, &count, &resume, 0 );
        const DWORD error = ::GetLastError();
        const ENUM_SERVICE_STATUS_PROCESSW *entries = reinterpret_cast< const ENUM_SERVICE_STATUS_PROCESSW * >( buffer.data() );
        for ( DWORD i = 0; i < count; ++i )
            if ( StartsWithVx( entries[ i ].lpServiceName ) )
                names.push_back( entries[ i ].lpServiceName );
        if ( done )
            break;
        if ( error != ERROR_MORE_DATA )
            Fail( "EnumServicesStatusExW", error );
    }
    std::sort( names.begin(), names.end(), LessNoCase );
    return names;
}

void DumpServices( std::vector< std::wstring > &listed )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError() );
    for ( const std::wstring &name : ServiceNames( manager.Get() ) )
    {
        ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(),
                                               SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG ) );
        if ( !service.Get() )
        {
            const DWORD error = ::GetLastError();
            if ( error == ERROR_SERVICE_DOES_NOT_EXIST )
                continue;
            Fail( "OpenServiceW " + Narrow( name ), error );
        }
        DWORD size = 0;
        ::QueryServiceConfigW( service.Get(), 0, 0, &size );
        std::vector< BYTE > config( size ? size : sizeof( QUERY_SERVICE_CONFIGW ) );
        QUERY_SERVICE_CONFIGW *c = reinterpret_cast< QUERY_SERVICE_CONFIGW * >( config.data() );
        if ( !::QueryServiceConfigW( service.Get(), c, static_cast< DWORD >( config.size() ), &size ) )
            Fail( "QueryServiceConfigW " + Narrow( name ), ::GetLastError() );
        SERVICE_STATUS status = {};
        if ( !::QueryServiceStatus( service.Get(), &status ) )
            Fail( "QueryServiceStatus " + Narrow( name ), ::GetLastError() );
        // A change that changes nothing is refused for a service marked for
        // deletion, and that is the only way to learn the mark.
        const bool marked = !::ChangeServiceConfigW( service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                                     0, 0, 0, 0, 0, 0, 0 ) &&
                            ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
        Print( L"service " + name + L" type=" + std::to_wstring( c->dwServiceType ) + L" start=" +
               std::to_wstring( c->dwStartType ) + L" error=" + std::to_wstring( c->dwErrorControl ) + L" state=" +
               Widen( StateName( status.dwCurrentState ) ) + ( marked ? L" marked-for-deletion" : L"" ) + L" image=" +
               Text( c->lpBinaryPathName ) + L" group=" + Text( c->lpLoadOrderGroup ) + L" account=" +
               Text( c->lpServiceStartName ) + L" display=" + Text( c->lpDisplayName ) );
        listed.push_back( Lower( name ) );
    }
}

// The usage devices of the five drivers that can be opened: the drivers
// that are loaded, as the remover tells.
void DumpDevices()
{
    for ( const CatalogueDriver &driver : Catalogue )
    {
        const std::wstring path = L"\\\\.\\" + std::wstring( driver.name ) + L"i";
        HANDLE device = ::CreateFileW( path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       0, OPEN_EXISTING, 0, 0 );
        if ( device == INVALID_HANDLE_VALUE )
            continue;
        ::CloseHandle( device );
        Print( L"device " + path );
    }
}

void DumpServiceKeys( const std::vector< std::wstring > &listed )
{
    Key services;
    if ( !services.Open( ServicesRoot ) )
        return;
    for ( const std::wstring &name : services.SubKeys() )
        if ( StartsWithVx( name ) && std::find( listed.begin(), listed.end(), Lower( name ) ) == listed.end() )
            Print( L"service-key " + name );
}

std::wstring Values( const Key &key )
{
    std::wstring text;
    for ( const std::wstring &name : key.ValueNames() )
    {
        Value value;
        if ( key.Read( name, value ) )
            text += L" " + ( name.empty() ? L"(default)" : name ) + L"=" + FormatValue( value );
    }
    return text;
}

void DumpSources()
{
    for ( const wchar_t *log : { L"Application", L"System" } )
    {
        Key logKey;
        if ( !logKey.Open( EventLogKey + std::wstring( log ) ) )
            continue;
        for ( const std::wstring &name : logKey.SubKeys() )
        {
            Key source;
            if ( StartsWithVx( name ) && source.Open( EventLogKey + std::wstring( log ) + L"\\" + name ) )
                Print( L"source " + std::wstring( log ) + L"\\" + name + Values( source ) );
        }
    }
}

void DumpDeviceNodes()
{
    GUID guids[ 8 ];
    DWORD count = 0;
    if ( !::SetupDiClassGuidsFromNameW( LegacyDriverClass, guids, 8, &count ) )
        Fail( "SetupDiClassGuidsFromNameW", ::GetLastError() );
    std::vector< std::wstring > lines;
    for ( DWORD g = 0; g < count && g < 8; ++g )
    {
        HDEVINFO set = ::SetupDiGetClassDevsW( &guids[ g ], 0, 0, 0 );
        if ( set == INVALID_HANDLE_VALUE )
            Fail( "SetupDiGetClassDevsW", ::GetLastError() );
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof( device );
        for ( DWORD index = 0; ::SetupDiEnumDeviceInfo( set, index, &device ); ++index )
        {
            wchar_t instance[ 512 ] = {};
            wchar_t service[ 261 ] = {};
            ::SetupDiGetDeviceInstanceIdW( set, &device, instance, 512, 0 );
            if ( !::SetupDiGetDeviceRegistryPropertyW( set, &device, SPDRP_SERVICE, 0, reinterpret_cast< BYTE * >( service ),
                                                       sizeof( service ) - sizeof( wchar_t ), 0 ) )
                service[ 0 ] = 0;
            lines.push_back( L"devnode " + std::wstring( instance ) + L" service=" + Text( service ) );
        }
        ::SetupDiDestroyDeviceInfoList( set );
    }
    std::sort( lines.begin(), lines.end() );
    for ( const std::wstring &line : lines )
        Print( line );
}

void DumpFiles( const std::wstring &folder )
{
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW( ( folder + L"\\vx*" ).c_str(), &found );
    if ( search == INVALID_HANDLE_VALUE )
        return;
    std::vector< std::wstring > names;
    do
    {
        if ( !( found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ) )
            names.push_back( found.cFileName );
    } while ( ::FindNextFileW( search, &found ) );
    ::FindClose( search );
    std::sort( names.begin(), names.end(), LessNoCase );
    for ( const std::wstring &name : names )
        Print( L"file " + folder + L"\\" + name );
}

// A note on a record for people: its age, or whether its file exists.
std::wstring Note( const Key &record )
{
    Value value;
    if ( record.Read( L"Time", value ) && value.type == REG_BINARY && value.data.size() == 8 )
    {
        unsigned long long stamp = 0;
        for ( int i = 7; i >= 0; --i )
            stamp = stamp << 8 | value.data[ static_cast< size_t >( i ) ];
        const double days = ( static_cast< double >( Now() ) - static_cast< double >( stamp ) ) / 864000000000.0;
        wchar_t text[ 64 ];
        std::swprintf( text, 64, L"  # %.1f days old", days );
        return text;
    }
    if ( record.Read( L"File", value ) && ( value.type == REG_SZ || value.type == REG_EXPAND_SZ ) )
    {
        const std::wstring path( reinterpret_cast< const wchar_t * >( value.data.data() ),
                                 value.data.size() / sizeof( wchar_t ) );
        const bool exists = ::GetFileAttributesW( path.c_str() ) != INVALID_FILE_ATTRIBUTES;
        return exists ? L"  # file exists" : L"  # file missing";
    }
    return std::wstring();
}

void DumpLifeTimes()
{
    Key services;
    if ( !services.Open( ServicesRoot ) )
        return;
    for ( const std::wstring &name : services.SubKeys() )
    {
        Key lifeTime;
        if ( !StartsWithVx( name ) || !lifeTime.Open( ServicesKey + name + L"\\LifeTime" ) )
            continue;
        Print( L"lifetime " + name + Values( lifeTime ) );
        for ( const std::wstring &unique : lifeTime.SubKeys() )
        {
            Key record;
            if ( record.Open( ServicesKey + name + L"\\LifeTime\\" + unique ) )
                Print( L"record " + name + L"\\" + unique + Values( record ) + Note( record ) );
        }
    }
}

void DumpPending()
{
    Key sessionManager;
    Value pending;
    if ( !sessionManager.Open( SessionManagerKey ) || !sessionManager.Read( L"PendingFileRenameOperations", pending ) )
        return;
    std::vector< std::wstring > strings;
    std::wstring current;
    for ( size_t i = 0; i + 1 < pending.data.size(); i += 2 )
    {
        const wchar_t c = static_cast< wchar_t >( pending.data[ i ] | pending.data[ i + 1 ] << 8 );
        if ( c )
            current += c;
        else
        {
            strings.push_back( current );
            current.clear();
        }
    }
    // The list ends in an empty string that is no operation.
    for ( size_t i = 0; i + 1 < strings.size(); i += 2 )
        Print( L"pending " + Text( strings[ i ].c_str() ) + L" -> " + Text( strings[ i + 1 ].c_str() ) );
}

} // namespace

// dump: the whole state as the header above describes it.
int Dump( const std::vector< std::wstring > &arguments )
{
    if ( !arguments.empty() )
        Usage( "dump" );
    std::vector< std::wstring > listed;
    DumpServices( listed );
    DumpServiceKeys( listed );
    DumpDevices();
    DumpSources();
    DumpDeviceNodes();
    DumpFiles( SystemDirectory() );
    DumpFiles( DriversDirectory() );
    DumpLifeTimes();
    DumpPending();
    std::fflush( stdout );
    return 0;
}

} // namespace Machine
