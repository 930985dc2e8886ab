#include "setup/Kit.h"

#include "BuildSettings.h"
#include "drivermanagement/ImagePeModuleContainer.h"
#include "drivermanagement/Lock.h"
#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "drivermanagement/gen4/vxclean01/Manager.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeValidator.h"
#include "foundation/WindowsErrorException.h"
#include "setup/Console.h"
#include "setup/Drivers.h"
#include "setup/Payload.h"
#include "setup/PayloadIds.h"
#include "setup/Status.h"
#include "setup/Usage.h"
#include "system/File.h"
#include "system/Manager.h"
#include "system/RegistryKey.h"
#include "system/ServiceControlManager.h"
#include "system/ServiceControlService.h"

#include <algorithm>
#include <cxxabi.h>
#include <stdlib.h>
#include <typeinfo>

namespace Setup {

using namespace DriverManagement;
namespace Remover = DriverManagement::Gen4::WinNT::vxclean01;
using LCommon::System::File;
using LCommon::System::RegistryKey;
namespace ServiceControl = LCommon::System::ServiceControl;

namespace {

// The longest key name the registry takes.
const unsigned int LongestKeyName = 255;
const unsigned int MillisecondsPerSecond = 1000;
// How often purge and install look whether the remover's run has ended.
const unsigned int StopPoll = 100;
// How long install waits for the remover's entry to go after its service
// stopped.
const unsigned long long StopSettle = 2000;
const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";

void Say( const LUnicodeString &line )
{
    Console::Out( line + L"\r\n" );
}

void Complain( const LUnicodeString &line )
{
    Console::Error( L"vxsetup: " + line + L"\r\n" );
}

LUnicodeString Narrow( const char *text )
{
    LUnicodeString result;
    for ( const char *p = text; p && *p; ++p )
        result += static_cast< wchar_t >( static_cast< unsigned char >( *p ) );
    return result;
}

// The exception's class, Win32 code and raise site, for the message of a
// failed verb.
LUnicodeString Describe( const LBaseException &e )
{
    const char *mangled = typeid( e ).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle( mangled, 0, 0, &status );
    LUnicodeString text = Narrow( demangled ? demangled : mangled );
    free( demangled );
    if ( const auto *windows = dynamic_cast< const LCommon::System::WindowsErrorException * >( &e ) )
        text += L", Windows error " + Console::Decimal( windows->GetWindowsError() ) + L" (" +
                Console::Hexadecimal( windows->GetWindowsError(), 8 ) + L")";
    if ( const auto *message = dynamic_cast< const LMessageException * >( &e ) )
        text += L", \"" + Narrow( message->GetText() ) + L"\"";
    if ( e.GetFunction() )
        text += L", raised in " + Narrow( e.GetFunction() ) + L" line " + Console::Decimal( e.GetLine() );
    if ( e.GetCall() )
        text += L" by " + Narrow( e.GetCall() );
    return text;
}

const wchar_t *InstallText( InstallResult result )
{
    switch ( result )
    {
    case InstallResult::Installed:
        return L"installed";
    case InstallResult::InstalledNeedReboot:
        return L"installed, a restart completes it";
    case InstallResult::Updated:
        return L"updated";
    case InstallResult::UpdatedNeedReboot:
        return L"updated, a restart completes it";
    case InstallResult::UpToDate:
        return L"up to date";
    }
    return L"?";
}

// The drivers a verb handles: those named, in catalogue order, or all five.
// False, with a message, for a name that is none of them.
bool SelectDrivers( const CommandLine &line, bool ( &selected )[ Drivers::Count ] )
{
    const LUnicodeStringArray &names = line.GetDrivers();
    for ( unsigned int i = 0; i < Drivers::Count; ++i )
        selected[ i ] = names.Length() == 0;
    for ( unsigned int n = 0; n < names.Length(); ++n )
    {
        const Drivers::Driver *driver = Drivers::Find( names[ n ] );
        if ( !driver )
        {
            Complain( L"\"" + names[ n ] + L"\" is none of the drivers vxlnk03 vxlnk04 vxvol02 vxaid02 vxenv01; "
                                           L"nothing was changed" );
            return false;
        }
        for ( unsigned int i = 0; i < Drivers::Count; ++i )
            if ( &Drivers::At( i ) == driver )
                selected[ i ] = true;
    }
    return true;
}

bool CheckName( const LUnicodeString &name )
{
    if ( Kit::IsUsableName( name ) )
        return true;
    Complain( L"--app NAME must be 1 to 255 characters without a backslash (a registry key name), not \"" + name +
              L"\"; nothing was changed" );
    return false;
}

// Says that the lock was not free within the command line's wait.
ExitCode Busy( const CommandLine &line )
{
    Complain( L"the management lock \"Corvane Drivers Management Lock\" was not free within " +
              Console::Decimal( line.GetWaitSeconds() ) + L" s; nothing was changed" );
    return ExitCode::Busy;
}

// The kit's image of the remover or a driver, as a container; a null one,
// with the message said, when it is no image or fails the signature check
// that the catalogue asks of it.
LPtrRef< BasePeModuleContainer > LoadImage( unsigned int id, const wchar_t *name, bool signatureChecked,
                                            unsigned long long time )
{
    const LBuffer image = Payload::Image( id );
    try
    {
        if ( signatureChecked && !ImageSigning1::PeValidator::IsSignatureValid( image.Data(), image.Size() ) )
        {
            Complain( LUnicodeString( L"the kit's image of " ) + name +
                      L" fails its signature check (the kit is damaged, or not the one its maker signed); "
                      L"nothing was changed" );
            return LPtrRef< BasePeModuleContainer >();
        }
        return ImagePeModuleContainer::Create( image, time );
    }
    catch ( const ImageSigning1::InvalidImageException & )
    {
        Complain( LUnicodeString( L"the kit's image of " ) + name + L" is no valid image; nothing was changed" );
        return LPtrRef< BasePeModuleContainer >();
    }
}

// "restart first", naming what waits for deletion; unchanged when it was
// found before the install changed anything.
ExitCode RestartFirst( const wchar_t *name, bool unchanged )
{
    Complain( LUnicodeString( L"restart first: the service entry " ) + name +
              L" waits for deletion at the next restart and cannot be made again before it; run the same command "
              L"after the restart" +
              ( unchanged ? L"; nothing was changed" : L"" ) );
    return ExitCode::RestartFirst;
}

// Whether the service entry of the name exists and waits for deletion. The
// remover leaves a loaded driver's entry so until the restart, with the
// driver's image, which cannot be written meanwhile.
bool IsMarkedForDelete( const LPtrRef< ServiceControl::Manager > &manager, const wchar_t *name )
{
    try
    {
        return ServiceControl::Service::Open( manager, name, ServiceControl::Service::AccessType::ChangeConfig )
                   ->IsMarkedForDelete() != 0;
    }
    catch ( const ServiceControl::Service::NotFoundException & )
    {
        return false;
    }
}

// A driver installed afresh is marked for automatic removal ("Auto" 1) as
// the last step of its install. An install that ended part way (killed, or a
// call or an allocation failed) leaves parts of the driver without the mark,
// and the command run again would take them for a driver that was there
// before any application asked for its removal, which the remover keeps for
// good. So the kit notes a fresh install below the remover's entry before the
// driver's first part, marks the driver itself when the install run again no
// longer sees it fresh, and takes the note back once the driver is marked.
// The note goes with the remover's entry.
LUnicodeString FreshInstallsKey()
{
    return ServicesKey + LUnicodeString( Remover::ServiceName ) + L"\\FreshInstalls";
}

bool IsNotedFresh( const wchar_t *driver )
{
    try
    {
        RegistryKey::LocalMachine()->Open( FreshInstallsKey(), RegistryKey::accessRead )->GetValue( driver );
        return true;
    }
    catch ( const RegistryKey::NotFoundException & )
    {
        return false;
    }
}

void NoteFresh( const wchar_t *driver )
{
    RegistryKey::LocalMachine()->Create( FreshInstallsKey(), RegistryKey::accessAll )->SetInt32Value( driver, 1 );
}

void ForgetFresh( const wchar_t *driver )
{
    try
    {
        RegistryKey::LocalMachine()->Open( FreshInstallsKey(), RegistryKey::accessAll )->DeleteValue( driver );
    }
    catch ( const RegistryKey::NotFoundException & )
    {
    }
}

void MarkAutomatic( const wchar_t *driver )
{
    RegistryKey::LocalMachine()
        ->Open( ServicesKey + LUnicodeString( driver ) + L"\\LifeTime", RegistryKey::accessAll )
        ->SetInt32Value( L"Auto", 1 );
}

// When the wait of the command line ends, as a tick count.
unsigned long long Deadline( const CommandLine &line )
{
    return ::GetTickCount64() + static_cast< unsigned long long >( line.GetWaitSeconds() ) * MillisecondsPerSecond;
}

// Waits until the remover's service has stopped or its entry is gone, at
// the latest until the deadline; true when it came so.
bool WaitForRemoverStop( const LPtrRef< ServiceControl::Manager > &manager, unsigned long long deadline )
{
    for ( ;; )
    {
        try
        {
            const LPtrRef< ServiceControl::Service > service = ServiceControl::Service::Open(
                manager, Remover::ServiceName, ServiceControl::Service::AccessType::QueryStatus );
            if ( service->QueryStatus()->GetCurrentState() == SERVICE_STOPPED )
                return true;
        }
        catch ( const ServiceControl::Service::NotFoundException & )
        {
            // The remover removed itself, and the manager deleted its entry
            // once it had stopped.
            return true;
        }
        if ( ::GetTickCount64() >= deadline )
            return false;
        ::Sleep( StopPoll );
    }
}

// Whether the remover's entry waits for deletion for longer than the wait:
// a remover that removed itself gives the lock back before its service
// reports stopped, and the manager deletes the entry only then, so an
// install that comes straight after that run waits for its end.
// An entry still marked a while after its service stopped stays so until
// another process closes it, at the latest until the restart.
bool IsRemoverMarkedForDelete( const LPtrRef< ServiceControl::Manager > &manager, unsigned long long deadline )
{
    if ( !IsMarkedForDelete( manager, Remover::ServiceName ) )
        return false;
    if ( !WaitForRemoverStop( manager, deadline ) )
        return true;
    const unsigned long long settled = std::min( deadline, ::GetTickCount64() + StopSettle );
    for ( ;; )
    {
        if ( !IsMarkedForDelete( manager, Remover::ServiceName ) )
            return false;
        if ( ::GetTickCount64() >= settled )
            return true;
        ::Sleep( StopPoll );
    }
}

} // namespace

bool Kit::IsUsableName( const LUnicodeString &name )
{
    if ( name.Length() == 0 || name.Length() > LongestKeyName )
        return false;
    for ( unsigned int i = 0; i < name.Length(); ++i )
        if ( name[ i ] == L'\\' || name[ i ] == 0 )
            return false;
    return true;
}

bool Kit::IsFullPath( const LUnicodeString &path )
{
    const unsigned int length = path.Length();
    if ( length >= 3 && path[ 1u ] == L':' && path[ 2u ] == L'\\' &&
         ( ( path[ 0u ] >= L'A' && path[ 0u ] <= L'Z' ) || ( path[ 0u ] >= L'a' && path[ 0u ] <= L'z' ) ) )
        return true;
    return length >= 3 && path[ 0u ] == L'\\' && path[ 1u ] == L'\\' && path[ 2u ] != L'\\';
}

ExitCode Kit::Run( const CommandLine &line )
{
    try
    {
        switch ( line.GetVerb() )
        {
        case CommandLine::Verb::Help:
            Console::Out( UsageText );
            return ExitCode::Done;
        case CommandLine::Verb::Version:
            Say( LUnicodeString( L"vxsetup " ) + VXCLEAN01_VERSION_TEXT );
            return ExitCode::Done;
        case CommandLine::Verb::Install:
            return Install( line );
        case CommandLine::Verb::Detach:
            return Detach( line );
        case CommandLine::Verb::Purge:
            return Purge( line );
        case CommandLine::Verb::Status:
            Status::Show( line.IsJson() );
            return ExitCode::Done;
        }
        L_UNREACHABLE();
    }
    catch ( const LBaseException &e )
    {
        Complain( L"failed: " + Describe( e ) );
        return ExitCode::Failed;
    }
}

ExitCode Kit::Install( const CommandLine &line )
{
    const LUnicodeString &app = line.GetApp();
    const LUnicodeString &path = line.GetFile();
    if ( !CheckName( app ) )
        return ExitCode::BadInput;
    if ( !IsFullPath( path ) )
    {
        Complain( L"--file PATH must be a full path (X:\\... or \\\\server\\share\\...), not \"" + path +
                  L"\"; nothing was changed" );
        return ExitCode::BadInput;
    }
    if ( !File::IsExist( path ) )
    {
        // A record of a missing file would expire at once.
        Complain( L"--file " + path + L" does not exist; nothing was changed" );
        return ExitCode::BadInput;
    }
    bool selected[ Drivers::Count ];
    if ( !SelectDrivers( line, selected ) )
        return ExitCode::BadInput;

    // Every image is read and checked before anything is changed.
    const unsigned long long now = LCommon::System::Manager::Instance().GetSystemTime();
    const LPtrRef< BasePeModuleContainer > removerImage =
        LoadImage( VXSETUP_PAYLOAD_REMOVER, Remover::FileName, /*signatureChecked=*/false, now );
    if ( !removerImage.Valid() )
        return ExitCode::BadImage;
    LPtrRef< BasePeModuleContainer > images[ Drivers::Count ];
    for ( unsigned int i = 0; i < Drivers::Count; ++i )
    {
        if ( !selected[ i ] )
            continue;
        const Drivers::Driver &driver = Drivers::At( i );
        images[ i ] = LoadImage( driver.payloadId, driver.table.fileName, driver.table.hasSignatureSwitch, now );
        if ( !images[ i ].Valid() )
            return ExitCode::BadImage;
    }

    const Locker locker( LPtrRef< Lock >( new Lock ), line.GetWaitSeconds() * MillisecondsPerSecond );
    if ( !locker.IsHeld() )
        return Busy( line );
    LCommon::System::Wow64FsRedirectionDisabler disabler;

    // Every entry the install needs is asked before anything is changed: one
    // that waits for deletion refuses the install as a whole. The manager
    // may still refuse to make an entry again that no longer opens (Windows
    // does so a while after the last handle of a deleted one closed): the
    // steps before it then stay done.
    const LPtrRef< ServiceControl::Manager > services =
        ServiceControl::Manager::OpenLocal( ServiceControl::Manager::AccessType::Connect );
    if ( IsRemoverMarkedForDelete( services, Deadline( line ) ) )
        return RestartFirst( Remover::ServiceName, /*unchanged=*/true );
    for ( unsigned int i = 0; i < Drivers::Count; ++i )
        if ( selected[ i ] && IsMarkedForDelete( services, Drivers::At( i ).table.serviceName ) )
            return RestartFirst( Drivers::At( i ).table.serviceName, /*unchanged=*/true );

    // The remover first: whatever a later step leaves, it is there to
    // remove at the next start what nobody uses.
    try
    {
        const LPtrRef< Remover::Manager > remover( new Remover::Manager( removerImage ) );
        Say( LUnicodeString( Remover::ServiceName ) + L": " + InstallText( remover->Install( /*flags=*/0 ) ) );
    }
    catch ( const BaseObject::NeedRebootImmediatelyException & )
    {
        return RestartFirst( Remover::ServiceName, /*unchanged=*/false );
    }
    for ( unsigned int i = 0; i < Drivers::Count; ++i )
    {
        if ( !selected[ i ] )
            continue;
        const Drivers::Driver &driver = Drivers::At( i );
        try
        {
            // Installed without starting: each driver starts at boot, as
            // the catalogue registers it.
            const LPtrRef< BaseLegacyDriver > manager =
                driver.makeManager( Drivers::MakeLifeTime( driver, app, path ), images[ i ] );
            const wchar_t *const name = driver.table.serviceName;
            const bool noted = IsNotedFresh( name );
            if ( !noted && !manager->IsInstalled() )
                NoteFresh( name );
            const InstallResult result = manager->Install( /*flags=*/0 );
            const bool fresh =
                noted || result == InstallResult::Installed || result == InstallResult::InstalledNeedReboot;
            if ( noted )
                MarkAutomatic( name );
            ForgetFresh( name );
            Say( LUnicodeString( driver.table.serviceName ) + L": " + InstallText( result ) + L", " + app +
                 ( fresh ? L" recorded (the driver goes once nobody uses it)" : L" recorded" ) +
                 ( manager->IsActive() ? L"" : L"; it loads at the next system start" ) );
        }
        catch ( const BaseObject::NeedRebootImmediatelyException & )
        {
            return RestartFirst( driver.table.serviceName, /*unchanged=*/false );
        }
    }
    return ExitCode::Done;
}

ExitCode Kit::Detach( const CommandLine &line )
{
    const LUnicodeString &app = line.GetApp();
    if ( !CheckName( app ) )
        return ExitCode::BadInput;
    bool selected[ Drivers::Count ];
    if ( !SelectDrivers( line, selected ) )
        return ExitCode::BadInput;
    const Locker locker( LPtrRef< Lock >( new Lock ), line.GetWaitSeconds() * MillisecondsPerSecond );
    if ( !locker.IsHeld() )
        return Busy( line );
    LCommon::System::Wow64FsRedirectionDisabler disabler;

    for ( unsigned int i = 0; i < Drivers::Count; ++i )
    {
        if ( !selected[ i ] )
            continue;
        const Drivers::Driver &driver = Drivers::At( i );
        const LUnicodeString name( driver.table.serviceName );
        const unsigned int had =
            RegistryKey::LocalMachine()->IsChildExist( ServicesKey + name + L"\\LifeTime\\" + app );
        try
        {
            Drivers::MakeLifeTime( driver, app, /*filePathName=*/L"" )->Detach();
            Say( name + L": " + ( had ? app + L"'s record deleted" : app + L" had no record" ) );
        }
        catch ( const BaseLifeTime::ObjectNotFoundException & )
        {
            Say( name + L": not installed" );
        }
    }
    Say( L"What nobody uses any more goes at the next system start (or with vxsetup purge)." );
    return ExitCode::Done;
}

ExitCode Kit::Purge( const CommandLine &line )
{
    const LPtrRef< ServiceControl::Manager > manager =
        ServiceControl::Manager::OpenLocal( ServiceControl::Manager::AccessType::Connect );
    if ( !ServiceControl::Service::IsExist( manager, Remover::ServiceName ) )
    {
        Say( L"The remover is not installed: nothing to run." );
        return ExitCode::Done;
    }
    try
    {
        const LPtrRef< Remover::Manager > remover( new Remover::Manager( NullPeModuleContainer::Create() ) );
        remover->Start();
    }
    catch ( const ServiceControl::Service::MarkedForDeleteException & )
    {
        Say( L"The remover has removed itself already; what is left goes at the next restart." );
        return ExitCode::Done;
    }
    if ( !WaitForRemoverStop( manager, Deadline( line ) ) )
    {
        Complain( L"the remover's run did not end within " + Console::Decimal( line.GetWaitSeconds() ) + L" s" );
        return ExitCode::PurgeNotEnded;
    }
    Say( L"The remover's run has ended." );
    return ExitCode::Done;
}

} // namespace Setup
