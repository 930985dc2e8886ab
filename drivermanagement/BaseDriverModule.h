// A portable-executable module in the drivers directory: its path is the
// system manager's GetDriversDirectory with a backslash appended unless it
// already ends in one, followed by the file name (such as "vxlnk03.sys").
// Everything else is BasePeModule's; the constructor throws what the
// directory query throws.
#pragma once

#include "drivermanagement/BasePeModule.h"

namespace DriverManagement {

class BaseDriverModule : public BasePeModule
{
public:
    BaseDriverModule( LUnicodeString fileName, LPtrRef< BasePeModuleContainer > container );
};

} // namespace DriverManagement
