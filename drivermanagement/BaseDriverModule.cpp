/*
 * Places a module in the system's drivers directory by composing its full path for the
 * BasePeModule constructor.
 */
#include "drivermanagement/BaseDriverModule.h"

#include "system/Manager.h"

namespace DriverManagement {

BaseDriverModule::BaseDriverModule( LUnicodeString fileName, LPtrRef< BasePeModuleContainer > container )
    : BasePeModule( AddTrailingBackslash( LCommon::System::Manager::Instance().GetDriversDirectory() ) + fileName, container )
{
}

} // namespace DriverManagement
