/*
 * Provides a stateless placeholder to pass where a module container is required; Create hands out
 * a new object at each call, owned by the returned reference.
 */
#include "drivermanagement/NullPeModuleContainer.h"

#include "foundation/Raise.h"

namespace DriverManagement {

LPtrRef< NullPeModuleContainer > NullPeModuleContainer::Create()
{
    return LPtrRef< NullPeModuleContainer >( new NullPeModuleContainer() );
}

LBuffer NullPeModuleContainer::GetBody()
{
    // No value is returned here or in the accessors below, because control ends at the assertion.
    L_UNREACHABLE();
}

unsigned long long NullPeModuleContainer::GetTime()
{
    L_UNREACHABLE();
}

BuildType NullPeModuleContainer::GetBuildType()
{
    L_UNREACHABLE();
}

unsigned long long NullPeModuleContainer::GetVersion()
{
    L_UNREACHABLE();
}

LCommon::System::Manager::MachineType NullPeModuleContainer::GetTargetMachineType()
{
    L_UNREACHABLE();
}

unsigned long long NullPeModuleContainer::GetTargetOsVersion()
{
    L_UNREACHABLE();
}

} // namespace DriverManagement
