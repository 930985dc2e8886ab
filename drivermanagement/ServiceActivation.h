// What drivers and services share: starting and stopping them through the
// service control manager, and installing and removing their parts with the
// activation the flags ask for.
#pragma once

#include "drivermanagement/BaseComplexObject.h"
#include "foundation/LUnicodeString.h"

#include <functional>

namespace DriverManagement {
namespace ServiceActivation {

// Starts the service; one that already runs is fine.
void Start( const LUnicodeString &name );

// Sends the stop control and answers at once, without waiting or polling:
// 1 when the service stopped or was not running, 0 when it refuses the
// control and refusalAllowed (a driver that stays loaded until the next
// restart); a refused control otherwise propagates. A stop left pending
// means the service is in use: BaseObject::UsageConflictException.
unsigned int Stop( const LUnicodeString &name, bool refusalAllowed );

// The parts' Install, then the activation unless the flags are 0 or the
// parts need a restart (a driver that needs a restart is not started); the
// two results combined.
InstallResult Install( BaseIndependedComplexObject &parts, unsigned int flags,
                       const std::function< ActivateResult() > &activate );

// The deactivation when the flags ask for it, then the parts' Remove.
RemoveResult Remove( BaseIndependedComplexObject &parts, unsigned int flags,
                     const std::function< DeactivateResult() > &deactivate );

} // namespace ServiceActivation
} // namespace DriverManagement
