// The driver vxenv01: its constants, and its classes and factories made
// from them.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxenv01sys {

inline constexpr DriverTable Table = {
    /*serviceName=*/L"vxenv01",
    /*fileName=*/L"vxenv01.sys",
    /*displayName=*/L"Corvane Protection Environment Driver (version 1.x)",
    /*loadOrderGroup=*/L"",
    /*imagePath=*/L"system32\\drivers\\vxenv01.sys",
    /*eventMessageFile=*/L"%SystemRoot%\\system32\\drivers\\vxenv01.sys",
    /*statusDevice=*/L"\\\\.\\vxenv01",
    /*usageDevice=*/L"\\\\.\\vxenv01i",
    /*versionQueryCode=*/0x91012400,
    /*opensStatusDevice=*/true,
    /*busyMeansUsageConflict=*/true,
    /*mayStart=*/true,
    /*mayStop=*/true,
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

} // namespace vxenv01sys
} // namespace Gen4
} // namespace DriverManagement
