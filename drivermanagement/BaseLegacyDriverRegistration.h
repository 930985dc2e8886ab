// The service entry of a kernel driver that is not a Plug and Play driver.
// Windows keeps a root device node of the setup class "LegacyDriver" for such
// a driver; removing the entry removes that node too.
#pragma once

#include "drivermanagement/BaseServiceRegistration.h"
#include "foundation/WindowsErrorException.h"

namespace DriverManagement {

class BaseLegacyDriverRegistration : public BaseServiceRegistration
{
public:
    // A kernel driver (type 1) without an account or a password.
    BaseLegacyDriverRegistration( LUnicodeString name, LUnicodeString displayName, LUnicodeString description,
                                  Service::StartType startType, Service::ErrorControlType errorControl,
                                  LUnicodeString binaryPathName, LUnicodeString loadOrderGroup,
                                  LUnicodeStringArray dependencies );

    // RemoveLegacyDeviceNode's failure, with the error it left.
    L_DECLARE_WINDOWS_EXCEPTION( DeviceNodeException, LCommon::System::WindowsErrorException );

    // The entry's Remove and its answer; then RemoveLegacyDeviceNode, also
    // when the entry was already gone. When the node's removal fails, the
    // entry's removal stays done and DeviceNodeException is thrown: without
    // the entry nothing else shows that the driver left a node, so the
    // caller must not count the driver as removed (a later Remove takes the
    // node without the entry).
    RemoveResult Remove( unsigned int flags ) override;

    // Removes the first device node of the class "LegacyDriver" whose
    // service property names the service (without regard to case) through
    // its class installer, and answers what the installer answered (non-zero
    // for success); 1 when no node names it. 0 when a setup function fails
    // (120 when the system has none), the last error left as that function
    // set it; an allocation failure gives 0 with the last error 8. Never
    // throws. No restart is asked for.
    static unsigned int RemoveLegacyDeviceNode( LUnicodeString name );
};

} // namespace DriverManagement
