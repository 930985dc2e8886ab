// The driver vxlnk04: its constants, and its classes and factories made
// from them.
#pragma once

#include "drivermanagement/gen4/DriverFamily.h"

namespace DriverManagement {
namespace Gen4 {
namespace WinNT {
namespace vxlnk04 {

inline constexpr DriverTable Table = {
    /*serviceName=*/L"vxlnk04",
    /*fileName=*/L"vxlnk04.sys",
    /*displayName=*/L"Corvane Protection Synchronization Driver (version 4.x)",
    /*loadOrderGroup=*/L"Boot Bus Extender",
    /*imagePath=*/L"system32\\drivers\\vxlnk04.sys",
    /*eventMessageFile=*/L"%SystemRoot%\\system32\\drivers\\vxlnk04.sys",
    /*statusDevice=*/L"\\\\.\\vxlnk04",
    /*usageDevice=*/L"\\\\.\\vxlnk04i",
    /*versionQueryCode=*/0x92012400,
    /*opensStatusDevice=*/true,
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

} // namespace vxlnk04
} // namespace WinNT
} // namespace Gen4
} // namespace DriverManagement
