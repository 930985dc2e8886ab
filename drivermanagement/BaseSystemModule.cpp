/*
 * Places a module in the system directory by fixing its full path once, when the object is
 * constructed.
 */
#include "drivermanagement/BaseSystemModule.h"

#include "system/Manager.h"

namespace DriverManagement {

BaseSystemModule::BaseSystemModule( LUnicodeString fileName, LPtrRef< BasePeModuleContainer > container )
    : BasePeModule( AddTrailingBackslash( LCommon::System::Manager::Instance().GetSystemDirectory() ) + fileName, container )
{
}

} // namespace DriverManagement
