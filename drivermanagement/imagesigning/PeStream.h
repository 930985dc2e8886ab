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
// boundaries do not change the digest.
//
// The stream runs over the whole loaded image (PeContainer::Load) or straight
// over the file (FromFile), whose bytes it reads where the loader would put
// them: the file's headers, then each section's raw data, and zeros for
// everything the file does not hold. Both give the same stream; over the
// file nothing of the image is copied, however many sections share raw
// bytes and whatever their virtual sizes.
//
// The image is checked on the first Get; the stream then only moves forward.
// The check also collects where the import address tables start, sorted, so
// that the stream finds each zeroed range once: up to InlineTables of them in
// the context, more in one block of 4 bytes a table (LBadAllocation when it
// cannot be had). The block goes at the end of the stream, at its first
// failure, or with Dispose; handing out chunks allocates nothing.
//
// A malformed image makes Get throw InvalidImageException, possibly after
// some chunks were handed out; Next answers the reason as a code, and the
// same code again on every later call.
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
        ZeroBlockSize = 512,
        // The zeroed ranges of the headers.
        HeaderRanges = 6,
        // Import address tables whose starts fit in the context.
        InlineTables = 256
    };

    // What the bytes given to the stream are.
    enum Source
    {
        LoadedImage,
        FromFile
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
        // The bytes given: the loaded image, or (fromFile) the file.
        const unsigned char *image;
        unsigned int held;
        unsigned int fromFile;
        // The loaded image's length: given with the image, found by the
        // check for a file.
        unsigned int length;
        unsigned int validated;
        // The first failure's code, answered again; 0 before one.
        int failure;
        unsigned int pePlus;
        const unsigned char *fileHeader;
        const unsigned char *optionalHeader;
        const unsigned char *sectionTable;
        unsigned int sectionCount;
        unsigned int sectionAlignment;
        // Image offsets: the NT headers, the end of the section table and the
        // first section; for a file, how many of its first bytes make the
        // headers (the rest up to the first section is zeros).
        unsigned int ntHeader;
        unsigned int tableEnd;
        unsigned int firstSection;
        unsigned int headerBytes;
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
        // The zeroed ranges of the headers as [start, end), in order, and
        // the first that may still end after the position.
        unsigned int headerRanges[ HeaderRanges ][ 2 ];
        unsigned int nextHeaderRange;
        // Where the import address tables start, in ascending order (in
        // inlineTables, or in the block tables points to), and the first
        // whose table may still end after the position, with that end once
        // known.
        unsigned int *tables;
        unsigned int tableCount;
        unsigned int nextTable;
        unsigned int nextTableEnd;
        // For each remainder of an address divided by the entry size: the
        // end (past the zero entry) of the last table walked whose start has
        // that remainder, or 0.
        unsigned int walkedEnds[ 8 ];
        unsigned int inlineTables[ InlineTables ];
        // The current section.
        unsigned char sectionName[ 8 ];
        unsigned int sectionAddress;
        unsigned int sectionAlignedSize;
        unsigned int sectionRawSize;
        unsigned int sectionDataLength;
        unsigned int sectionCharacteristics;
        unsigned int sectionExcluded;
        // Where each section begins in the image, where its raw data lies
        // in the bytes given, and its raw size.
        unsigned int sectionStarts[ PeLayout::MaximumSections ];
        unsigned int rawStarts[ PeLayout::MaximumSections ];
        unsigned int rawSizes[ PeLayout::MaximumSections ];
        unsigned char copy[ 8 ];
        unsigned char zeros[ ZeroBlockSize ];
    };

    // The bytes must stay alive and unchanged while the stream is used.
    PeStream( const void *bytes, unsigned int size, Source source = LoadedImage );
    ~PeStream() override;

    // 1 with the next chunk in data and size, 0 at the end of the stream.
    unsigned int Get( const void *&data, unsigned int &size );

    static void Initialize( Context &context, const void *bytes, unsigned int size, Source source = LoadedImage );
    // The step under Get: Chunk with the next chunk, End, or a negative code.
    // Throws LBadAllocation when the check cannot have the block of the
    // import address tables' starts.
    static int Next( Context &context, const void *&data, unsigned int &size );
    // Gives back the block of a stream left before its end or failure.
    static void Dispose( Context &context );

    // Whether a section of these name and characteristics is hashed as zeros.
    static bool IsExcluded( const unsigned char *name, unsigned int characteristics );

private:
    Context m_context;
};

} // namespace ImageSigning1
} // namespace DriverManagement
