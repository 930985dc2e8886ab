// Reading the fields of a portable-executable image. Headers sit at any
// offset a file gives, so fields are read byte by byte, never through a
// structure pointer. Offsets are 64-bit so that a sum of 32-bit fields
// cannot wrap; every caller checks its offsets against the image first.
#pragma once

#include "foundation/Platform.h"

#include <stddef.h>
#include <string.h>

namespace DriverManagement {
namespace ImageSigning1 {

class PeLayout
{
public:
    typedef unsigned long long Offset;

    enum : unsigned int
    {
        DosHeaderSize = 64,
        NtHeaderOffsetField = offsetof( IMAGE_DOS_HEADER, e_lfanew ),
        // From the NT-header offset: the PE signature, then the file header.
        FileHeaderOffset = 4,
        FileHeaderSize = sizeof( IMAGE_FILE_HEADER ),
        OptionalHeaderOffset = FileHeaderOffset + FileHeaderSize,
        // The fixed parts of the optional headers, without data directories.
        OptionalHeader32Size = offsetof( IMAGE_OPTIONAL_HEADER32, DataDirectory ),
        OptionalHeader64Size = offsetof( IMAGE_OPTIONAL_HEADER64, DataDirectory ),
        DirectorySize = sizeof( IMAGE_DATA_DIRECTORY ),
        MaximumDirectories = IMAGE_NUMBEROF_DIRECTORY_ENTRIES,
        SectionHeaderSize = sizeof( IMAGE_SECTION_HEADER ),
        MaximumSections = 96,
        ImportDescriptorSize = sizeof( IMAGE_IMPORT_DESCRIPTOR ),
        RelocationBlockHeaderSize = sizeof( IMAGE_BASE_RELOCATION )
    };

    static unsigned int Read16( const void *base, Offset offset )
    {
        const unsigned char *p = static_cast< const unsigned char * >( base ) + offset;
        return unsigned( p[ 0 ] ) | unsigned( p[ 1 ] ) << 8;
    }
    static unsigned int Read32( const void *base, Offset offset )
    {
        const unsigned char *p = static_cast< const unsigned char * >( base ) + offset;
        return unsigned( p[ 0 ] ) | unsigned( p[ 1 ] ) << 8 | unsigned( p[ 2 ] ) << 16 | unsigned( p[ 3 ] ) << 24;
    }
    static unsigned long long Read64( const void *base, Offset offset )
    {
        return Read32( base, offset ) | static_cast< unsigned long long >( Read32( base, offset + 4 ) ) << 32;
    }

    // The fields of one section header that the reader uses.
    struct Section
    {
        unsigned char name[ IMAGE_SIZEOF_SHORT_NAME ];
        unsigned int virtualSize;
        unsigned int address;
        unsigned int rawSize;
        unsigned int pointer;
        unsigned int characteristics;
    };

    static Offset SectionField( Offset table, unsigned int index, unsigned int field )
    {
        return table + Offset( SectionHeaderSize ) * index + field;
    }
    static Section ReadSection( const void *base, Offset table, unsigned int index )
    {
        Section section;
        memcpy( section.name, static_cast< const unsigned char * >( base ) + SectionField( table, index, 0 ), sizeof( section.name ) );
        section.virtualSize = Read32( base, SectionField( table, index, offsetof( IMAGE_SECTION_HEADER, Misc.VirtualSize ) ) );
        section.address = Read32( base, SectionField( table, index, offsetof( IMAGE_SECTION_HEADER, VirtualAddress ) ) );
        section.rawSize = Read32( base, SectionField( table, index, offsetof( IMAGE_SECTION_HEADER, SizeOfRawData ) ) );
        section.pointer = Read32( base, SectionField( table, index, offsetof( IMAGE_SECTION_HEADER, PointerToRawData ) ) );
        section.characteristics = Read32( base, SectionField( table, index, offsetof( IMAGE_SECTION_HEADER, Characteristics ) ) );
        return section;
    }

    // 512, 1024, ... 65536.
    static bool IsAlignment( unsigned int value ) { return value >= 512 && value <= 65536 && !( value & ( value - 1 ) ); }
    static Offset RoundUp( Offset value, unsigned int alignment ) { return ( value + alignment - 1 ) / alignment * alignment; }
    // Ranges [a, a + aSize) and [b, b + bSize) share a byte.
    static bool Overlaps( Offset a, Offset aSize, Offset b, Offset bSize )
    {
        return aSize && bSize && a < b + bSize && b < a + aSize;
    }
};

} // namespace ImageSigning1
} // namespace DriverManagement
