// An open file or device, and the operations of the system on paths.
//
// Every failure of the system is thrown as File::Exception carrying the Win32
// error code; each operation turns only the codes listed beside it into the
// leaf classes below (NotFoundException is never thrown itself: it is caught
// for both FileNotFoundException and PathNotFoundException). Any other code,
// also one that has a leaf, arrives as a plain File::Exception. An access kind
// outside AccessType fails the assertion "Unreachable point".
//
// A File is open from the moment its constructor returns; a constructor that
// throws leaves nothing open. The last release closes the handle.
#pragma once

#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/LUnicodeStringArray.h"
#include "foundation/WindowsErrorException.h"
#include "system/Handle.h"

namespace LCommon {
namespace System {

class File : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );
    L_DECLARE_WINDOWS_EXCEPTION( NotFoundException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( FileNotFoundException, NotFoundException );
    L_DECLARE_WINDOWS_EXCEPTION( PathNotFoundException, NotFoundException );
    L_DECLARE_WINDOWS_EXCEPTION( AccessDeniedException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( SharingViolationException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( MoreDataException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( NotSupportedException, Exception );

    // The desired access of an open: generic read, with write and execute.
    enum AccessType : unsigned int
    {
        Read = 0,
        ReadWrite = 1,
        ReadExecute = 2,
        ReadWriteExecute = 3
    };

    // Opens or creates the file or device: access is a File::AccessType;
    // share, flags and creation (2 create always, 3 open existing) go to the
    // system as they are. 2 FileNotFoundException, 3 PathNotFoundException,
    // 5 AccessDeniedException, 32 SharingViolationException, any other code
    // File::Exception.
    File( LUnicodeString path, unsigned int access, unsigned int share, unsigned int flags, unsigned int creation );

    // An existing file, shared as TypicalShare(access).
    static LPtrRef< File > Open( LUnicodeString path, AccessType access );
    // A new or truncated file, shared as TypicalShare(access).
    static LPtrRef< File > Create( LUnicodeString path, AccessType access );

    // The share mode that goes with an access: others may read a file opened
    // only to read (or execute); a writer shares nothing.
    static unsigned int TypicalShare( AccessType access );

    LPtrRef< Handle > GetHandle() const { return m_handle; }

    // File::Exception only.
    unsigned long long GetSize() const;
    // One synchronous write at the current position; answers the bytes
    // written. 5 AccessDeniedException, else File::Exception.
    unsigned int Write( const void *data, unsigned int size );
    unsigned int Write( LBuffer data );
    // The three file times, as FILETIME counts. 2, 3, 5 their leaves, else
    // File::Exception.
    void SetTime( unsigned long long creation, unsigned long long lastAccess, unsigned long long lastWrite );

    // A synchronous device control request with an output of outputSize
    // bytes, cut to what the device returned. With grow non-zero an answer of
    // more data (234) doubles the output (64 bytes when it was empty) and asks
    // again, until the request succeeds or fails otherwise; an output that
    // cannot double within 32 bits ends the growth with MoreDataException.
    // 5 AccessDeniedException, 234 MoreDataException, else File::Exception.
    LBuffer Control( unsigned int code, LBuffer input, unsigned int outputSize, unsigned int grow );
    // A request without output: an answer of more data counts as success.
    // 5 AccessDeniedException, else File::Exception.
    void Control( unsigned int code, LBuffer input );
    // A request without input.
    LBuffer Control( unsigned int code, unsigned int outputSize, unsigned int grow );

    // Whether the path, taken as a directory-listing pattern, finds an entry.
    // Not found (2), path not found (3) and no more files (18) answer 0;
    // 5 AccessDeniedException; every other code File::Exception.
    static unsigned int IsExist( LUnicodeString path );
    // 2, 3, 5 their leaves, else File::Exception.
    static unsigned int GetAttributes( LUnicodeString path );
    static void SetAttributes( LUnicodeString path, unsigned int attributes );
    // 2, 3, 5, 32 their leaves, else File::Exception.
    static void Delete( LUnicodeString path );
    // Registers a move of from to to at the next restart, a deletion when to
    // is empty. 5 AccessDeniedException, else File::Exception (120 on a
    // system without the move-file function).
    static void MoveAfterReboot( LUnicodeString from, LUnicodeString to );
    static void DeleteAfterReboot( LUnicodeString path );
    // Registers a move of from to to at the next restart that replaces a
    // file found at to. Errors as MoveAfterReboot.
    static void ReplaceAfterReboot( LUnicodeString from, LUnicodeString to );
    // The restart operations registered so far, in the order the restart
    // carries them out: source and target of each, as the system keeps them
    // (sources "\??\" and the full path; targets empty for a deletion, with
    // a leading "!" where the move replaces a file). Read from the Session
    // Manager's "PendingFileRenameOperations"; a missing key or value gives
    // none, other failures are the RegistryKey exceptions.
    static LUnicodeStringArray GetRestartOperations();
    // 1 when the last of the restart operations that names path (letter case
    // aside) deletes it or moves it away: the restart leaves no file there.
    // 0 when the last one moves a file to path, or none names it. Errors as
    // GetRestartOperations.
    static unsigned int IsGoneAfterReboot( LUnicodeString path );
    // Any failure File::Exception; a path the system turns down without
    // naming an error (the empty path) is reported as 123.
    static LUnicodeString GetFullPathName( LUnicodeString path );
    // The volume root of the path, asked of the system, or derived from the
    // full path where the system lacks the function.
    static LUnicodeString ExtractVolumePathName( LUnicodeString path );
    // The system's volume mount point. 120 NotSupportedException, else
    // File::Exception.
    static LUnicodeString ExtractVolumePathNameNew( LUnicodeString path );
    // "X:\" of a drive path, "\\server\share\" of a network path; any other
    // full path File::Exception 123, and the errors of GetFullPathName.
    static LUnicodeString ExtractVolumePathNameLegacy( LUnicodeString path );
    // The components between backslashes; empty components are dropped.
    static LUnicodeStringArray SplitPath( LUnicodeString path );

private:
    File( const File & ) = delete;
    File &operator=( const File & ) = delete;

    LPtrRef< Handle > m_handle;
};

} // namespace System
} // namespace LCommon
