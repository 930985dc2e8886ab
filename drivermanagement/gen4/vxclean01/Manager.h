// The remover's own service as an installer sees it: the executable in the
// system directory, its registration as an automatic own-process service
// and its source in the "Application" log. Whether its use has ended is
// asked of the installed executable itself.
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "drivermanagement/BaseLogSource.h"
#include "drivermanagement/BaseService.h"
#include "drivermanagement/BaseServiceRegistration.h"
#include "drivermanagement/BaseSystemModule.h"

namespace DriverManagement {
namespace Gen4 {
namespace WinNT {
namespace vxclean01 {

// "vxclean01.exe" in the system directory.
class Module : public BaseSystemModule
{
public:
    explicit Module( LPtrRef< BasePeModuleContainer > container );
};

// Own process, automatic start, normal error control, the command line
// "%SystemRoot%\system32\vxclean01.exe svc", LocalSystem.
class Registration : public BaseServiceRegistration
{
public:
    Registration();
};

class LogSource : public BaseLogSource
{
public:
    LogSource();
};

class Manager : public BaseService
{
public:
    // The parts, in order: module, registration, log source.
    explicit Manager( LPtrRef< BasePeModuleContainer > container );

    // The parts are installed.
    unsigned int IsActiveMeet() override;
    // The parts are current; a running instance is not looked at.
    unsigned int IsInstalledUpToDate() override;
    // StillUsed while IsExpired is false; otherwise Remove.
    UninstallResult Uninstall( unsigned int flags ) override;
    PurgeResult Purge( unsigned int flags ) override;
    // Starts the installed executable with " can-remove-now" and waits for
    // it: true when it ends with 0, or when the executable or its folder is
    // missing; false for any other exit code. Other failures to start or to
    // read the exit code throw WindowsErrorException.
    unsigned int IsExpired() override;
    // Always 0: the service is never stopped or restarted from here.
    unsigned int IsActive() override;

protected:
    LPtrRef< BasePeModuleContainer > m_container;
};

} // namespace vxclean01
} // namespace WinNT
} // namespace Gen4
} // namespace DriverManagement
