// The driver vxlnk03: its constants, and its classes and factories made
// from them.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace vxlnk03sys {

inline constexpr DriverTable Table = {
    /*serviceName=*/L"vxlnk03",
    /*fileName=*/L"vxlnk03.sys",
    /*displayName=*/L"Corvane Protection Synchronization Driver (version 3.x)",
    /*loadOrderGroup=*/L"System Bus Extender",
    /*imagePath=*/L"system32\\drivers\\vxlnk03.sys",
    /*eventMessageFile=*/L"%SystemRoot%\\system32\\drivers\\vxlnk03.sys",
    /*statusDevice=*/L"\\\\.\\vxlnk03",
    /*usageDevice=*/L"\\\\.\\vxlnk03i",
    /*versionQueryCode=*/0x92012400,
    /*opensStatusDevice=*/false,
    /*busyMeansUsageConflict=*/false,
    /*mayStart=*/false,
    /*mayStop=*/false,
    /*hasSignatureSwitch=*/true,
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

} // namespace vxlnk03sys
} // namespace Gen4
} // namespace DriverManagement
