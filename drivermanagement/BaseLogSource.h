// The managed object for one event-log source registration: the settings the
// source must have, whether it exists and matches them, creating or
// correcting it, and deleting it. A zero count or an empty message file
// means the value must be absent.
//
// Only the not-found cases become answers; access denial and every other
// failure of the registration leave the operation with their exception, and a
// partly applied correction is not rolled back.
#pragma once

#include "drivermanagement/BaseObject.h"
#include "foundation/LUnicodeString.h"

namespace DriverManagement {

class BaseLogSource : public BaseObject
{
public:
    BaseLogSource( LUnicodeString log, LUnicodeString source, unsigned int categoryCount, unsigned int typesSupported,
                   LUnicodeString categoryMessageFile, LUnicodeString eventMessageFile,
                   LUnicodeString parameterMessageFile );

    // 1 when the source exists; a missing log or source answers 0.
    unsigned int IsInstalled() override;
    // 1 when the five settings match, numbers as numbers, message files byte
    // for byte (letter case matters, %SystemRoot% is not expanded); a
    // missing log or source or a value of the wrong type answers 0.
    unsigned int IsInstalledUpToDate() override;
    // UpToDate, Installed (created) or Updated (the five settings written
    // again); the flags are not used.
    InstallResult Install( unsigned int flags ) override;
    // Removed, or NotInstalled when the log or the source is missing.
    RemoveResult Remove( unsigned int flags ) override;

private:
    LUnicodeString m_log;
    LUnicodeString m_source;
    unsigned int m_categoryCount;
    unsigned int m_typesSupported;
    LUnicodeString m_categoryMessageFile;
    LUnicodeString m_eventMessageFile;
    LUnicodeString m_parameterMessageFile;
};

} // namespace DriverManagement
