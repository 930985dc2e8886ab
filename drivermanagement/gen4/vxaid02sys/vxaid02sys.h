// The driver vxaid02.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxaid02sys {

inline constexpr DriverTable Table = {
    L_DRIVER_NAMES( "vxaid02" ),
    /*displayName=*/L"Corvane Protection Helper Driver (version 2.x)",
    /*loadOrderGroup=*/L"",
    /*versionQueryCode=*/0x90012400,
    /*opensStatusDevice=*/false,
    /*busyMeansUsageConflict=*/false,
    /*mayStart=*/true,
    /*mayStop=*/false,
    /*hasSignatureSwitch=*/false,
};

L_DECLARE_DRIVER_FAMILY( Table );

} // namespace vxaid02sys
} // namespace Gen4
} // namespace DriverManagement
