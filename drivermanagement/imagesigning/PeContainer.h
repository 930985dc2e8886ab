// The loaded image of a portable-executable file: the file's headers and
// sections laid out as the system loader lays them out in memory, built once
// at construction.
//
// The static helpers take a raw file image (its bytes and size) and throw
// InvalidImageException on a malformed one; they only read. Load allocates
// once, after every check has passed, so a failure leaves nothing behind; a
// failed allocation is LBadAllocation. The signature check does not load the
// image: its stream reads the file where the loader would put its bytes
// (PeStream::FromFile).
#pragma once

#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/Platform.h"
#include "system/FileMappingView.h"

namespace DriverManagement {
namespace ImageSigning1 {

class PeContainer : public LObject
{
public:
    // Loads the file of a view that maps it whole; a file of more than 32
    // bits of size is an InvalidImageException.
    explicit PeContainer( LPtrRef< LCommon::System::FileMappingView > view );

    const LBuffer &GetImage() const { return m_image; }

    // "MZ", the NT-header offset at 60, "PE\0\0" there and a whole file header.
    static const IMAGE_FILE_HEADER *GetFileHeader( const void *base, unsigned int size );
    // True for a 64-bit image (magic 0x20B), false for a 32-bit one (0x10B).
    static bool IsPePlus( const void *base, unsigned int size );
    // The optional header, whose declared size must be exactly its fixed
    // part plus 8 bytes per data directory, all inside the file.
    static const IMAGE_OPTIONAL_HEADER32 *GetOptionalHeader32( const void *base, unsigned int size );
    static const IMAGE_OPTIONAL_HEADER64 *GetOptionalHeader64( const void *base, unsigned int size );
    // The section table: 1 to 96 sections, inside the file.
    static const IMAGE_SECTION_HEADER *GetSectionHeaders( const void *base, unsigned int size );
    // The loaded image: the headers padded to the section alignment, then
    // every section's raw bytes padded with zeros to its virtual size rounded
    // up to the section alignment; sections follow each other without gaps.
    static LBuffer Load( const void *base, unsigned int size );

private:
    // What the loader takes from a file that passed every check.
    struct Layout
    {
        unsigned int table;         // offset of the section table
        unsigned int sections;      // number of sections
        unsigned int headers;       // the file's bytes that make the headers
        unsigned int length;        // the loaded image's length
    };
    static Layout Check( const void *base, unsigned int size );

    void Initialize( LPtrRef< LCommon::System::FileMappingView > view );

    LBuffer m_image;
};

} // namespace ImageSigning1
} // namespace DriverManagement
