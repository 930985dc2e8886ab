// The service skeleton of the floors: an own-process service that reports
// running, does its work (none for the bare floor) and reports stopped, with
// a control handler that only reports the status again, as the remover's
// service host does.
#pragma once

#include "foundation/Platform.h"

namespace Floor {

// Hands the process to the service control dispatcher and returns once the
// service has stopped: 0, or 2 when the process was not started as a
// service.
int RunService( const wchar_t *name, void ( *work )() );

} // namespace Floor
