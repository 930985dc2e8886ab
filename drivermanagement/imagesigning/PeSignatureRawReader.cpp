/*
 * Finds the signature embedded in a portable-executable file by reading the file's bytes directly.
 * Both overloads end in one walk: the headers are checked, the section table is located and
 * bounded by the file size, and the first matching section supplies the signature.
 */
#include "drivermanagement/imagesigning/PeSignatureRawReader.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeLayout.h"
#include "system/crypto/DigiSign2.h"

#include <string.h>

namespace DriverManagement {
namespace ImageSigning1 {

namespace {

typedef PeLayout::Offset Offset;

const unsigned int SignatureSize = LCommon::Crypto::DigiSign2::SignatureSize;

bool IsSignatureSection( const PeLayout::Section &section )
{
    // The name fills all eight bytes of the header field, leaving no room for a terminating zero,
    // hence memcmp and not a string compare.
    return memcmp( section.name, ".cvsign1", sizeof( section.name ) ) == 0 &&
           !( section.characteristics & IMAGE_SCN_MEM_DISCARDABLE ) && section.virtualSize >= SignatureSize &&
           section.rawSize >= SignatureSize;
}

} // namespace

LBuffer PeSignatureRawReader::Read( LPtrRef< LCommon::System::FileMappingView > view )
{
    return Read( view->GetBase(), view->GetFile()->GetSize() );
}

LBuffer PeSignatureRawReader::Read( const void *base, unsigned long long size )
{
    // Must come before the cast below, which would turn a size of 0x100000001 into 1.
    L_CHECK_IMAGE( size <= 0xFFFFFFFFu );
    // The same header checks as the loader's.
    PeContainer::GetFileHeader( base, static_cast< unsigned int >( size ) );
    const Offset e = PeLayout::Read32( base, PeLayout::NtHeaderOffsetField );
    const Offset fileHeader = e + PeLayout::FileHeaderOffset;
    const unsigned int declared = PeLayout::Read16( base, fileHeader + offsetof( IMAGE_FILE_HEADER, SizeOfOptionalHeader ) );
    const unsigned int sections = PeLayout::Read16( base, fileHeader + offsetof( IMAGE_FILE_HEADER, NumberOfSections ) );
    L_CHECK_IMAGE( declared != 0 );
    L_CHECK_IMAGE( sections >= 1 );
    // The table follows the optional header at its declared size, so 32-bit and 64-bit images need
    // no separate cases.
    const Offset table = e + PeLayout::OptionalHeaderOffset + declared;
    // Bounds the whole table once, so the loop can read each header without a further check.
    L_CHECK_IMAGE( table + Offset( PeLayout::SectionHeaderSize ) * sections <= size );

    for ( unsigned int i = 0; i < sections; ++i )
    {
        const PeLayout::Section section = PeLayout::ReadSection( base, table, i );
        if ( !IsSignatureSection( section ) )
            continue;
        // A matching section outside the file ends the search with an exception; later sections
        // are not tried. Since rawSize is at least SignatureSize here, the bytes returned lie
        // within the file.
        L_CHECK_IMAGE( section.pointer < size && Offset( section.pointer ) + section.rawSize <= size );
        return LBuffer( static_cast< const unsigned char * >( base ) + section.pointer, SignatureSize );
    }
    L_THROW( SignatureNotFoundException );
}

} // namespace ImageSigning1
} // namespace DriverManagement
