/*
 * Starts and stops a service by name, and combines installing or removing a set of parts with a
 * caller's activation step. The two wrappers run in opposite order: Install places the parts and
 * then activates, Remove deactivates and then takes the parts away. Zero flags skip the caller's
 * step in both, and the two partial results are merged into one that keeps a needed reboot.
 */
#include "drivermanagement/ServiceActivation.h"

#include "foundation/Raise.h"
#include "system/ServiceControlManager.h"
#include "system/ServiceControlService.h"

namespace DriverManagement {
namespace ServiceActivation {

using LCommon::System::ServiceControl::Manager;
using LCommon::System::ServiceControl::Service;

// A service that is already running counts as started; other failures to open or start it reach
// the caller.
void Start( const LUnicodeString &name )
{
    LPtrRef< Manager > manager = Manager::OpenLocal( Manager::AccessType::Connect );
    LPtrRef< Service > service = Service::Open( manager, name, Service::AccessType::Start );
    try
    {
        service->Start();
    }
    catch ( const Service::AlreadyRunningException & )
    {
    }
}

// Answers 1 when the service has stopped or was not running, and 0 when it refuses the control and
// refusalAllowed is true; without that permission the refusal is rethrown.
unsigned int Stop( const LUnicodeString &name, bool refusalAllowed )
{
    LPtrRef< Manager > manager = Manager::OpenLocal( Manager::AccessType::Connect );
    LPtrRef< Service > service = Service::Open( manager, name, Service::AccessType::Stop );
    LPtrRef< Service::Status > status;
    try
    {
        status = service->Stop();
    }
    catch ( const Service::NotRunningException & )
    {
        return 1;
    }
    catch ( const Service::InvalidControlException & )
    {
        if ( !refusalAllowed )
            throw;
        return 0;
    }
    // An accepted stop that is still pending is not waited for but raised as a conflict, so the
    // caller does not go on as if the service had ended.
    if ( status->GetCurrentState() == SERVICE_STOP_PENDING )
        L_THROW( BaseObject::UsageConflictException );
    return 1;
}

namespace {

// Rows: the parts' result (Installed, Updated, UpToDate); columns: the
// activation's result (0 to 4).
const InstallResult Combined[ 3 ][ 5 ] = {
    { InstallResult::Installed, InstallResult::InstalledNeedReboot, InstallResult::Updated,
      InstallResult::UpdatedNeedReboot, InstallResult::Updated },
    { InstallResult::Updated, InstallResult::UpdatedNeedReboot, InstallResult::Updated,
      InstallResult::UpdatedNeedReboot, InstallResult::Updated },
    { InstallResult::Updated, InstallResult::UpdatedNeedReboot, InstallResult::Updated,
      InstallResult::UpdatedNeedReboot, InstallResult::UpToDate },
};

} // namespace

InstallResult Install( BaseIndependedComplexObject &parts, unsigned int flags,
                       const std::function< ActivateResult() > &activate )
{
    const InstallResult installed = parts.Install( flags );
    unsigned int row;
    switch ( installed )
    {
    // A reboot needed by the parts ends the installation before activate is called.
    case InstallResult::InstalledNeedReboot:
    case InstallResult::UpdatedNeedReboot:
        return installed;
    case InstallResult::Installed:
        row = 0;
        break;
    case InstallResult::Updated:
        row = 1;
        break;
    case InstallResult::UpToDate:
        row = 2;
        break;
    default:
        L_UNREACHABLE();
    }
    if ( flags == 0 )
        return installed;
    const unsigned int activated = static_cast< unsigned int >( activate() );
    if ( activated > static_cast< unsigned int >( ActivateResult::AlreadyActive ) )
        L_UNREACHABLE();
    // Parts UpToDate (row 2) with AlreadyActive (column 4) stay UpToDate, while newly Installed
    // parts in that column give Updated.
    return Combined[ row ][ activated ];
}

RemoveResult Remove( BaseIndependedComplexObject &parts, unsigned int flags,
                     const std::function< DeactivateResult() > &deactivate )
{
    bool needReboot = false;
    bool nothingThere = true;
    if ( flags != 0 )
    {
        switch ( deactivate() )
        {
        case DeactivateResult::Deactivated:
            nothingThere = false;
            break;
        case DeactivateResult::DeactivatedNeedReboot:
            needReboot = true;
            nothingThere = false;
            break;
        case DeactivateResult::NotActive:
            break;
        default:
            L_UNREACHABLE();
        }
    }
    switch ( parts.Remove( flags ) )
    {
    case RemoveResult::RemovedNeedReboot:
        return RemoveResult::RemovedNeedReboot;
    case RemoveResult::Removed:
        nothingThere = false;
        break;
    case RemoveResult::NotInstalled:
        break;
    default:
        L_UNREACHABLE();
    }
    // NotInstalled needs both steps to find nothing; DeactivatedNeedReboot followed by parts
    // NotInstalled still gives RemovedNeedReboot.
    if ( nothingThere )
        return RemoveResult::NotInstalled;
    return needReboot ? RemoveResult::RemovedNeedReboot : RemoveResult::Removed;
}

} // namespace ServiceActivation
} // namespace DriverManagement
