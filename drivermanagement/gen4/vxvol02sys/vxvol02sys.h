// The driver vxvol02: its constants, and its classes and factories made
// from them.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxvol02sys {

inline constexpr DriverTable Table = {
    /*serviceName=*/L"vxvol02",
    /*fileName=*/L"vxvol02.sys",
    /*displayName=*/L"Corvane Protection VFS Driver (version 2.x)",
    /*loadOrderGroup=*/L"",
    /*imagePath=*/L"system32\\drivers\\vxvol02.sys",
    /*eventMessageFile=*/L"%SystemRoot%\\system32\\drivers\\vxvol02.sys",
    /*statusDevice=*/L"\\\\.\\vxvol02",
    /*usageDevice=*/L"\\\\.\\vxvol02i",
    /*versionQueryCode=*/0x89082400,
    /*opensStatusDevice=*/false,
    /*busyMeansUsageConflict=*/false,
    /*mayStart=*/true,
    /*mayStop=*/false,
    /*hasSignatureSwitch=*/false,
};

using Family = DriverFamily< Table >;
using Manager = Family::Manager;
using Module = Family::Module;
using Registration = Family::Registration;
using LogSource = Family::LogSource;
using LifeTime = Family::LifeTime;

inline LPtrRef< Manager > MakeManager()
{
    return Family::MakeManager();
}

inline LPtrRef< LifeTime > MakeLifeTime()
{
    return Family::MakeLifeTime();
}

} // namespace vxvol02sys
} // namespace Gen4
} // namespace DriverManagement
