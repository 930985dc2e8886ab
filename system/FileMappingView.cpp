/*
 * Maps part of a file into memory and holds the mapping that backs it. Open goes down the chain:
 * it works out how far the mapping must reach, has FileMapping open the file and create the
 * mapping, then maps the view over it.
 */
#include "system/FileMappingView.h"

#include "foundation/Raise.h"

namespace LCommon {
namespace System {

namespace {

const auto Raise = LRaise::ThrowCode< FileMappingView::Exception >;

DWORD ViewAccess( FileMappingView::AccessType access )
{
    switch ( access )
    {
    case FileMappingView::ReadOnly:
        return FILE_MAP_READ;
    case FileMappingView::ReadWrite:
        return FILE_MAP_WRITE;
    case FileMappingView::WriteCopy:
        return FILE_MAP_COPY;
    case FileMappingView::ExecuteRead:
    case FileMappingView::ExecuteReadWrite:
        return FILE_MAP_EXECUTE;
    default:
        L_UNREACHABLE();
    }
}

} // namespace

// The mapping member is declared first and so is set before the initializer of m_base reads it. A
// failed map throws from that initializer: the destructor body does not run, and the reference to
// the mapping is released.
FileMappingView::FileMappingView( LPtrRef< FileMapping > mapping, AccessType access, unsigned long long offset,
                                  unsigned int size )
    : m_mapping( mapping ),
      m_base( L_CHECK_HANDLE( Raise, ::MapViewOfFile( m_mapping->GetHandle()->Get(), ViewAccess( access ),
                                                      static_cast< DWORD >( offset >> 32 ),
                                                      static_cast< DWORD >( offset ), size ) ) )
{
}

// The view is still mapped while this body runs; the members are destroyed after it.
FileMappingView::~FileMappingView() noexcept( false )
{
    L_ASSERT_TEXT( m_base.Get() != 0, "m_base != 0" );
}

LPtrRef< FileMappingView > FileMappingView::Open( LUnicodeString path, AccessType access, unsigned long long offset,
                                                  unsigned int size )
{
    // The mapping only needs to reach the end of the view. A view of the
    // whole rest of the file (size 0) maps the whole file.
    const unsigned long long end = size ? offset + size : 0;
    // Offset 0x10000 with size 0x1000 asks for a mapping of 0x11000 bytes. The sum is made in 64
    // bits, so a view may end beyond 4 GB.
    const LPtrRef< FileMapping > mapping = FileMapping::Open( path, ToMappingAccess( access ), end );
    return LPtrRef< FileMappingView >( new FileMappingView( mapping, access, offset, size ) );
}

FileMapping::AccessType FileMappingView::ToMappingAccess( AccessType access )
{
    switch ( access )
    {
    case ReadOnly:
        return FileMapping::ReadOnly;
    case ReadWrite:
        return FileMapping::ReadWrite;
    case WriteCopy:
        return FileMapping::WriteCopy;
    case ExecuteRead:
        return FileMapping::ExecuteRead;
    case ExecuteReadWrite:
        return FileMapping::ExecuteReadWrite;
    default:
        L_UNREACHABLE();
    }
}

// The pointer is good only while this object lives, so a caller has to keep a reference to the
// view as long as it uses the memory.
void *FileMappingView::GetBase() const
{
    L_ASSERT_TEXT( m_base.Get() != 0, "m_base != 0" );
    return m_base.Get();
}

} // namespace System
} // namespace LCommon
