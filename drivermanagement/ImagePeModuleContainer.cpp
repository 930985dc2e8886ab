#include "drivermanagement/ImagePeModuleContainer.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"

#include <string.h>

namespace DriverManagement {

using ImageSigning1::PeContainer;
using LCommon::System::Manager;

namespace {

// The resource type of version resources.
const unsigned int VersionResourceType = 16;
const unsigned int SubdirectoryBit = 0x80000000u;
// The root block of a version resource: three 16-bit fields and the key
// "VS_VERSION_INFO" with its zero, padded to 32 bits, then the fixed part.
const unsigned int VersionKeyUnits = 16;
const unsigned int FixedInfoOffset = ( 3 * 2 + VersionKeyUnits * 2 + 3 ) & ~3u;
const unsigned int FixedInfoSignature = 0xFEEF04BDu;

// count bytes at offset lie inside size.
bool Inside( unsigned long long offset, unsigned long long count, unsigned int size )
{
    return offset <= size && count <= size - offset;
}

// The first entry of a resource directory at offset (relative to the
// resource section's start, as every offset of the tree), or of its entries
// whose identifier is id when id is not 0; false when there is none.
bool FindEntry( const unsigned char *tree, unsigned int treeSize, unsigned int offset, unsigned int id,
                IMAGE_RESOURCE_DIRECTORY_ENTRY &found )
{
    if ( !Inside( offset, sizeof( IMAGE_RESOURCE_DIRECTORY ), treeSize ) )
        return false;
    IMAGE_RESOURCE_DIRECTORY directory;
    memcpy( &directory, tree + offset, sizeof( directory ) );
    const unsigned int count = directory.NumberOfNamedEntries + directory.NumberOfIdEntries;
    for ( unsigned int i = 0; i < count; ++i )
    {
        const unsigned long long at = offset + sizeof( directory ) + i * sizeof( IMAGE_RESOURCE_DIRECTORY_ENTRY );
        if ( !Inside( at, sizeof( IMAGE_RESOURCE_DIRECTORY_ENTRY ), treeSize ) )
            return false;
        IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
        memcpy( &entry, tree + at, sizeof( entry ) );
        if ( id == 0 || ( !( entry.Name & SubdirectoryBit ) && entry.Name == id ) )
        {
            found = entry;
            return true;
        }
    }
    return false;
}

// The fixed file information of the loaded image's version resource (the
// first name and language of the type); false when it has none.
bool ReadFixedInfo( const LBuffer &loaded, const IMAGE_DATA_DIRECTORY &resources, VS_FIXEDFILEINFO &fixed )
{
    const unsigned int size = loaded.Size();
    if ( resources.VirtualAddress == 0 || !Inside( resources.VirtualAddress, resources.Size, size ) )
        return false;
    const unsigned char *tree = loaded.Data() + resources.VirtualAddress;
    const unsigned int treeSize = resources.Size;
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    unsigned int offset = 0;
    // Type, name, language: two subdirectories, then the data entry.
    const unsigned int ids[] = { VersionResourceType, 0, 0 };
    for ( unsigned int level = 0; level < 3; ++level )
    {
        if ( !FindEntry( tree, treeSize, offset, ids[ level ], entry ) )
            return false;
        const bool subdirectory = ( entry.OffsetToData & SubdirectoryBit ) != 0;
        if ( subdirectory != ( level < 2 ) )
            return false;
        offset = entry.OffsetToData & ~SubdirectoryBit;
    }
    if ( !Inside( offset, sizeof( IMAGE_RESOURCE_DATA_ENTRY ), treeSize ) )
        return false;
    IMAGE_RESOURCE_DATA_ENTRY data;
    memcpy( &data, tree + offset, sizeof( data ) );
    if ( !Inside( data.OffsetToData, data.Size, size ) || data.Size < FixedInfoOffset + sizeof( fixed ) )
        return false;
    const unsigned char *block = loaded.Data() + data.OffsetToData;
    unsigned short valueLength = 0;
    memcpy( &valueLength, block + 2, sizeof( valueLength ) );
    if ( valueLength < sizeof( fixed ) )
        return false;
    memcpy( &fixed, block + FixedInfoOffset, sizeof( fixed ) );
    return fixed.dwSignature == FixedInfoSignature;
}

Manager::MachineType MachineTypeOf( unsigned int machine )
{
    switch ( machine )
    {
    case IMAGE_FILE_MACHINE_I386:
        return Manager::I386;
    case IMAGE_FILE_MACHINE_AMD64:
        return Manager::Amd64;
    case IMAGE_FILE_MACHINE_IA64:
        return Manager::Ia64;
    default:
        return Manager::Unknown;
    }
}

} // namespace

ImagePeModuleContainer::ImagePeModuleContainer( LBuffer image, unsigned long long time )
    : m_image( image ), m_time( time ), m_buildType( BuildType::Unknown ), m_version( NoVersionRequirement ),
      m_machineType( Manager::Unknown ), m_osVersion( NoVersionRequirement )
{
    const void *base = m_image.Data();
    const unsigned int size = m_image.Size();
    L_CHECK_IMAGE( base != 0 );
    m_machineType = MachineTypeOf( PeContainer::GetFileHeader( base, size )->Machine );
    IMAGE_DATA_DIRECTORY resources = {};
    if ( PeContainer::IsPePlus( base, size ) )
    {
        const IMAGE_OPTIONAL_HEADER64 *header = PeContainer::GetOptionalHeader64( base, size );
        m_osVersion = PackOsVersion( header->MajorOperatingSystemVersion, header->MinorOperatingSystemVersion );
        if ( header->NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_RESOURCE )
            resources = header->DataDirectory[ IMAGE_DIRECTORY_ENTRY_RESOURCE ];
    }
    else
    {
        const IMAGE_OPTIONAL_HEADER32 *header = PeContainer::GetOptionalHeader32( base, size );
        m_osVersion = PackOsVersion( header->MajorOperatingSystemVersion, header->MinorOperatingSystemVersion );
        if ( header->NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_RESOURCE )
            resources = header->DataDirectory[ IMAGE_DIRECTORY_ENTRY_RESOURCE ];
    }
    VS_FIXEDFILEINFO fixed;
    if ( ReadFixedInfo( PeContainer::Load( base, size ), resources, fixed ) )
    {
        m_version = PackFileVersion( fixed.dwFileVersionMS, fixed.dwFileVersionLS );
        m_buildType = BuildTypeFromFlags( fixed.dwFileFlags );
    }
}

LPtrRef< ImagePeModuleContainer > ImagePeModuleContainer::Create( LBuffer image, unsigned long long time )
{
    return LPtrRef< ImagePeModuleContainer >( new ImagePeModuleContainer( image, time ) );
}

} // namespace DriverManagement
