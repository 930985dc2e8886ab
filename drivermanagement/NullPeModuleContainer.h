// A module container without a body or attributes, for programs that only
// remove, uninstall and purge modules: those operations never ask the
// container. Every accessor fails the assertion "Unreachable point".
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "foundation/LPtrRef.h"

namespace DriverManagement {

class NullPeModuleContainer : public BasePeModuleContainer
{
public:
    static LPtrRef< NullPeModuleContainer > Create();

    LBuffer GetBody() override;
    unsigned long long GetTime() override;
    BuildType GetBuildType() override;
    unsigned long long GetVersion() override;
    LCommon::System::Manager::MachineType GetTargetMachineType() override;
    unsigned long long GetTargetOsVersion() override;
};

} // namespace DriverManagement
