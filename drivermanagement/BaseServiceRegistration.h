// The managed object for one entry of the service control manager: the
// complete configuration the entry must have, whether the entry exists and
// matches it, creating the entry or bringing it up to date in place, and
// deleting it. The object keeps no handle: every operation asks the manager
// afresh.
//
// Only the cases named below become answers. Every other failure leaves the
// operation with the exception of the ServiceControl, RegistryKey or
// Environment family that raised it, and what the manager did before it
// stays done (a created entry is not deleted again, for example).
#pragma once

#include "drivermanagement/BaseObject.h"
#include "foundation/LUnicodeString.h"
#include "foundation/LUnicodeStringArray.h"
#include "system/ServiceControlService.h"

namespace DriverManagement {

class BaseServiceRegistration : public BaseObject
{
public:
    typedef LCommon::System::ServiceControl::Service Service;

    // Empty texts and an empty list stand for "not set": the manager is not
    // told them, and IsInstalledUpToDate does not compare them.
    BaseServiceRegistration( LUnicodeString name, LUnicodeString displayName, LUnicodeString description,
                             Service::Type serviceType, Service::StartType startType,
                             Service::ErrorControlType errorControl, LUnicodeString binaryPathName,
                             LUnicodeString loadOrderGroup, LUnicodeStringArray dependencies,
                             LUnicodeString serviceStartName, LUnicodeString password );

    // 1 when the manager knows a service of the name. A caller that may not
    // connect to the manager gets IsRegistryKeyExist.
    unsigned int IsInstalled() override;
    // 1 when the entry exists and matches (IsConfigUpToDate); a missing
    // entry answers 0. A caller that may not connect gets IsRegistryKeyExist,
    // one that may not read the entry's configuration IsInstalled.
    unsigned int IsInstalledUpToDate() override;
    // UpToDate; Updated (the configuration written again in place, the
    // description left as it is); or Installed (created with the
    // description). An entry that waits for a restart to disappear throws
    // NeedRebootImmediatelyException, with nothing changed. Flags are not used.
    InstallResult Install( unsigned int flags ) override;
    // Removed, RemovedNeedReboot (the entry was already marked for deletion)
    // or NotInstalled. The service's registry key goes with the entry, when
    // the manager deletes it. Flags are not used.
    RemoveResult Remove( unsigned int flags ) override;
    // 1 when HKEY_LOCAL_MACHINE has the entry's key below
    // System\CurrentControlSet\Services.
    virtual unsigned int IsRegistryKeyExist();

    // The comparison of IsInstalledUpToDate, in its order: the display name
    // byte for byte; the type, start type and error control as numbers; the
    // normalised image paths without regard to case; the load order group
    // byte for byte; the dependencies name by name in their places, without
    // regard to case; the account without regard to case. Empty settings of
    // this object, the description and the password are not compared.
    unsigned int IsConfigUpToDate( const Service::Config &config ) const;
    // One form for the ways of writing one image path. A kernel driver's path
    // of a file in the drivers directory, written as "f", "drivers\f",
    // "system32\drivers\f" or "\SystemRoot\system32\drivers\f" (backslashes
    // repeated or at the ends, and the letter case of the directories, do not
    // matter), becomes "\SystemRoot\system32\drivers\f"; any other driver
    // path stays as it is. Other services' paths have their %NAME%
    // references expanded.
    LUnicodeString NormalizeImagePath( LUnicodeString path ) const;
    // Deletes the value "WOW64" that Windows adds to the key of a service
    // created from a 32-bit process; a missing key or value is no error.
    void RemoveWow64Mark();

protected:
    LUnicodeString m_name;
    LUnicodeString m_displayName;
    LUnicodeString m_description;
    Service::Type m_serviceType;
    Service::StartType m_startType;
    Service::ErrorControlType m_errorControl;
    LUnicodeString m_binaryPathName;
    LUnicodeString m_loadOrderGroup;
    LUnicodeStringArray m_dependencies;
    LUnicodeString m_serviceStartName;
    LUnicodeString m_password;
};

} // namespace DriverManagement
