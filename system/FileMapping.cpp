/*
 * Creates an unnamed mapping object over a File and holds both. Open derives the file access from
 * the mapping access, opens the file and passes it to the constructor, which turns the same access
 * into a page protection.
 */
#include "system/FileMapping.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {

namespace {

const auto Raise = LRaise::ThrowCode< FileMapping::Exception >;

DWORD PageProtection( FileMapping::AccessType access )
{
    switch ( access )
    {
    case FileMapping::ReadOnly:
        return PAGE_READONLY;
    case FileMapping::ReadWrite:
        return PAGE_READWRITE;
    case FileMapping::WriteCopy:
        return PAGE_WRITECOPY;
    case FileMapping::ExecuteRead:
        return PAGE_EXECUTE_READ;
    case FileMapping::ExecuteReadWrite:
        return PAGE_EXECUTE_READWRITE;
    default:
        L_UNREACHABLE();
    }
}

} // namespace

FileMapping::FileMapping( LPtrRef< File > file, AccessType access, unsigned long long maximumSize ) : m_file( file )
{
    const DWORD protection = PageProtection( access );
    // The system takes the size as two 32-bit halves: 0x180000000 goes in as high 1 and low
    // 0x80000000. With size 0 an empty file makes the call fail, as there is nothing to map.
    HANDLE handle = L_CHECK_HANDLE( Raise, CreateFileMappingU( m_file->GetHandle()->Get(), /*security=*/0, protection,
                                                               static_cast< DWORD >( maximumSize >> 32 ),
                                                               static_cast< DWORD >( maximumSize ), /*name=*/0 ) );
    m_handle = Handle::Create( handle );
}

LPtrRef< FileMapping > FileMapping::Open( LUnicodeString path, AccessType access, unsigned long long maximumSize )
{
    const LPtrRef< File > file = File::Open( path, ToFileAccess( access ) );
    return LPtrRef< FileMapping >( new FileMapping( file, access, maximumSize ) );
}

// The result also decides the sharing, through File::Open: WriteCopy opens the file as ReadWrite,
// so it is shared with nobody while the mapping lives.
File::AccessType FileMapping::ToFileAccess( AccessType access )
{
    switch ( access )
    {
    case ReadOnly:
        return File::Read;
    case ReadWrite:
    case WriteCopy:
        return File::ReadWrite;
    case ExecuteRead:
        return File::ReadExecute;
    case ExecuteReadWrite:
        return File::ReadWriteExecute;
    default:
        L_UNREACHABLE();
    }
}

} // namespace System
} // namespace LCommon
