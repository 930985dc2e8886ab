// A kernel driver registered as a service and shared by several
// applications, whose use is recorded by a usage lifetime. The remover's
// operation is Purge: the driver goes only when its lifetime says that no
// application needs it any more.
#pragma once

#include "drivermanagement/BaseDriver.h"
#include "drivermanagement/BaseLifeTime.h"
#include "foundation/LUnicodeString.h"

namespace DriverManagement {

class BaseLegacyDriver : public BaseDriver
{
public:
    // Adds the module and then the registration to the parts; a concrete
    // driver adds its log source as the third part.
    BaseLegacyDriver( LUnicodeString name, LPtrRef< BaseLifeTime > lifeTime, LPtrRef< BaseObject > module,
                      LPtrRef< BaseObject > registration );

    // The driver's answer, and this application is recorded as a user.
    unsigned int IsInstalledUpToDate() override;
    // The driver's Install, then records this application: as the one that
    // installed the driver afresh (it may then be removed automatically) or
    // as a user of a driver that was there before.
    InstallResult Install( unsigned int flags ) override;
    // Deletes this application's record, then purges.
    UninstallResult Uninstall( unsigned int flags ) override;
    // StillUsed while the lifetime has users; otherwise (or when the
    // driver's service key is gone) the driver is removed.
    PurgeResult Purge( unsigned int flags ) override;
    // The lifetime's answer: nobody needs the driver.
    unsigned int IsExpired() override;
    // Refreshes this application's record.
    void Touch() override;

    // Starts the driver's service; 1.
    unsigned int Start() override;
    // Sends the stop control: 1 when stopped or not running, 0 when the
    // driver refuses it; a stop left pending throws UsageConflictException.
    unsigned int Stop() override;

protected:
    LUnicodeString m_name;
    LPtrRef< BaseLifeTime > m_lifeTime;
};

} // namespace DriverManagement
