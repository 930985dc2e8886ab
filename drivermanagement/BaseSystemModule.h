// A portable-executable module in the system directory: its path is the
// system manager's GetSystemDirectory with a backslash appended unless it
// already ends in one, followed by the file name (such as "vxclean01.exe").
// Everything else is BasePeModule's; the constructor throws what the
// directory query throws.
#pragma once

#include "drivermanagement/BasePeModule.h"

namespace DriverManagement {

class BaseSystemModule : public BasePeModule
{
public:
    BaseSystemModule( LUnicodeString fileName, LPtrRef< BasePeModuleContainer > container );
};

} // namespace DriverManagement
