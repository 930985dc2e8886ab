// Containers: what a file object learns about the file it stands for. An
// installer implements them with the body it brings and the attributes an
// installed copy must match; each level derives virtually from the one above,
// so that one object can serve several levels.
//
// Encodings: file times are FILETIME counts (100-nanosecond intervals since
// 1 January 1601 UTC); versions are packed as BuildType.h describes, all bits
// set meaning no requirement.
#pragma once

#include "drivermanagement/BuildType.h"
#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "system/Manager.h"

namespace DriverManagement {

class BaseBinaryContainer : public virtual LRefObject
{
public:
    // The complete desired contents of the file.
    virtual LBuffer GetBody() = 0;
};

class BaseFileContainer : public virtual BaseBinaryContainer
{
public:
    // The file time to stamp on the written file.
    virtual unsigned long long GetTime() = 0;
};

class BaseModuleContainer : public virtual BaseFileContainer
{
public:
    // The build type an installed copy must have; Unknown accepts any.
    virtual BuildType GetBuildType() = 0;
    // The lowest file version an installed copy may have;
    // NoVersionRequirement accepts any.
    virtual unsigned long long GetVersion() = 0;
};

class BasePeModuleContainer : public virtual BaseModuleContainer
{
public:
    // The processor an installed image must be built for; Unknown accepts any.
    virtual LCommon::System::Manager::MachineType GetTargetMachineType() = 0;
    // The operating-system version an installed image's headers must name
    // exactly; NoVersionRequirement accepts any.
    virtual unsigned long long GetTargetOsVersion() = 0;
};

} // namespace DriverManagement
