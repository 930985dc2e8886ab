// A driver as one managed object: its parts (module file, service
// registration, log source) under the composite rules, with starting and
// stopping added. Parts are installed first to last and removed last to
// first; the flags decide whether the driver is started after installing
// and stopped before removing.
#pragma once

#include "drivermanagement/BaseComplexObject.h"
#include "foundation/LPtrRef.h"

namespace DriverManagement {

class BaseDriver : public BaseObject
{
public:
    BaseDriver();

    // The running instance, if any, is the expected one.
    unsigned int IsActiveMeet() override;
    // AlreadyActive when the expected instance runs; an older one is stopped
    // and started again (Reactivated, or ReactivatedNeedReboot when either
    // refused); else started (Activated, or ActivatedNeedReboot).
    ActivateResult Activate() override;
    // NotActive, Deactivated, or DeactivatedNeedReboot when it refused to stop.
    DeactivateResult Deactivate() override;
    // The parts are installed, or the driver runs.
    unsigned int IsInstalled() override;
    // The parts are current and the running instance is the expected one.
    unsigned int IsInstalledUpToDate() override;
    InstallResult Install( unsigned int flags ) override;
    // Not supported: asserts "Unreachable point".
    UpdateResult Update( unsigned int flags ) override;
    RemoveResult Remove( unsigned int flags ) override;

    // An instance runs (the driver is loaded).
    virtual unsigned int IsActive() = 0;
    // The running instance is the expected version. Default: IsActive.
    virtual unsigned int IsActiveUpToDate();
    // 1 when started; 0 when the start takes effect at the next restart.
    virtual unsigned int Start() = 0;
    // 1 when stopped; 0 when the driver stays loaded until the next restart.
    virtual unsigned int Stop() = 0;

protected:
    unsigned int AddPart( LPtrRef< BaseObject > part );

    LPtrRef< BaseIndependedComplexObject > m_parts;
};

} // namespace DriverManagement
