// The digest stream of a loaded image (PeContainer::Load): the image from
// offset 0 to its end, in order, with the fields that binding, rebasing,
// stamping or signing change handed out as zeros of the same length. Zeroed
// are the DOS header and stub with the PE signature and machine field, the
// time stamp and symbol-table fields, the characteristics, magic, linker
// versions and code and data sizes, the bases of code and data and the image
// base, the versions through the loader flags, the header padding, every
// import address table through its zero entry, the whole data part of every
// writable or discardable section and of every section whose name starts
// with ".cvsign", and in every section the bytes beyond its virtual size.
//
// Chunks: runs of image bytes in place, zeros from one 512-byte zero block
// (at most 512 per chunk), and every base-relocation site inside a hashed
// data part as a chunk of its own, copied unchanged from the image. Chunk
// boundaries do not change the digest; nothing is allocated.
//
// The stream runs over the whole loaded image (PeContainer::Load) or over the
// bytes that PeContainer::LoadWithoutTails holds of it, which leave out
// every section's bytes beyond its raw data; both give the same stream.
//
// The image is checked on the first Get; the stream then only moves forward.
// A malformed image makes Get throw InvalidImageException, possibly after
// some chunks were handed out; Next answers the reason as a code.
#pragma once

#include "drivermanagement/imagesigning/PeLayout.h"
#include "foundation/LObject.h"

namespace DriverManagement {
namespace ImageSigning1 {

class PeStream : public LObject
{
public:
    enum
    {
        ZeroBlockSize = 512
    };

    // Results of Next.
    enum Result : int
    {
        Chunk = 0,
        End = 1,
        // Headers, sections, imports or relocations malformed, or a
        // relocation site in the zero tail of a section.
        Malformed = -1,
        ImportsInDiscardable = -2,
        RelocationsInDiscardable = -3,
        // Not 3 (32-bit) nor, in a 64-bit image, 10 (64-bit).
        UnsupportedRelocation = -4,
        // Not strictly ascending, or overlapping the previous one.
        RelocationOutOfOrder = -5,
        RelocationPastSection = -6,
        NotInitialised = -10
    };

    // The stream context: a plain structure that starts with its own size
    // once initialised; Next answers NotInitialised for any other value.
    struct Context
    {
        unsigned int size;
        const unsigned char *image;
        // The loaded image's length, and how many of its bytes image holds:
        // all of them, or (tailsLeftOut) the headers up to the first
        // section and then each section's raw bytes.
        unsigned int length;
        unsigned int held;
        unsigned int tailsLeftOut;
        unsigned int validated;
        unsigned int pePlus;
        const unsigned char *fileHeader;
        const unsigned char *optionalHeader;
        const unsigned char *sectionTable;
        unsigned int sectionCount;
        unsigned int sectionAlignment;
        // Image offsets: the NT headers, the end of the section table and the
        // first section.
        unsigned int ntHeader;
        unsigned int tableEnd;
        unsigned int firstSection;
        // Import descriptors and the import directory's size (0: none).
        unsigned int imports;
        unsigned int importSize;
        // The relocation directory and its size (0: none).
        unsigned int relocations;
        unsigned int relocationSize;
        // The next relocation site: its block (offset in the directory), the
        // entry after it in the block, its address and width.
        unsigned int relocationBlock;
        unsigned int relocationEntry;
        unsigned int siteAddress;
        unsigned int siteWidth;
        unsigned int hasSite;
        // 0: headers; 1 + i: section i; 1 + sectionCount: what follows the
        // last section; above that: the end.
        unsigned int phase;
        unsigned int position;
        // The zeroed range of the headers or the import address tables that
        // starts first among those ending after the position.
        unsigned int excludedPending;
        unsigned int excludedStart;
        unsigned int excludedLength;
        // The current section.
        unsigned char sectionName[ 8 ];
        unsigned int sectionAddress;
        unsigned int sectionAlignedSize;
        unsigned int sectionRawSize;
        unsigned int sectionDataLength;
        unsigned int sectionCharacteristics;
        unsigned int sectionExcluded;
        // Where each section begins in the image and in the bytes held,
        // and its raw size (for tailsLeftOut).
        unsigned int sectionStarts[ PeLayout::MaximumSections ];
        unsigned int heldStarts[ PeLayout::MaximumSections ];
        unsigned int rawSizes[ PeLayout::MaximumSections ];
        unsigned char copy[ 8 ];
        unsigned char zeros[ ZeroBlockSize ];
    };

    // The image must stay alive and unchanged while the stream is used.
    PeStream( const void *image, unsigned int size );
    // Over the bytes that PeContainer::LoadWithoutTails held of a loaded
    // image of length bytes.
    PeStream( const void *held, unsigned int heldSize, unsigned int length );

    // 1 with the next chunk in data and size, 0 at the end of the stream.
    unsigned int Get( const void *&data, unsigned int &size );

    static void Initialize( Context &context, const void *image, unsigned int size );
    static void Initialize( Context &context, const void *held, unsigned int heldSize, unsigned int length );
    // The step under Get: Chunk with the next chunk, End, or a negative code.
    static int Next( Context &context, const void *&data, unsigned int &size );

    // Whether a section of these name and characteristics is hashed as zeros.
    static bool IsExcluded( const unsigned char *name, unsigned int characteristics );

private:
    Context m_context;
};

} // namespace ImageSigning1
} // namespace DriverManagement
