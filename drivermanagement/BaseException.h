// Root of the driver-management core's exceptions.
#pragma once

#include "foundation/LBaseException.h"

namespace DriverManagement {

L_DECLARE_EXCEPTION( BaseException, LBaseException );

} // namespace DriverManagement
