// The driver vxvol02.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxvol02sys {

inline constexpr DriverTable Table = {
    L_DRIVER_NAMES( "vxvol02" ),
    /*displayName=*/L"Corvane Protection VFS Driver (version 2.x)",
    /*loadOrderGroup=*/L"",
    /*versionQueryCode=*/0x89082400,
    /*opensStatusDevice=*/false,
    /*busyMeansUsageConflict=*/false,
    /*mayStart=*/true,
    /*mayStop=*/false,
    /*hasSignatureSwitch=*/false,
};

L_DECLARE_DRIVER_FAMILY( Table );

} // namespace vxvol02sys
} // namespace Gen4
} // namespace DriverManagement
