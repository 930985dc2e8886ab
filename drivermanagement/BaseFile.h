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
    //
    // A file that an earlier removal left for deletion at the next restart
    // (a loaded image, a running program) is kept through that restart, also
    // when it was up to date: a copy of it is written beside it (the path
    // followed by RestoreSuffix) and a move of the copy back onto the path is
    // registered after the deletion, so that the restart, which carries out
    // its operations in order, first deletes the file and then puts the copy
    // in its place (a copy registered so by an earlier Install is refreshed
    // as well). The deletion itself is not taken off the restart's list:
    // that list is one system value that other installers append to without
    // any lock of ours, and rewriting it could drop an operation one of them
    // added meanwhile; appending through the system's own call is what every
    // installer does. The failures of the copy and of the registration pass
    // on (File and FileMappingView exceptions, and the RegistryKey exceptions
    // of reading the list).
    InstallResult Install( unsigned int flags ) override;
    // Clears a read-only flag and deletes the file: Removed. A deletion the
    // system denies (File::AccessDeniedException) is scheduled for the next
    // restart: RemovedNeedReboot. A file or path not found at any step:
    // NotInstalled. Every other exception passes on, among them a sharing
    // violation of the deletion and a failure to schedule it. The flags are
    // ignored. A copy that Install left to be moved back at the restart is
    // deleted first, so that the restart brings nothing back.
    RemoveResult Remove( unsigned int flags ) override;

    // What follows the path of the copy that Install keeps through a restart.
    static const wchar_t RestoreSuffix[];

protected:
    // Writes the container's body to the path (created or truncated, not
    // shared while it is written) and stamps the container's time on it as
    // creation, last-access and last-write time. A read-only flag on an old
    // copy is reset first; a missing file or folder does not fail the reset.
    virtual void WriteBody();
    // The copy and the move back of a file left for deletion at the restart.
    void KeepThroughRestart();

    LUnicodeString m_path;
    LPtrRef< BaseFileContainer > m_container;
};

} // namespace DriverManagement
