// A Win32 service as one managed object: its module and its registration
// under the composite rules, with starting and stopping added. Failures to
// start or stop a service are exceptions, not results.
#pragma once

#include "drivermanagement/BaseComplexObject.h"
#include "drivermanagement/BasePeModule.h"
#include "drivermanagement/BaseServiceRegistration.h"
#include "foundation/LUnicodeString.h"

namespace DriverManagement {

class BaseService : public BaseObject
{
public:
    // Adds the module and then the registration to the parts.
    BaseService( LUnicodeString name, LPtrRef< BasePeModule > module,
                 LPtrRef< BaseServiceRegistration > registration );

    unsigned int IsActiveMeet() override;
    // AlreadyActive when the expected instance runs; else a running one is
    // stopped first (Reactivated) and the service started (Activated).
    ActivateResult Activate() override;
    // NotActive, or Deactivated after the stop.
    DeactivateResult Deactivate() override;
    unsigned int IsInstalled() override;
    unsigned int IsInstalledUpToDate() override;
    InstallResult Install( unsigned int flags ) override;
    RemoveResult Remove( unsigned int flags ) override;

    virtual unsigned int IsActive() = 0;
    // Default: IsActive.
    virtual unsigned int IsActiveUpToDate();
    // Starts the service; one that already runs is fine.
    virtual void Start();
    // Stops it; a stop left pending throws UsageConflictException, a refused
    // control propagates.
    virtual void Stop();

protected:
    unsigned int AddPart( LPtrRef< BaseObject > part );

    LPtrRef< BaseIndependedComplexObject > m_parts;
    LUnicodeString m_name;
};

} // namespace DriverManagement
