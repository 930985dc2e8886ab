/*
 * Gathers the state of the drivers, the remover and the pending restart operations into one report
 * and prints it in a single call at the end. Show walks the driver table and hands one Writer to
 * the helper functions, which read services, registry and files and append what they find. The
 * Writer decides between indented text and JSON, so the helpers are the same for both. Each Open
 * needs a Close with the same array flag, or the indentation and the JSON nesting go wrong. A
 * library exception the helpers do not catch leaves Show before anything is printed.
 */
#include "setup/Status.h"

#include "drivermanagement/ImagePeModuleContainer.h"
#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/TableDriver.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "drivermanagement/gen4/vxclean01/Manager.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "foundation/LUnicodeStringArray.h"
#include "setup/Console.h"
#include "setup/Drivers.h"
#include "system/File.h"
#include "system/FileMappingView.h"
#include "system/Manager.h"
#include "system/RegistryKey.h"
#include "system/ServiceControlManager.h"
#include "system/ServiceControlService.h"

#include <string.h>

namespace Setup {

using namespace DriverManagement;
namespace Remover = DriverManagement::Gen4::WinNT::vxclean01;
using LCommon::System::File;
using LCommon::System::RegistryKey;
namespace ServiceControl = LCommon::System::ServiceControl;

namespace {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
// Unlike ServicesKey this does not end in a backslash: the service name is appended straight to
// the prefix and completes the key's own name.
const wchar_t DeviceNodesKey[] = L"System\\CurrentControlSet\\Enum\\Root\\LEGACY_";
// 100-nanosecond units per day.
const unsigned long long FileTimePerDay = 864000000000ull;

// One line of output: "name: text" for a person, or a JSON member.
class Writer
{
public:
    explicit Writer( bool json ) : m_json( json ) {}

    // A null name opens an unnamed element: a bare brace or bracket in JSON, no heading line in
    // text. The depth grows in either case, so the members of an unnamed text group are still
    // indented one step further.
    void Open( const wchar_t *name, bool array = false )
    {
        if ( m_json )
        {
            Member( name );
            m_text += array ? L"[" : L"{";
            // The new group has no members yet, so its first one must get no comma.
            m_first = true;
        }
        else if ( name )
        {
            Indent();
            m_text += LUnicodeString( name ) + L":\r\n";
        }
        ++m_depth;
    }
    void Close( bool array = false )
    {
        --m_depth;
        if ( m_json )
        {
            m_text += array ? L"]" : L"}";
            // The group just closed is itself a member of the one around it, so the next sibling
            // needs a comma. That is why one flag serves all nesting levels without a stack.
            m_first = false;
        }
    }
    void Text( const wchar_t *name, const LUnicodeString &value )
    {
        if ( m_json )
        {
            Member( name );
            Quote( value );
            return;
        }
        Indent();
        m_text += ( name ? LUnicodeString( name ) + L": " : LUnicodeString() ) + value + L"\r\n";
    }
    // JSON gets bare digits; going through Text there would quote them and make the number a
    // string.
    void Number( const wchar_t *name, unsigned long long value )
    {
        if ( m_json )
        {
            Member( name );
            m_text += Console::Decimal( value );
            return;
        }
        Text( name, Console::Decimal( value ) );
    }
    void Flag( const wchar_t *name, bool value )
    {
        if ( m_json )
        {
            Member( name );
            m_text += value ? L"true" : L"false";
            return;
        }
        Text( name, value ? L"yes" : L"no" );
    }
    void Null( const wchar_t *name )
    {
        if ( m_json )
        {
            Member( name );
            m_text += L"null";
            return;
        }
        Text( name, L"none" );
    }
    // Each call appends another line break to the report, so call it once, after the last Close.
    const LUnicodeString &Result()
    {
        m_text += L"\r\n";
        return m_text;
    }

private:
    // Writes what precedes a JSON value: a comma unless the group is still empty, then the quoted
    // name and a colon. Array elements pass a null name and get the comma alone.
    void Member( const wchar_t *name )
    {
        if ( !m_first )
            m_text += L",";
        m_first = false;
        if ( name )
        {
            Quote( name );
            m_text += L":";
        }
    }
    void Quote( const LUnicodeString &value )
    {
        m_text += L'"';
        for ( unsigned int i = 0; i < value.Length(); ++i )
        {
            const wchar_t c = value[ i ];
            if ( c == L'"' || c == L'\\' )
            {
                m_text += L'\\';
                m_text += c;
            }
            else if ( c < 0x20 )
            {
                // "\u" and four hexadecimal digits, without Hexadecimal's "0x".
                const LUnicodeString digits = Console::Hexadecimal( c, 4 );
                m_text += L"\\u";
                m_text += LUnicodeString( digits.Data() + 2 );
            }
            else
                m_text += c;
        }
        m_text += L'"';
    }
    void Indent()
    {
        for ( unsigned int i = 0; i < m_depth; ++i )
            m_text += L"  ";
    }

    bool m_json;
    bool m_first = true;
    unsigned int m_depth = 0;
    LUnicodeString m_text;
};

// Splits the number into four 16-bit fields, highest first: 0x0003000100000002 gives 3.1.0.2.
LUnicodeString VersionText( unsigned long long version )
{
    LUnicodeString text;
    for ( int part = 3; part >= 0; --part )
    {
        text += Console::Decimal( ( version >> ( 16 * part ) ) & 0xFFFF );
        if ( part )
            text += L".";
    }
    return text;
}

// Only a missing key becomes a null reference, which callers test with Valid(). Other failures,
// such as denied access, pass on and end the report.
LPtrRef< RegistryKey > OpenForReading( const LUnicodeString &path )
{
    try
    {
        return RegistryKey::LocalMachine()->Open( path, RegistryKey::accessRead );
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        return LPtrRef< RegistryKey >();
    }
}

// A value, or null when it is missing.
LPtrRef< RegistryKey::Value > ReadValue( const LPtrRef< RegistryKey > &key, const wchar_t *name )
{
    // The key is dereferenced without a check, so callers must make sure that it is valid first.
    try
    {
        return key->GetValue( name );
    }
    catch ( const RegistryKey::ValueNotFoundException & )
    {
        return LPtrRef< RegistryKey::Value >();
    }
}

// Asks only for the rights to connect and to query the configuration, since nothing is changed. A
// service that does not exist gives a null entry in place of the group.
void ShowService( Writer &out, const LUnicodeString &name )
{
    const LPtrRef< ServiceControl::Manager > manager =
        ServiceControl::Manager::OpenLocal( ServiceControl::Manager::AccessType::Connect );
    LPtrRef< ServiceControl::Service > service;
    try
    {
        service = ServiceControl::Service::Open( manager, name, ServiceControl::Service::AccessType::QueryConfig );
    }
    catch ( const ServiceControl::Service::NotFoundException & )
    {
        out.Null( L"service" );
        return;
    }
    const LPtrRef< ServiceControl::Service::Config > config = service->QueryConfig();
    out.Open( L"service" );
    out.Text( L"imagePath", config->GetBinaryPath() );
    out.Number( L"startType", config->GetStartType() );
    out.Close();
}

// The file and the version its version resource gives.
void ShowFile( Writer &out, const LUnicodeString &path )
{
    out.Open( L"file" );
    out.Text( L"path", path );
    const unsigned int present = File::IsExist( path );
    out.Flag( L"present", present );
    if ( present )
    {
        try
        {
            const LPtrRef< LCommon::System::FileMappingView > view = LCommon::System::FileMappingView::Open(
                path, LCommon::System::FileMappingView::ReadOnly, /*offset=*/0, /*size=*/0 );
            const LBuffer bytes( view->GetBase(), static_cast< unsigned int >( view->GetFile()->GetSize() ) );
            const unsigned long long version = ImagePeModuleContainer( bytes, 0 ).GetVersion();
            if ( version == NoVersionRequirement )
                out.Null( L"version" );
            else
                out.Text( L"version", VersionText( version ) );
        }
        catch ( const ImageSigning1::InvalidImageException & )
        {
            // An unreadable image is a finding to report, not a reason to stop. The version is
            // therefore a dotted number, this text or null, and is left out altogether when the
            // file is absent.
            out.Text( L"version", L"no valid image" );
        }
    }
    out.Close();
}

// Each subkey of the service's LifeTime key is one usage record. The array is written even when
// that key is missing, so a script finds an empty list and not a missing member.
void ShowRecords( Writer &out, const Drivers::Driver &driver )
{
    const LUnicodeString lifeTimePath = ServicesKey + LUnicodeString( driver.table.serviceName ) + L"\\LifeTime";
    const LPtrRef< RegistryKey > lifeTime = OpenForReading( lifeTimePath );
    LPtrRef< RegistryKey::Value > autoValue;
    if ( lifeTime.Valid() )
        autoValue = ReadValue( lifeTime, L"Auto" );
    // A missing key, a missing value and a value that is not a number all end up as null here.
    if ( autoValue.Valid() && autoValue->IsNumber() )
        out.Number( L"auto", autoValue->GetInt32Data() );
    else
        out.Null( L"auto" );
    out.Open( L"records", /*array=*/true );
    if ( lifeTime.Valid() )
    {
        // The verdict is the lifetime's own; the reason is read beside it.
        const LPtrRef< Gen4::TableLifeTime > judge = Gen4::TableLifeTime::Make( driver.table );
        // Read once, so that the ages of all records are measured from the same moment.
        const unsigned long long now = LCommon::System::Manager::Instance().GetSystemTime();
        const LUnicodeStringArray names = lifeTime->GetChilds();
        for ( unsigned int i = 0; i < names.Length(); ++i )
        {
            out.Open( 0 );
            out.Text( L"name", names[ i ] );
            const unsigned int expired = judge->IsEntryExpired( lifeTime, names[ i ] );
            // Stays the reason when the mode is missing, not a number or neither 0 nor 1, and also
            // when the record was deleted after its name was listed. Such a record gets no kind.
            LUnicodeString why = L"no valid mode";
            const LPtrRef< RegistryKey > record = OpenForReading( lifeTimePath + L"\\" + names[ i ] );
            LPtrRef< RegistryKey::Value > mode;
            if ( record.Valid() )
                mode = ReadValue( record, L"Mode" );
            // Mode 0 ties the record to a file, mode 1 to a time stamp. A valid mode implies a
            // valid record, so the reads below may use the record unchecked.
            if ( mode.Valid() && mode->IsNumber() && mode->GetInt32Data() == 0 )
            {
                out.Text( L"kind", L"file" );
                const LPtrRef< RegistryKey::Value > file = ReadValue( record, L"File" );
                if ( file.Valid() && file->GetType() == RegistryKey::Value::typeString )
                {
                    out.Text( L"file", file->GetStringData() );
                    why = expired ? L"its file is gone" : L"its file exists";
                }
                else
                    why = L"no file named";
            }
            else if ( mode.Valid() && mode->IsNumber() && mode->GetInt32Data() == 1 )
            {
                out.Text( L"kind", L"time" );
                const LPtrRef< RegistryKey::Value > time = ReadValue( record, L"Time" );
                // The size must be exactly eight bytes, because the copy below reads that many
                // whatever the value holds.
                if ( time.Valid() && time->GetType() == RegistryKey::Value::typeBinary &&
                     time->GetData().Size() == sizeof( unsigned long long ) )
                {
                    unsigned long long stamp = 0;
                    memcpy( &stamp, time->GetData().Data(), sizeof( stamp ) );
                    out.Number( L"time", stamp );
                    // The 30 days are only wording here; the judge decides. If its limit changes,
                    // these texts must change with it.
                    why = expired ? L"last attached 30 days ago or more" : L"last attached less than 30 days ago";
                    // The subtraction is unsigned, so a stamp in the future would wrap to a huge
                    // age; it gets none instead. Whole days are counted: 29 days and 23 hours show
                    // as 29.
                    if ( now >= stamp )
                        out.Number( L"ageDays", ( now - stamp ) / FileTimePerDay );
                }
                else
                    why = L"no valid time";
            }
            out.Flag( L"live", !expired );
            out.Text( L"why", why );
            out.Close();
        }
    }
    out.Close( /*array=*/true );
}

} // namespace

void Status::Show( bool json )
{
    Writer out( json );
    // Must outlive every file check below: in a 32-bit process on 64-bit Windows, paths in
    // System32 would otherwise lead to SysWOW64.
    LCommon::System::Wow64FsRedirectionDisabler disabler;
    const LUnicodeString drivers = AddTrailingBackslash( LCommon::System::Manager::Instance().GetDriversDirectory() );
    const LUnicodeString system = AddTrailingBackslash( LCommon::System::Manager::Instance().GetSystemDirectory() );
    // Starts true, and a single driver that is not expired turns it false for good; it decides the
    // remover's own forecast after the loop.
    bool allExpired = true;

    out.Open( 0 );
    out.Open( L"drivers", /*array=*/true );
    for ( unsigned int i = 0; i < Drivers::Count; ++i )
    {
        const Drivers::Driver &driver = Drivers::At( i );
        const LUnicodeString name( driver.table.serviceName );
        // The manager is only queried here, never told to install, so a null container does in
        // place of a driver image.
        const LPtrRef< BaseLegacyDriver > manager =
            driver.makeManager( Gen4::TableLifeTime::Make( driver.table ), NullPeModuleContainer::Create() );
        // An array element has no name in JSON, so the service name follows as a member; in text
        // it is the heading.
        out.Open( json ? 0 : driver.table.serviceName );
        if ( json )
            out.Text( L"name", name );
        ShowService( out, name );
        out.Flag( L"loaded", manager->IsActive() );
        ShowFile( out, drivers + driver.table.fileName );
        out.Flag( L"eventSource", LPtrRef< BaseObject >( new Gen4::TableLogSource( driver.table ) )->IsInstalled() );
        out.Flag( L"deviceNode", RegistryKey::LocalMachine()->IsChildExist( DeviceNodesKey + name ) );
        ShowRecords( out, driver );
        const unsigned int expired = manager->IsExpired();
        allExpired = allExpired && expired;
        // Being absent is tested before being expired, so a driver that is not installed is never
        // announced as removed.
        out.Text( L"nextStart", !manager->IsInstalled() ? L"nothing installed" : expired ? L"removed" : L"kept" );
        out.Close();
    }
    out.Close( /*array=*/true );

    out.Open( L"remover" );
    ShowService( out, Remover::ServiceName );
    ShowFile( out, system + Remover::FileName );
    out.Flag( L"eventSource", LPtrRef< BaseObject >( new Remover::LogSource )->IsInstalled() );
    out.Text( L"nextStart", allExpired ? L"removes the drivers left and itself" : L"stays" );
    out.Close();

    // The restart's operations on the files of the drivers and the remover.
    out.Open( L"restartOperations", /*array=*/true );
    const LUnicodeStringArray operations = File::GetRestartOperations();
    // The list holds pairs, source then target, hence the step of two; the bound skips a last
    // source without a target.
    for ( unsigned int i = 0; i + 1 < operations.Length(); i += 2 )
    {
        const LUnicodeString &source = operations[ i ];
        bool ours = false;
        // The pass with d equal to Count is the extra one for the remover's file, so the driver
        // table is not indexed then.
        for ( unsigned int d = 0; d <= Drivers::Count; ++d )
        {
            const LUnicodeString file =
                d < Drivers::Count ? drivers + Drivers::At( d ).table.fileName : system + Remover::FileName;
            // The source as the system keeps it: "\??\" and the path, which
            // may be followed by the suffix of a kept copy.
            const LUnicodeString prefix = L"\\??\\" + file;
            // The length is tested first, so that the prefix is never taken from a shorter source.
            if ( source.Length() >= prefix.Length() && LUnicodeString( source.Data(), prefix.Length() ) == prefix )
                ours = true;
        }
        if ( !ours )
            continue;
        out.Open( 0 );
        out.Text( L"source", source );
        // An empty target is how Windows records a deletion at restart.
        out.Text( L"target", operations[ i + 1 ].Length() ? operations[ i + 1 ] : LUnicodeString( L"(deleted)" ) );
        out.Close();
    }
    out.Close( /*array=*/true );
    out.Close();
    Console::Out( out.Result() );
}

} // namespace Setup
