// The remover as the running remover sees itself, and everything one
// service run purges.
#pragma once

#include "drivermanagement/BaseComplexObject.h"
#include "drivermanagement/gen4/vxclean01/Manager.h"

namespace DriverManagement {
namespace ProjectSpecific {
namespace vxclean01 {

class SelfManager : public Gen4::WinNT::vxclean01::Manager
{
public:
    explicit SelfManager( LPtrRef< BasePeModuleContainer > container );

    // True only when the use of every one of the five drivers has ended,
    // asked of their lifetimes in catalogue order and stopping at the first
    // driver still needed. The remover itself takes no part.
    unsigned int IsExpired() override;
};

// The remover's SelfManager, then the managers of the five drivers. Purged
// last to first: the drivers first, the remover itself last.
class Accumulation : public BaseIndependedComplexObject
{
public:
    Accumulation();
};

// A SelfManager with the empty module container.
LPtrRef< SelfManager > MakeSelfManager();

} // namespace vxclean01
} // namespace ProjectSpecific
} // namespace DriverManagement
