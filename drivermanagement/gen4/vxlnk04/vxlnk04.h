// The driver vxlnk04.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace WinNT {
namespace vxlnk04 {

inline constexpr DriverTable Table = {
    L_DRIVER_NAMES( "vxlnk04" ),
    /*displayName=*/L"Corvane Protection Synchronization Driver (version 4.x)",
    /*loadOrderGroup=*/L"Boot Bus Extender",
    /*versionQueryCode=*/0x92012400,
    /*opensStatusDevice=*/true,
    /*busyMeansUsageConflict=*/false,
    /*mayStart=*/false,
    /*mayStop=*/false,
    /*hasSignatureSwitch=*/true,
};

L_DECLARE_DRIVER_FAMILY( Table );

} // namespace vxlnk04
} // namespace WinNT
} // namespace Gen4
} // namespace DriverManagement
