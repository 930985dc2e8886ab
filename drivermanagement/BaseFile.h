// A managed file: one file on disk at a full path, and the container that
// supplies its body and the attributes an installed copy must match.
//
// Nothing is cached: every query reads the disk afresh. Install and Update
// never report a need to restart; Remove schedules a file the system refuses
// to delete (a loaded image, a running program) for deletion at the next
// restart. Install, Remove and their defaults throw the File exceptions they
// do not turn into answers (see each operation); IsInstalled, Remove,
// Uninstall and Purge never ask the container.
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "drivermanagement/BaseObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"

namespace DriverManagement {

class BaseFile : public BaseObject
{
public:
    BaseFile( LUnicodeString path, LPtrRef< BaseFileContainer > container );

    // Whether the path finds a file (File::IsExist).
    unsigned int IsInstalled() override;
    // UpToDate when IsInstalledUpToDate, without writing; else writes the
    // body and answers Updated when the file was there before, Installed
    // when not. The flags are ignored. A failure to write passes on and may
    // leave the file truncated or partly written.
    InstallResult Install( unsigned int flags ) override;
    // Clears a read-only flag and deletes the file: Removed. A deletion the
    // system denies (File::AccessDeniedException) is scheduled for the next
    // restart: RemovedNeedReboot. A file or path not found at any step:
    // NotInstalled. Every other exception passes on, among them a sharing
    // violation of the deletion and a failure to schedule it. The flags are
    // ignored.
    RemoveResult Remove( unsigned int flags ) override;

protected:
    // Writes the container's body to the path (created or truncated, not
    // shared while it is written) and stamps the container's time on it as
    // creation, last-access and last-write time. A read-only flag on an old
    // copy is reset first; a missing file or folder does not fail the reset.
    virtual void WriteBody();

    LUnicodeString m_path;
    LPtrRef< BaseFileContainer > m_container;
};

} // namespace DriverManagement
