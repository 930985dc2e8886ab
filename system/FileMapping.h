// An unnamed mapping object over an open file. It keeps its file open for as
// long as it lives; the last release closes the mapping's handle.
//
// Every failure to create the mapping is a FileMapping::Exception with the
// Win32 error code, after the exceptions of File for opening the file; an
// access kind outside AccessType fails the assertion "Unreachable point".
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/WindowsErrorException.h"
#include "system/File.h"
#include "system/Handle.h"

namespace LCommon {
namespace System {

class FileMapping : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );

    // The page protection of the mapping.
    enum AccessType : unsigned int
    {
        ReadOnly = 0,
        ReadWrite = 1,
        WriteCopy = 2,
        ExecuteRead = 3,
        ExecuteReadWrite = 4
    };

    // maximumSize 0 maps the whole file; a larger size than the file's
    // grows a writable file and fails for a read-only mapping.
    FileMapping( LPtrRef< File > file, AccessType access, unsigned long long maximumSize );

    // Opens the existing file with the access the mapping needs, then maps it.
    static LPtrRef< FileMapping > Open( LUnicodeString path, AccessType access, unsigned long long maximumSize );

    // The file access a mapping of this kind needs.
    static File::AccessType ToFileAccess( AccessType access );

    LPtrRef< Handle > GetHandle() const { return m_handle; }
    LPtrRef< File > GetFile() const { return m_file; }

private:
    FileMapping( const FileMapping & ) = delete;
    FileMapping &operator=( const FileMapping & ) = delete;

    LPtrRef< File > m_file;
    LPtrRef< Handle > m_handle;
};

} // namespace System
} // namespace LCommon
