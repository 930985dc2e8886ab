/*
 * Describes the remover's service to its base classes as three parts and decides when they may be
 * taken away. The constructor gives the module and the registration to the base class and adds the
 * log source, after which the two installed queries read the combined parts. Removal runs one way:
 * Purge calls Uninstall, Uninstall asks IsExpired, and only a true answer reaches Remove.
 * IsExpired gets that answer from a child process, whose exit code carries it.
 */
#include "drivermanagement/gen4/vxclean01/Manager.h"

#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "foundation/WindowsErrorException.h"
#include "system/Handle.h"
#include "system/Manager.h"

#include <string.h>

namespace DriverManagement {
namespace Gen4 {
namespace WinNT {
namespace vxclean01 {

using LCommon::System::ServiceControl::Service;
using LCommon::System::WindowsErrorException;

Module::Module( LPtrRef< BasePeModuleContainer > container ) : BaseSystemModule( FileName, container )
{
}

Registration::Registration()
    : BaseServiceRegistration( ServiceName, DisplayName, Description, Service::Type::OwnProcess,
                               Service::StartType::Automatic, Service::ErrorControlType::Normal, ImagePath,
                               /*loadOrderGroup=*/L"", LUnicodeStringArray(), ServiceStartName, /*password=*/L"" )
{
}

LogSource::LogSource()
    : BaseLogSource( LogName, ServiceName, /*categoryCount=*/0,
                     EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE,
                     /*categoryMessageFile=*/L"", EventMessageFile, /*parameterMessageFile=*/L"" )
{
}

Manager::Manager( LPtrRef< BasePeModuleContainer > container )
    : BaseService( ServiceName, LPtrRef< BasePeModule >( new Module( container ) ),
                   LPtrRef< BaseServiceRegistration >( new Registration ) ),
      m_container( container )
{
    AddPart( LPtrRef< BaseObject >( new LogSource ) );
}

unsigned int Manager::IsActiveMeet()
{
    return m_parts->IsInstalled();
}

unsigned int Manager::IsInstalledUpToDate()
{
    return m_parts->IsInstalledUpToDate();
}

UninstallResult Manager::Uninstall( unsigned int flags )
{
    // The call is virtual, so SelfManager, which overrides IsExpired, gets its answer from the
    // drivers' lifetimes and starts no child process here.
    if ( !IsExpired() )
        return UninstallResult::StillUsed;
    return ToUninstallResult( Remove( flags ) );
}

PurgeResult Manager::Purge( unsigned int flags )
{
    // Going through Uninstall keeps the expiry test in force for a purge too; a direct Remove
    // would skip it.
    return ToPurgeResult( Uninstall( flags ) );
}

unsigned int Manager::IsExpired()
{
    const auto Raise = LRaise::ThrowCode< WindowsErrorException >;

    // The quotes keep the path one token even if the system directory contains a space, because
    // the start below gets no separate application name and takes the program from the command
    // line.
    LUnicodeString commandLine( L"\"" );
    commandLine += AddTrailingBackslash( LCommon::System::Manager::Instance().GetSystemDirectory() );
    commandLine += FileName;
    commandLine += L"\"";
    commandLine += QueryArgument;

    STARTUPINFOW startup;
    memset( &startup, 0, sizeof( startup ) );
    startup.cb = sizeof( startup );
    PROCESS_INFORMATION process;
    memset( &process, 0, sizeof( process ) );
    // The command line must be writable: LockText gives the string's own
    // private characters.
    wchar_t *line = commandLine.LockText( commandLine.Length() );
    const BOOL started = CreateProcessU( /*application=*/0, line, 0, 0, /*inheritHandles=*/FALSE, /*flags=*/0,
                                         /*environment=*/0, /*currentDirectory=*/0, &startup, &process );
    // Read at once, since unlocking the text or other calls below could replace the thread's last
    // error.
    const DWORD error = ::GetLastError();
    // Both handles are owned before anything else can fail (both are null
    // when the start failed).
    const LOwner< LCommon::System::KernelHandleKind > processHandle( process.hProcess );
    const LOwner< LCommon::System::KernelHandleKind > threadHandle( process.hThread );
    commandLine.UnlockText();
    if ( !started )
    {
        // A remover whose executable is gone counts as expired.
        if ( error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND )
            return 1;
        L_RAISE( Raise, error );
    }
    if ( ::WaitForSingleObject( process.hProcess, INFINITE ) == WAIT_FAILED )
        L_RAISE_LAST_ERROR( Raise );
    DWORD exitCode = 0;
    L_CHECK_BOOL( Raise, ::GetExitCodeProcess( process.hProcess, &exitCode ) );
    // Only 0 means expired: a query that could not be answered ends with FailureExitCode,
    // 0xFFFFFFFF, which gives 0 here, so Uninstall returns StillUsed and keeps the service.
    return exitCode == 0 ? 1 : 0;
}

unsigned int Manager::IsActive()
{
    return 0;
}

} // namespace vxclean01
} // namespace WinNT
} // namespace Gen4
} // namespace DriverManagement
