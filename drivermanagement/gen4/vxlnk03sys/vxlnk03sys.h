// The driver vxlnk03.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxlnk03sys {

inline constexpr DriverTable Table = {
    L_DRIVER_NAMES( "vxlnk03" ),
    /*displayName=*/L"Corvane Protection Synchronization Driver (version 3.x)",
    /*loadOrderGroup=*/L"System Bus Extender",
    /*versionQueryCode=*/0x92012400,
    /*opensStatusDevice=*/false,
    /*busyMeansUsageConflict=*/false,
    /*mayStart=*/false,
    /*mayStop=*/false,
    /*hasSignatureSwitch=*/true,
};

L_DECLARE_DRIVER_FAMILY( Table );

} // namespace vxlnk03sys
} // namespace Gen4
} // namespace DriverManagement
