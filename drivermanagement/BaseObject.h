// The managed-object interface: everything the core can install or remove
// (a file, a service registration, an event-log source, a driver, a group of
// these) answers the same twelve operations.
//
// The flags of the state changes say only whether to activate or deactivate
// as well: 0 handles files, registrations and log sources only; any other
// value also starts a driver or service after installing it and stops it
// before removing it.
#pragma once

#include "drivermanagement/BaseException.h"
#include "foundation/LObject.h"

namespace DriverManagement {

// The flags of a state change that starts a driver or service after
// installing it and stops it before removing it.
const unsigned int WithActivation = 1;

// The numbers are fixed: results are compared and combined numerically.
enum class InstallResult : unsigned int
{
    Installed = 0,
    InstalledNeedReboot = 1,
    Updated = 2,
    UpdatedNeedReboot = 3,
    UpToDate = 4
};

enum class UpdateResult : unsigned int
{
    Updated = 0,
    UpdatedNeedReboot = 1,
    UpToDate = 2,
    NotInstalled = 3
};

enum class RemoveResult : unsigned int
{
    Removed = 0,
    RemovedNeedReboot = 1,
    NotInstalled = 2
};

enum class UninstallResult : unsigned int
{
    Uninstalled = 0,
    UninstalledNeedReboot = 1,
    PartlyUninstalled = 2,
    PartlyUninstalledNeedReboot = 3,
    StillUsed = 4,
    NotInstalled = 5
};

enum class PurgeResult : unsigned int
{
    Uninstalled = 0,
    UninstalledNeedReboot = 1,
    PartlyUninstalled = 2,
    PartlyUninstalledNeedReboot = 3,
    StillUsed = 4,
    NotInstalled = 5
};

enum class ActivateResult : unsigned int
{
    Activated = 0,
    ActivatedNeedReboot = 1,
    Reactivated = 2,
    ReactivatedNeedReboot = 3,
    AlreadyActive = 4
};

enum class DeactivateResult : unsigned int
{
    Deactivated = 0,
    DeactivatedNeedReboot = 1,
    NotActive = 2
};

// Maps a Remove result to the Uninstall / Purge result: 0 -> 0, 1 -> 1, 2 -> 5.
UninstallResult ToUninstallResult( RemoveResult result );
PurgeResult ToPurgeResult( RemoveResult result );
PurgeResult ToPurgeResult( UninstallResult result );
UninstallResult ToUninstallResult( PurgeResult result );
// Maps an Install result to the Update result: 0 -> 0, 1 -> 1, 2 -> 0, 3 -> 1, 4 -> 2.
UpdateResult ToUpdateResult( InstallResult result );

class BaseObject : public virtual LRefObject
{
public:
    L_DECLARE_EXCEPTION( Exception, BaseException );
    // A driver or service cannot be stopped because it is in use.
    L_DECLARE_EXCEPTION( UsageConflictException, Exception );
    // A registration cannot be created while the old one is marked for deletion.
    L_DECLARE_EXCEPTION( NeedRebootImmediatelyException, Exception );
    L_DECLARE_EXCEPTION( IncompatibleOsException, Exception );
    L_DECLARE_EXCEPTION( SafeModeDetectedException, Exception );

    // The running instance, if any, is the expected one. Default: true.
    virtual unsigned int IsActiveMeet();
    // Default: AlreadyActive.
    virtual ActivateResult Activate();
    // Default: NotActive.
    virtual DeactivateResult Deactivate();
    virtual unsigned int IsInstalled() = 0;
    // Default: IsInstalled.
    virtual unsigned int IsInstalledUpToDate();
    virtual InstallResult Install( unsigned int flags ) = 0;
    // Default: NotInstalled when not installed, else Install mapped.
    virtual UpdateResult Update( unsigned int flags );
    virtual RemoveResult Remove( unsigned int flags ) = 0;
    // Default: Remove mapped.
    virtual UninstallResult Uninstall( unsigned int flags );
    // Default: Remove mapped, as Uninstall.
    virtual PurgeResult Purge( unsigned int flags );
    // Nobody needs the object any more. Default: true.
    virtual unsigned int IsExpired();
    // Records continued use. Default: nothing.
    virtual void Touch();
};

} // namespace DriverManagement
