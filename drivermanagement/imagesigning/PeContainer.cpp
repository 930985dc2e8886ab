/*
 * Turns the raw bytes of a portable-executable file into the memory layout its section table
 * describes, and gives bounds-checked access to its headers. Construction goes from Initialize to
 * Load, which first has Check test the offsets and sizes and then only copies. The other header
 * helpers start with GetFileHeader, because the position of everything later hangs on the
 * NT-header offset it checks. The pointers they return lead into the caller's bytes, while the
 * loaded image is a separate copy.
 */
#include "drivermanagement/imagesigning/PeContainer.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeLayout.h"
#include "foundation/Raise.h"

#include <string.h>

namespace DriverManagement {
namespace ImageSigning1 {

namespace {

typedef PeLayout::Offset Offset;

const unsigned char *Bytes( const void *base )
{
    return static_cast< const unsigned char * >( base );
}

// The NT-header offset of a file that GetFileHeader accepted.
Offset NtHeader( const void *base )
{
    return PeLayout::Read32( base, PeLayout::NtHeaderOffsetField );
}

Offset OptionalHeader( const void *base )
{
    return NtHeader( base ) + PeLayout::OptionalHeaderOffset;
}

unsigned int OptionalHeaderSize( const void *base )
{
    return PeLayout::Read16( base, NtHeader( base ) + PeLayout::FileHeaderOffset +
                                       offsetof( IMAGE_FILE_HEADER, SizeOfOptionalHeader ) );
}

// The common checks of both optional-header forms: fixed part size, the
// directory-count field's offset within it.
Offset CheckOptionalHeader( const void *base, unsigned int size, unsigned int fixedSize, unsigned int countField )
{
    PeContainer::GetFileHeader( base, size );
    const Offset optional = OptionalHeader( base );
    const unsigned int declared = OptionalHeaderSize( base );
    // The directory count lies in the fixed part, so both the declared size and the file must
    // cover that part before the count is read.
    L_CHECK_IMAGE( declared >= fixedSize );
    L_CHECK_IMAGE( optional + fixedSize <= size );
    const Offset directories = PeLayout::Read32( base, optional + countField );
    // A 32-bit header with 16 directories must declare 96 + 8 * 16 = 224 bytes, a 64-bit one 112 +
    // 8 * 16 = 240. The product is 64-bit, so a huge count cannot wrap round to a matching size.
    L_CHECK_IMAGE( declared == fixedSize + PeLayout::DirectorySize * directories );
    L_CHECK_IMAGE( optional + declared <= size );
    return optional;
}

} // namespace

PeContainer::PeContainer( LPtrRef< LCommon::System::FileMappingView > view )
{
    Initialize( view );
}

void PeContainer::Initialize( LPtrRef< LCommon::System::FileMappingView > view )
{
    const unsigned long long size = view->GetFile()->GetSize();
    L_CHECK_IMAGE( size <= 0xFFFFFFFFu );
    m_image = Load( view->GetBase(), static_cast< unsigned int >( size ) );
}

const IMAGE_FILE_HEADER *PeContainer::GetFileHeader( const void *base, unsigned int size )
{
    L_CHECK_IMAGE( base && size >= PeLayout::DosHeaderSize );
    const Offset e = NtHeader( base );
    L_CHECK_IMAGE( e <= size );
    L_CHECK_IMAGE( PeLayout::Read16( base, 0 ) == IMAGE_DOS_SIGNATURE );
    // The bound is tested first and stops the read: with a size of 100 and an offset of 98, 98 + 4
    // exceeds 100 and the signature is not touched.
    L_CHECK_IMAGE( e + PeLayout::FileHeaderOffset <= size && PeLayout::Read32( base, e ) == IMAGE_NT_SIGNATURE );
    L_CHECK_IMAGE( e + PeLayout::OptionalHeaderOffset <= size );
    // The address may be unaligned, since the file chooses the offset; the code here reads the
    // fields through PeLayout instead of through this pointer's members.
    return reinterpret_cast< const IMAGE_FILE_HEADER * >( Bytes( base ) + e + PeLayout::FileHeaderOffset );
}

const IMAGE_SECTION_HEADER *PeContainer::GetSectionHeaders( const void *base, unsigned int size )
{
    const IMAGE_FILE_HEADER *header = GetFileHeader( base, size );
    const unsigned int sections = PeLayout::Read16( header, offsetof( IMAGE_FILE_HEADER, NumberOfSections ) );
    L_CHECK_IMAGE( sections >= 1 && sections <= PeLayout::MaximumSections );
    // The table begins where the declared optional header ends: with an NT-header offset of 128
    // and a declared size of 224 it starts at 128 + 24 + 224 = 376, and three 40-byte entries end
    // at 496.
    const Offset table = OptionalHeader( base ) + OptionalHeaderSize( base );
    L_CHECK_IMAGE( table + Offset( PeLayout::SectionHeaderSize ) * sections <= size );
    return reinterpret_cast< const IMAGE_SECTION_HEADER * >( Bytes( base ) + table );
}

bool PeContainer::IsPePlus( const void *base, unsigned int size )
{
    GetFileHeader( base, size );
    const Offset optional = OptionalHeader( base );
    // GetFileHeader accepts a file that ends exactly where the optional header would begin, so the
    // two magic bytes need their own check.
    L_CHECK_IMAGE( optional + 2 <= size );
    const unsigned int magic = PeLayout::Read16( base, optional );
    L_CHECK_IMAGE( magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC || magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC );
    return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
}

const IMAGE_OPTIONAL_HEADER32 *PeContainer::GetOptionalHeader32( const void *base, unsigned int size )
{
    const Offset optional = CheckOptionalHeader( base, size, PeLayout::OptionalHeader32Size,
                                                 offsetof( IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes ) );
    return reinterpret_cast< const IMAGE_OPTIONAL_HEADER32 * >( Bytes( base ) + optional );
}

const IMAGE_OPTIONAL_HEADER64 *PeContainer::GetOptionalHeader64( const void *base, unsigned int size )
{
    const Offset optional = CheckOptionalHeader( base, size, PeLayout::OptionalHeader64Size,
                                                 offsetof( IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes ) );
    return reinterpret_cast< const IMAGE_OPTIONAL_HEADER64 * >( Bytes( base ) + optional );
}

PeContainer::Layout PeContainer::Check( const void *base, unsigned int size )
{
    const IMAGE_FILE_HEADER *header = GetFileHeader( base, size );
    const Offset table = Offset( Bytes( GetSectionHeaders( base, size ) ) - Bytes( base ) );
    const Offset optional = IsPePlus( base, size ) ? Offset( Bytes( GetOptionalHeader64( base, size ) ) - Bytes( base ) )
                                                   : Offset( Bytes( GetOptionalHeader32( base, size ) ) - Bytes( base ) );
    // Both alignments sit at the same offsets in both forms.
    const unsigned int sectionAlignment = PeLayout::Read32( base, optional + offsetof( IMAGE_OPTIONAL_HEADER32, SectionAlignment ) );
    const unsigned int fileAlignment = PeLayout::Read32( base, optional + offsetof( IMAGE_OPTIONAL_HEADER32, FileAlignment ) );
    // Accepted alignments are powers of two from 512 to 65536, thus never zero, which the
    // divisions and remainders below rely on.
    L_CHECK_IMAGE( PeLayout::IsAlignment( sectionAlignment ) && PeLayout::IsAlignment( fileAlignment ) );
    L_CHECK_IMAGE( sectionAlignment >= fileAlignment );

    Layout layout;
    layout.table = static_cast< unsigned int >( table );
    layout.sections = PeLayout::Read16( header, offsetof( IMAGE_FILE_HEADER, NumberOfSections ) );
    const Offset tableEnd = table + Offset( PeLayout::SectionHeaderSize ) * layout.sections;

    // The headers are the file's bytes up to the first section that has raw data.
    Offset headers = tableEnd;
    // The first non-zero pointer in table order counts, not the smallest one. If there is none,
    // the headers end with the section table.
    for ( unsigned int i = 0; i < layout.sections; ++i )
    {
        const Offset pointer = PeLayout::Read32( base, PeLayout::SectionField( table, i, offsetof( IMAGE_SECTION_HEADER, PointerToRawData ) ) );
        if ( pointer )
        {
            headers = pointer;
            break;
        }
    }
    L_CHECK_IMAGE( headers >= tableEnd && headers <= size );

    // Every check first, so that the image is allocated once, at its size.
    Offset length = PeLayout::RoundUp( headers, sectionAlignment );
    // length is the next free image address. With headers of 1024 bytes and a section alignment of
    // 4096 it starts at 4096; a first section there with a virtual size of 5000 takes 8192, so the
    // second must sit at 12288.
    for ( unsigned int i = 0; i < layout.sections; ++i )
    {
        const PeLayout::Section section = PeLayout::ReadSection( base, table, i );
        const Offset rounded = PeLayout::RoundUp( section.virtualSize, sectionAlignment );
        L_CHECK_IMAGE( section.pointer % fileAlignment == 0 && section.rawSize % fileAlignment == 0 );
        L_CHECK_IMAGE( section.address % sectionAlignment == 0 );
        L_CHECK_IMAGE( section.pointer < size && Offset( section.pointer ) + section.rawSize <= size );
        // Load copies rawSize bytes to the section's address, so they must fit its rounded virtual
        // size; more would run into the next section or past the image.
        L_CHECK_IMAGE( rounded >= section.rawSize );
        L_CHECK_IMAGE( length == section.address );
        length += rounded;
    }
    // Addresses in an image are 32-bit: a longer image cannot be loaded.
    L_CHECK_IMAGE( length <= 0xFFFFFFFFu );
    layout.headers = static_cast< unsigned int >( headers );
    layout.length = static_cast< unsigned int >( length );
    return layout;
}

// The copies need no bounds tests of their own, because Check has held the headers and each
// section to their span of the image. Only bytes are placed: no relocation is applied and no
// import is resolved.
LBuffer PeContainer::Load( const void *base, unsigned int size )
{
    const Layout layout = Check( base, size );
    LBuffer image;
    image.SetSize( layout.length );
    unsigned char *bytes = image.Lock();
    memset( bytes, 0, layout.length );
    memcpy( bytes, base, layout.headers );
    for ( unsigned int i = 0; i < layout.sections; ++i )
    {
        const PeLayout::Section section = PeLayout::ReadSection( base, layout.table, i );
        memcpy( bytes + section.address, Bytes( base ) + section.pointer, section.rawSize );
    }
    image.Unlock();
    return image;
}

} // namespace ImageSigning1
} // namespace DriverManagement
