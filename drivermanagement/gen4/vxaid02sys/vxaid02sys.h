// The driver vxaid02: its constants, and its classes and factories made
// from them.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxaid02sys {

inline constexpr DriverTable Table = {
    /*serviceName=*/L"vxaid02",
    /*fileName=*/L"vxaid02.sys",
    /*displayName=*/L"Corvane Protection Helper Driver (version 2.x)",
    /*loadOrderGroup=*/L"",
    /*imagePath=*/L"system32\\drivers\\vxaid02.sys",
    /*eventMessageFile=*/L"%SystemRoot%\\system32\\drivers\\vxaid02.sys",
    /*statusDevice=*/L"\\\\.\\vxaid02",
    /*usageDevice=*/L"\\\\.\\vxaid02i",
    /*versionQueryCode=*/0x90012400,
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

} // namespace vxaid02sys
} // namespace Gen4
} // namespace DriverManagement
