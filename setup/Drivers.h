// The five drivers as the kit handles them: the catalogue's table of each,
// the image the kit carries for it, and the manager that installs it.
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "drivermanagement/BaseLegacyDriver.h"
#include "drivermanagement/BaseLifeTime.h"
#include "drivermanagement/gen4/DriverTable.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"

namespace Setup {

class Drivers
{
public:
    struct Driver
    {
        const DriverManagement::Gen4::DriverTable &table;
        // The resource identifier of its image (PayloadIds.h).
        unsigned int payloadId;
        // The catalogue's manager over the given lifetime and container,
        // with the image-signature switch on (it counts where the catalogue
        // has it: an installed copy must then carry a valid signature).
        LPtrRef< DriverManagement::BaseLegacyDriver > ( *makeManager )(
            LPtrRef< DriverManagement::BaseLifeTime > lifeTime,
            LPtrRef< DriverManagement::BasePeModuleContainer > container );
    };

    static const unsigned int Count = 5;

    // In catalogue order.
    static const Driver &At( unsigned int index );
    // The driver of a service name (letter case aside), or null.
    static const Driver *Find( const LUnicodeString &name );
    // The catalogue's usage lifetime of the driver for one application.
    static LPtrRef< DriverManagement::BaseLifeTime > MakeLifeTime( const Driver &driver, const LUnicodeString &unique,
                                                                 const LUnicodeString &filePathName );
};

} // namespace Setup
