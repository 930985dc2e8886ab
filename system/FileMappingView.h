// A view of a file mapping in the address space of the process. It keeps its
// mapping, and so the file, alive for as long as it lives; the last release
// unmaps it.
//
// A failure to map is a FileMappingView::Exception with the Win32 error code
// (a view that reaches past its mapping among them); Open throws those of
// FileMapping and File first. An access kind outside AccessType fails the
// assertion "Unreachable point".
#pragma once

#include "foundation/LObject.h"
#include "foundation/LOwner.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/WindowsErrorException.h"
#include "system/File.h"
#include "system/FileMapping.h"

namespace LCommon {
namespace System {

class FileMappingView : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );

    // The access of the view; the numbers are those of FileMapping::AccessType.
    enum AccessType : unsigned int
    {
        ReadOnly = 0,
        ReadWrite = 1,
        WriteCopy = 2,
        ExecuteRead = 3,
        ExecuteReadWrite = 4
    };

    // Maps size bytes from offset (a multiple of the system's allocation
    // granularity); size 0 maps to the end of the mapping.
    FileMappingView( LPtrRef< FileMapping > mapping, AccessType access, unsigned long long offset, unsigned int size );
    // Asserts "m_base != 0", unmaps the view, then lets the mapping go.
    ~FileMappingView() noexcept( false ) override;

    // Opens the file and a mapping of it that reaches just to the end of the
    // view (the whole file when size is 0), then maps the view. Offset 0 and
    // size 0 map the whole file.
    static LPtrRef< FileMappingView > Open( LUnicodeString path, AccessType access, unsigned long long offset,
                                            unsigned int size );

    // The mapping access a view of this kind needs.
    static FileMapping::AccessType ToMappingAccess( AccessType access );

    // Asserts "m_base != 0".
    void *GetBase() const;
    LPtrRef< File > GetFile() const { return m_mapping->GetFile(); }

private:
    FileMappingView( const FileMappingView & ) = delete;
    FileMappingView &operator=( const FileMappingView & ) = delete;

    struct ViewKind : LNullIsNone< void * > { static void Close( void *base ) { ::UnmapViewOfFile( base ); } };

    // Declared after the mapping, so the view goes first.
    LPtrRef< FileMapping > m_mapping;
    LOwner< ViewKind > m_base;
};

} // namespace System
} // namespace LCommon
