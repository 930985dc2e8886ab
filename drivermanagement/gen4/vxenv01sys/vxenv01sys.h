// The driver vxenv01.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxenv01sys {

inline constexpr DriverTable Table = {
    L_DRIVER_NAMES( "vxenv01" ),
    /*displayName=*/L"Corvane Protection Environment Driver (version 1.x)",
    /*loadOrderGroup=*/L"",
    /*versionQueryCode=*/0x91012400,
    /*opensStatusDevice=*/true,
    /*busyMeansUsageConflict=*/true,
    /*mayStart=*/true,
    /*mayStop=*/true,
    /*hasSignatureSwitch=*/false,
};

L_DECLARE_DRIVER_FAMILY( Table );

} // namespace vxenv01sys
} // namespace Gen4
} // namespace DriverManagement
