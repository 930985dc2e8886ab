// Setting up the machine: the parts that the installers of the protected
// applications leave behind, one plan line at a time.
//
//   remover IMAGE                  vxclean01.exe in the system directory and
//                                  its service and "Application" event source
//   driver NAME IMAGE              a driver of the catalogue: its file in the
//                                  drivers directory, its boot-start service
//                                  and its "System" event source
//   bare-driver NAME IMAGE         only a boot-start kernel driver service and
//                                  its file (a helper that lends its device)
//   source LOG NAME MESSAGEFILE    an event source (TypesSupported 7)
//   devnode NAME                   a "LegacyDriver" root device node whose
//                                  service property is NAME (Wine's PnP
//                                  manager then calls the driver NAME's
//                                  AddDevice when it loads, and the driver
//                                  no longer unloads: its stop answers
//                                  "running"; on Windows the node of a
//                                  legacy driver is only a record of it)
//   standin-service NAME IMAGE MODE
//                                  an automatic-start own-process service run
//                                  from a copy of IMAGE in the system
//                                  directory, with "StandIn\Mode" = MODE
//   auto DRIVER TYPE:DATA          the driver's "LifeTime\Auto"
//   record DRIVER UNIQUE [Name=TYPE:DATA ...]
//                                  the key "LifeTime\UNIQUE" with those values
//   setting SERVICE Name=TYPE:DATA a value of the service's "StandIn" key
//   file PATH                      an empty file, with its folders
//
// Values are written as Machine.h describes them (age:DAYS for a "Time").
#include "Machine.h"

#include "drivermanagement/gen4/vxclean01/Constants.h"

#include <cwctype>

namespace Machine {

namespace {

const CatalogueDriver *FindDriver( const std::wstring &name )
{
    for ( const CatalogueDriver &driver : Catalogue )
        if ( name == driver.name )
            return &driver;
    return 0;
}

const CatalogueDriver &CatalogueEntry( const std::wstring &name )
{
    const CatalogueDriver *driver = FindDriver( name );
    if ( !driver )
        Usage( Narrow( name ) + " is none of the five drivers" );
    return *driver;
}

const DWORD TypesSupported = 7; // error, warning and information

const wchar_t *OrNull( const wchar_t *text )
{
    return text && *text ? text : 0;
}

void CopyImage( const std::wstring &image, const std::wstring &target )
{
    if ( !::CopyFileW( image.c_str(), target.c_str(), /*failIfExists=*/FALSE ) )
        Fail( "CopyFileW " + Narrow( image ) + " to " + Narrow( target ), ::GetLastError() );
}

void CreateService( const std::wstring &name, const wchar_t *displayName, DWORD type, DWORD start,
                    const std::wstring &imagePath, const wchar_t *group, const wchar_t *account,
                    const wchar_t *description )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError() );
    ServiceHandle service( ::CreateServiceW( manager.Get(), name.c_str(), displayName, SERVICE_ALL_ACCESS, type, start,
                                             SERVICE_ERROR_NORMAL, imagePath.c_str(), OrNull( group ), /*tag=*/0,
                                             /*dependencies=*/0, OrNull( account ), account ? L"" : 0 ) );
    if ( !service.Get() )
        Fail( "CreateServiceW " + Narrow( name ), ::GetLastError() );
    if ( description )
    {
        SERVICE_DESCRIPTIONW text = { const_cast< wchar_t * >( description ) };
        if ( !::ChangeServiceConfig2W( service.Get(), SERVICE_CONFIG_DESCRIPTION, &text ) )
            Fail( "ChangeServiceConfig2W " + Narrow( name ), ::GetLastError() );
    }
}

void CreateEventSource( const std::wstring &log, const std::wstring &source, const std::wstring &messageFile )
{
    Key key;
    key.Create( EventLogKey + log + L"\\" + source );
    key.Write( L"EventMessageFile", ParseValue( L"expand:" + messageFile ) );
    key.Write( L"TypesSupported", ParseValue( L"dword:" + std::to_wstring( TypesSupported ) ) );
}

std::wstring Upper( std::wstring text )
{
    for ( wchar_t &c : text )
        c = static_cast< wchar_t >( std::towupper( c ) );
    return text;
}

// The "LegacyDriver" root device node whose service property names the
// driver. Wine knows the class only once its key exists.
void CreateDeviceNode( const std::wstring &service )
{
    Key classKey;
    classKey.Create( std::wstring( L"System\\CurrentControlSet\\Control\\Class\\" ) + LegacyDriverClassGuid );
    classKey.Write( L"Class", ParseValue( std::wstring( L"sz:" ) + LegacyDriverClass ) );

    GUID guid;
    DWORD count = 0;
    if ( !::SetupDiClassGuidsFromNameW( LegacyDriverClass, &guid, 1, &count ) || count != 1 )
        Fail( "SetupDiClassGuidsFromNameW (" + std::to_string( count ) + " classes)", ::GetLastError() );
    HDEVINFO set = ::SetupDiCreateDeviceInfoList( &guid, 0 );
    if ( set == INVALID_HANDLE_VALUE )
        Fail( "SetupDiCreateDeviceInfoList", ::GetLastError() );
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof( device );
    const std::wstring name = L"LEGACY_" + Upper( service );
    const std::vector< BYTE > property = ParseValue( L"sz:" + service ).data;
    const char *failed = 0;
    if ( !::SetupDiCreateDeviceInfoW( set, name.c_str(), &guid, 0, 0, DICD_GENERATE_ID, &device ) )
        failed = "SetupDiCreateDeviceInfoW";
    else if ( !::SetupDiRegisterDeviceInfo( set, &device, 0, 0, 0, 0 ) )
        failed = "SetupDiRegisterDeviceInfo";
    else if ( !::SetupDiSetDeviceRegistryPropertyW( set, &device, SPDRP_SERVICE, property.data(),
                                                    static_cast< DWORD >( property.size() ) ) )
        failed = "SetupDiSetDeviceRegistryPropertyW";
    const DWORD error = ::GetLastError();
    ::SetupDiDestroyDeviceInfoList( set );
    if ( failed )
        Fail( std::string( failed ) + " " + Narrow( name ), error );
}

// A kernel driver started at boot. Wine's driver host loads an image only
// through the path below \SystemRoot (a path relative to the system root
// fails with 1114), so the machine is registered with that form, which the
// remover's comparison of image paths takes for the same file as
// "system32\drivers\NAME.sys".
void CreateBootDriver( const std::wstring &name, const std::wstring &image, const wchar_t *displayName,
                       const wchar_t *group )
{
    CopyImage( image, DriversDirectory() + L"\\" + name + L".sys" );
    CreateService( name, displayName, SERVICE_KERNEL_DRIVER, SERVICE_BOOT_START,
                   L"\\SystemRoot\\system32\\drivers\\" + name + L".sys", group, /*account=*/0,
                   /*description=*/0 );
}

std::wstring LifeTimeKey( const std::wstring &driver )
{
    return ServicesKey + driver + L"\\LifeTime";
}

void Expect( const std::vector< std::wstring > &words, size_t count, const char *form )
{
    if ( words.size() != count )
        Usage( form );
}

void MakeFolders( const std::wstring &path )
{
    for ( size_t at = path.find( L'\\', 3 ); at != std::wstring::npos; at = path.find( L'\\', at + 1 ) )
    {
        const std::wstring folder = path.substr( 0, at );
        if ( !::CreateDirectoryW( folder.c_str(), 0 ) && ::GetLastError() != ERROR_ALREADY_EXISTS )
            Fail( "CreateDirectoryW " + Narrow( folder ), ::GetLastError() );
    }
}

} // namespace

int RunCommand( const std::vector< std::wstring > &words )
{
    if ( words.empty() )
        return 0;
    const std::wstring &command = words[ 0 ];
    if ( command == L"remover" )
    {
        Expect( words, 2, "remover IMAGE" );
        namespace Remover = DriverManagement::Gen4::WinNT::vxclean01;
        CopyImage( words[ 1 ], SystemDirectory() + L"\\" + Remover::FileName );
        CreateService( Remover::ServiceName, Remover::DisplayName, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                       Remover::ImagePath, /*group=*/0, Remover::ServiceStartName, Remover::Description );
        CreateEventSource( Remover::LogName, Remover::ServiceName, Remover::EventMessageFile );
    }
    else if ( command == L"driver" )
    {
        Expect( words, 3, "driver NAME IMAGE" );
        const CatalogueDriver &driver = CatalogueEntry( words[ 1 ] );
        CreateBootDriver( driver.name, words[ 2 ], driver.displayName, driver.group );
        CreateEventSource( L"System", driver.name, std::wstring( L"%SystemRoot%\\system32\\drivers\\" ) + driver.name + L".sys" );
    }
    else if ( command == L"source" )
    {
        Expect( words, 4, "source LOG NAME MESSAGEFILE" );
        CreateEventSource( words[ 1 ], words[ 2 ], words[ 3 ] );
    }
    else if ( command == L"devnode" )
    {
        Expect( words, 2, "devnode NAME" );
        CreateDeviceNode( words[ 1 ] );
    }
    else if ( command == L"bare-driver" )
    {
        Expect( words, 3, "bare-driver NAME IMAGE" );
        CreateBootDriver( words[ 1 ], words[ 2 ], words[ 1 ].c_str(), /*group=*/0 );
    }
    else if ( command == L"standin-service" )
    {
        Expect( words, 4, "standin-service NAME IMAGE MODE" );
        const CatalogueDriver *driver = FindDriver( words[ 1 ] );
        const std::wstring copy = SystemDirectory() + L"\\" + words[ 1 ] + L".exe";
        CopyImage( words[ 2 ], copy );
        CreateService( words[ 1 ], driver ? driver->displayName : words[ 1 ].c_str(), SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_AUTO_START, copy, /*group=*/0, /*account=*/0, /*description=*/0 );
        Key settings;
        settings.Create( ServicesKey + words[ 1 ] + L"\\StandIn" );
        settings.Write( L"Mode", ParseValue( L"sz:" + words[ 3 ] ) );
    }
    else if ( command == L"auto" )
    {
        Expect( words, 3, "auto DRIVER TYPE:DATA" );
        Key lifeTime;
        lifeTime.Create( LifeTimeKey( words[ 1 ] ) );
        lifeTime.Write( L"Auto", ParseValue( words[ 2 ] ) );
    }
    else if ( command == L"record" )
    {
        if ( words.size() < 3 )
            Usage( "record DRIVER UNIQUE [Name=TYPE:DATA ...]" );
        Key record;
        record.Create( LifeTimeKey( words[ 1 ] ) + L"\\" + words[ 2 ] );
        for ( size_t i = 3; i < words.size(); ++i )
        {
            std::wstring name;
            Value value;
            ParseAssignment( words[ i ], name, value );
            record.Write( name, value );
        }
    }
    else if ( command == L"setting" )
    {
        Expect( words, 3, "setting SERVICE Name=TYPE:DATA" );
        std::wstring name;
        Value value;
        ParseAssignment( words[ 2 ], name, value );
        Key settings;
        settings.Create( ServicesKey + words[ 1 ] + L"\\StandIn" );
        settings.Write( name, value );
    }
    else if ( command == L"file" )
    {
        Expect( words, 2, "file PATH" );
        MakeFolders( words[ 1 ] );
        HANDLE file = ::CreateFileW( words[ 1 ].c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
        if ( file == INVALID_HANDLE_VALUE )
            Fail( "CreateFileW " + Narrow( words[ 1 ] ), ::GetLastError() );
        ::CloseHandle( file );
    }
    else
        Usage( "unknown plan command " + Narrow( command ) );
    return 0;
}

// setup PLAN: runs every line of the plan file (UTF-8; blank lines and lines
// starting with # are skipped), stopping at the first failure.
int Setup( const std::vector< std::wstring > &arguments )
{
    if ( arguments.size() != 1 )
        Usage( "setup PLAN" );
    HANDLE file = ::CreateFileW( arguments[ 0 ].c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    if ( file == INVALID_HANDLE_VALUE )
        Fail( "CreateFileW " + Narrow( arguments[ 0 ] ), ::GetLastError() );
    std::string text;
    char block[ 4096 ];
    DWORD read = 0;
    while ( ::ReadFile( file, block, sizeof( block ), &read, 0 ) && read )
        text.append( block, read );
    ::CloseHandle( file );
    unsigned int number = 0;
    for ( size_t at = 0; at < text.size(); )
    {
        size_t end = text.find( '\n', at );
        if ( end == std::string::npos )
            end = text.size();
        const std::string line = text.substr( at, end - at );
        at = end + 1;
        ++number;
        const std::vector< std::wstring > words = SplitWords( Widen( line ) );
        if ( words.empty() || words[ 0 ][ 0 ] == L'#' )
            continue;
        try
        {
            RunCommand( words );
        }
        catch ( const Failure &failure )
        {
            throw Failure( "plan line " + std::to_string( number ) + ": " + failure.what() );
        }
    }
    return 0;
}

} // namespace Machine
