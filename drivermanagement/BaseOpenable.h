// A driver manager whose driver offers a device to open (its status device).
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "system/Handle.h"

namespace DriverManagement {

class BaseOpenable : public virtual LRefObject
{
public:
    // An open device of the driver. Throws what opening the device threw, or
    // the core's exception that the device's answer stands for.
    virtual LPtrRef< LCommon::System::Handle > Open() = 0;
};

} // namespace DriverManagement
