#include "drivermanagement/imagesigning/PeStream.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeLayout.h"
#include "foundation/MemoryManager.h"

#include <string.h>

namespace DriverManagement {
namespace ImageSigning1 {

namespace {

typedef PeStream::Context Context;
typedef PeLayout::Offset Offset;

const unsigned int TypeAbsolute = IMAGE_REL_BASED_ABSOLUTE;
const unsigned int TypeHighLow = IMAGE_REL_BASED_HIGHLOW;
const unsigned int TypeDir64 = IMAGE_REL_BASED_DIR64;

// The last section that starts at or below an address at or past the first
// section's.
unsigned int SectionOf( const Context &c, Offset address )
{
    unsigned int low = 0, high = c.sectionCount;
    while ( high - low > 1 )
    {
        const unsigned int middle = ( low + high ) / 2;
        if ( c.sectionStarts[ middle ] <= address )
            low = middle;
        else
            high = middle;
    }
    return low;
}

// Where the loaded image's byte at address lies in the bytes given: a
// pointer to it and how many bytes follow it there in one piece, or null
// for a run of zeros the bytes do not hold (a file's header padding, a
// section's bytes beyond its raw data) and its length. Only for addresses
// below the image's length, and beyond the headers only once the sections
// are known.
const unsigned char *Locate( const Context &c, Offset address, Offset &run )
{
    if ( !c.fromFile )
    {
        run = c.length - address;
        return c.image + address;
    }
    if ( address < c.firstSection )
    {
        if ( address < c.headerBytes )
        {
            run = c.headerBytes - address;
            return c.image + address;
        }
        run = c.firstSection - address;
        return 0;
    }
    const unsigned int low = SectionOf( c, address );
    const Offset within = address - c.sectionStarts[ low ];
    if ( within < c.rawSizes[ low ] )
    {
        run = c.rawSizes[ low ] - within;
        return c.image + c.rawStarts[ low ] + within;
    }
    const Offset end = low + 1 < c.sectionCount ? Offset( c.sectionStarts[ low + 1 ] ) : Offset( c.length );
    run = end - address;
    return 0;
}

// A little-endian field of up to 8 bytes of the sections' contents
// (imports, relocations, sites), wherever its bytes lie.
unsigned long long ReadField( const Context &c, Offset address, unsigned int width )
{
    unsigned long long value = 0;
    for ( unsigned int at = 0; at < width; )
    {
        Offset run;
        const unsigned char *bytes = Locate( c, address + at, run );
        // Past the image's end (never asked for): zeros.
        if ( !run )
            break;
        for ( ; run && at < width; --run, ++at )
            value |= static_cast< unsigned long long >( bytes ? *bytes++ : 0 ) << ( 8 * at );
    }
    return value;
}

unsigned int Read16( const Context &c, Offset address )
{
    return static_cast< unsigned int >( ReadField( c, address, 2 ) );
}

unsigned int Read32( const Context &c, Offset address )
{
    return static_cast< unsigned int >( ReadField( c, address, 4 ) );
}

unsigned int ThunkSize( const Context &c )
{
    return c.pePlus ? 8 : 4;
}

unsigned long long ReadThunk( const Context &c, Offset at )
{
    return ReadField( c, at, ThunkSize( c ) );
}

unsigned int OptionalFixedSize( const Context &c )
{
    return c.pePlus ? PeLayout::OptionalHeader64Size : PeLayout::OptionalHeader32Size;
}

Offset Optional( const Context &c )
{
    return Offset( c.optionalHeader - c.image );
}

unsigned int *Tables( Context &c )
{
    return c.tables ? c.tables : c.inlineTables;
}

void FreeTables( Context &c )
{
    if ( c.tables )
        FreeMemory( c.tables );
    c.tables = 0;
    c.tableCount = 0;
}

// Where the thunk array of the import descriptor at an address starts: at
// its import address table field, or at its first field when that is 0.
unsigned int TableStart( const Context &c, Offset descriptor )
{
    const unsigned int table = Read32( c, descriptor + offsetof( IMAGE_IMPORT_DESCRIPTOR, FirstThunk ) );
    return table ? table : Read32( c, descriptor );
}

// The end (past its zero entry) of the thunk array at start, for starts
// taken in ascending order. A start at or before the zero entry of the last
// array walked from a start of the same remainder lies in that array, whose
// entries up to there are all non-zero: it ends where that one ends. Any
// other is walked, so that every entry is read once over all the starts.
// 0 when an entry up to the zero entry lies outside the image.
Offset TableEnd( Context &c, Offset start )
{
    const unsigned int width = ThunkSize( c );
    unsigned int &walked = c.walkedEnds[ start % width ];
    if ( walked && start < walked )
        return walked;
    Offset at = start;
    for ( ;; at += width )
    {
        if ( at + width > c.length )
            return 0;
        if ( !ReadThunk( c, at ) )
            break;
    }
    walked = static_cast< unsigned int >( at + width );
    return walked;
}

// Sorts the starts in place, ascending (heap sort: no recursion, no room).
void SortTables( unsigned int *starts, unsigned int count )
{
    auto sift = [starts]( unsigned int root, unsigned int end ) {
        for ( ;; )
        {
            unsigned int child = 2 * root + 1;
            if ( child >= end )
                return;
            if ( child + 1 < end && starts[ child + 1 ] > starts[ child ] )
                ++child;
            if ( starts[ root ] >= starts[ child ] )
                return;
            const unsigned int swap = starts[ root ];
            starts[ root ] = starts[ child ];
            starts[ child ] = swap;
            root = child;
        }
    };
    for ( unsigned int i = count / 2; i-- > 0; )
        sift( i, count );
    for ( unsigned int end = count; end > 1; --end )
    {
        const unsigned int swap = starts[ 0 ];
        starts[ 0 ] = starts[ end - 1 ];
        starts[ end - 1 ] = swap;
        sift( 0, end - 1 );
    }
}

// The zeroed fields of the headers, then the header padding.
void CollectHeaderRanges( Context &c )
{
    const unsigned int e = c.ntHeader;
    const unsigned int ranges[ PeStream::HeaderRanges ][ 2 ] = {
        { 0, e + 6 }, { e + 8, e + 20 }, { e + 22, e + 40 }, { e + 44, e + 56 }, { e + 64, e + ( c.pePlus ? 132 : 116 ) },
        { c.tableEnd, c.firstSection } };
    memcpy( c.headerRanges, ranges, sizeof( ranges ) );
}

// Finds the zeroed range that starts first among those that end after the
// position (of two that start alike, the longer). Until the position passes
// its end it stays the answer, because ranges only drop out as the position
// moves on. Both lists are in ascending order of their starts and each is
// passed once: a range that ends at or before the position never ends after
// a later one.
void FindZeroRange( Context &c )
{
    const Offset position = c.position;
    while ( c.nextHeaderRange < PeStream::HeaderRanges &&
            ( c.headerRanges[ c.nextHeaderRange ][ 1 ] <= position ||
              c.headerRanges[ c.nextHeaderRange ][ 1 ] <= c.headerRanges[ c.nextHeaderRange ][ 0 ] ) )
        ++c.nextHeaderRange;
    const unsigned int *tables = Tables( c );
    while ( c.nextTable < c.tableCount )
    {
        if ( !c.nextTableEnd )
            c.nextTableEnd = static_cast< unsigned int >( TableEnd( c, tables[ c.nextTable ] ) );
        if ( c.nextTableEnd > position )
            break;
        ++c.nextTable;
        c.nextTableEnd = 0;
    }
    Offset start = 0, end = 0;
    bool found = false;
    if ( c.nextHeaderRange < PeStream::HeaderRanges )
    {
        start = c.headerRanges[ c.nextHeaderRange ][ 0 ];
        end = c.headerRanges[ c.nextHeaderRange ][ 1 ];
        found = true;
    }
    if ( c.nextTable < c.tableCount )
    {
        const Offset tableStart = tables[ c.nextTable ];
        if ( !found || tableStart < start || ( tableStart == start && c.nextTableEnd > end ) )
        {
            start = tableStart;
            end = c.nextTableEnd;
            found = true;
        }
    }
    c.excludedPending = found;
    c.excludedStart = static_cast< unsigned int >( start );
    c.excludedLength = static_cast< unsigned int >( end - start );
}

void RefreshZeroRange( Context &c )
{
    if ( c.excludedPending && c.position >= Offset( c.excludedStart ) + c.excludedLength )
        FindZeroRange( c );
}

// Moves the relocation cursor to the next site. Only for a validated image.
void AdvanceSite( Context &c )
{
    c.hasSite = 0;
    while ( c.relocationBlock < c.relocationSize )
    {
        const Offset block = Offset( c.relocations ) + c.relocationBlock;
        const unsigned int address = Read32( c, block );
        const unsigned int blockSize = Read32( c, block + 4 );
        const unsigned int entries = ( blockSize - PeLayout::RelocationBlockHeaderSize ) / 2;
        while ( c.relocationEntry < entries )
        {
            const unsigned int entry = Read16( c, block + PeLayout::RelocationBlockHeaderSize + 2 * c.relocationEntry++ );
            if ( ( entry >> 12 ) == TypeAbsolute )
                continue;
            c.siteAddress = address + ( entry & 0xFFF );
            c.siteWidth = ( entry >> 12 ) == TypeDir64 ? 8 : 4;
            c.hasSite = 1;
            return;
        }
        c.relocationBlock += blockSize;
        c.relocationEntry = 0;
    }
}

// A data directory that is present: inside the image and not overlapping
// any discardable section (else the given code). Answers Chunk with size 0
// for an absent one.
// The refusal is meant, and comes before any digest: an image whose import
// or relocation data lies in a discardable section is invalid however it is
// signed. Linkers mark .reloc discardable (0x42000040) by default, so an
// image passes only if it is linked or stamped with .reloc kept. A writable
// import section is no such fault: its bytes are hashed as zeros.
int CheckDirectory( const Context &c, unsigned int directories, unsigned int index, int inDiscardable, Offset &address,
                    Offset &size )
{
    address = size = 0;
    if ( directories <= index )
        return PeStream::Chunk;
    const Offset entry = Optional( c ) + OptionalFixedSize( c ) + PeLayout::DirectorySize * index;
    address = PeLayout::Read32( c.image, entry );
    size = PeLayout::Read32( c.image, entry + 4 );
    if ( !address || !size )
    {
        address = size = 0;
        return PeStream::Chunk;
    }
    if ( address + size > c.length )
        return PeStream::Malformed;
    for ( unsigned int i = 0; i < c.sectionCount; ++i )
    {
        const PeLayout::Section s = PeLayout::ReadSection( c.image, Offset( c.sectionTable - c.image ), i );
        if ( ( s.characteristics & IMAGE_SCN_MEM_DISCARDABLE ) &&
             PeLayout::Overlaps( address, size, s.address, PeLayout::RoundUp( s.virtualSize, c.sectionAlignment ) ) )
            return inDiscardable;
    }
    return PeStream::Chunk;
}

// A run of a file's bytes that the loader places whole in the image: the
// headers (0) or a section's raw data (1 + its index).
struct Piece
{
    Offset address;
    Offset file;
    Offset size;
};

Piece PieceAt( const Context &c, unsigned int index )
{
    if ( !index )
        return Piece{ 0, 0, c.headerBytes };
    return Piece{ c.sectionStarts[ index - 1 ], c.rawStarts[ index - 1 ], c.rawSizes[ index - 1 ] };
}

// From a file: how many descriptors in a row, from the one at descriptor on
// and inside the rest of the directory, have their 20 bytes at the same
// place of the file as earlier descriptors of the directory have (sections
// that share raw data repeat them); 0 when the one at descriptor does not.
// A repeated descriptor has the thunk array of the one it repeats and is no
// terminator, since the walk went past that one.
Offset Repeats( const Context &c, Offset directory, Offset descriptor, Offset left )
{
    const unsigned int size = PeLayout::ImportDescriptorSize;
    const unsigned int index = descriptor < c.firstSection ? 0 : 1 + SectionOf( c, descriptor );
    const Piece here = PieceAt( c, index );
    if ( descriptor + size > here.address + here.size )
        return 0;
    const Offset file = here.file + ( descriptor - here.address );
    for ( unsigned int i = 0; i < index; ++i )
    {
        const Piece earlier = PieceAt( c, i );
        if ( file < earlier.file || file + size > earlier.file + earlier.size )
            continue;
        const Offset copy = earlier.address + ( file - earlier.file );
        if ( copy < directory || ( copy - directory ) % size )
            continue;
        // Both run on in their pieces as far as the shorter one does.
        const Offset inEarlier = earlier.file + earlier.size - file;
        const Offset inHere = here.address + here.size - descriptor;
        const Offset run = ( inEarlier < inHere ? inEarlier : inHere ) / size;
        return run < left / size ? run : left / size;
    }
    return 0;
}

// Visits the import descriptors up to the terminating one, which must lie
// inside the directory, passing over those that repeat earlier ones.
template < class Visit >
int WalkDescriptors( const Context &c, Offset directory, Offset size, Visit visit )
{
    for ( Offset at = 0;; )
    {
        if ( at + PeLayout::ImportDescriptorSize > size )
            return PeStream::Malformed;
        const Offset descriptor = directory + at;
        const Offset repeats = c.fromFile ? Repeats( c, directory, descriptor, size - at ) : 0;
        if ( repeats )
        {
            at += repeats * PeLayout::ImportDescriptorSize;
            continue;
        }
        if ( !Read32( c, descriptor ) )
            return PeStream::Chunk;
        visit( descriptor );
        at += PeLayout::ImportDescriptorSize;
    }
}

// The import descriptors up to the terminating one, inside the directory,
// and every thunk array through its zero entry inside the image. Keeps the
// arrays' starts in ascending order for the stream.
int ValidateImports( Context &c, unsigned int directories )
{
    Offset address, size;
    const int result = CheckDirectory( c, directories, IMAGE_DIRECTORY_ENTRY_IMPORT, PeStream::ImportsInDiscardable, address, size );
    if ( result != PeStream::Chunk || !size )
        return result;
    if ( size < PeLayout::ImportDescriptorSize )
        return PeStream::Malformed;
    // From a file, the bytes of a descriptor that sections sharing raw data
    // repeat are visited at most once for each remainder modulo 20 that
    // those sections can give their address (addresses and raw data
    // pointers are multiples of 512: five remainders), so the descriptors
    // visited number at most a quarter of the file's size, and the block of
    // their starts is no larger than the file.
    unsigned int count = 0;
    if ( WalkDescriptors( c, address, size, [&count]( Offset ) { ++count; } ) != PeStream::Chunk )
        return PeStream::Malformed;
    if ( count > PeStream::InlineTables )
        c.tables = static_cast< unsigned int * >( AllocateMemory( sizeof( unsigned int ) * count ) );
    unsigned int *tables = Tables( c );
    WalkDescriptors( c, address, size, [&c, tables]( Offset descriptor ) { tables[ c.tableCount++ ] = TableStart( c, descriptor ); } );
    SortTables( tables, count );
    for ( unsigned int i = 0; i < count; ++i )
        if ( !TableEnd( c, tables[ i ] ) )
            return PeStream::Malformed;
    memset( c.walkedEnds, 0, sizeof( c.walkedEnds ) );
    c.imports = static_cast< unsigned int >( address );
    c.importSize = static_cast< unsigned int >( size );
    return PeStream::Chunk;
}

int ValidateRelocations( Context &c, unsigned int directories )
{
    Offset address, size;
    const int result =
        CheckDirectory( c, directories, IMAGE_DIRECTORY_ENTRY_BASERELOC, PeStream::RelocationsInDiscardable, address, size );
    if ( result != PeStream::Chunk || !size )
        return result;
    Offset previousEnd = 0;
    bool previous = false;
    for ( Offset at = 0; at < size; )
    {
        if ( at + PeLayout::RelocationBlockHeaderSize > size )
            return PeStream::Malformed;
        const Offset blockAddress = Read32( c, address + at );
        const Offset blockSize = Read32( c, address + at + 4 );
        if ( blockSize < PeLayout::RelocationBlockHeaderSize || ( blockSize & 1 ) || at + blockSize > size )
            return PeStream::Malformed;
        for ( Offset item = PeLayout::RelocationBlockHeaderSize; item < blockSize; item += 2 )
        {
            const unsigned int value = Read16( c, address + at + item );
            const unsigned int type = value >> 12;
            if ( type == TypeAbsolute )
                continue;
            unsigned int width;
            if ( type == TypeHighLow )
                width = 4;
            else if ( type == TypeDir64 && c.pePlus )
                width = 8;
            else
                return PeStream::UnsupportedRelocation;
            const Offset site = blockAddress + ( value & 0xFFF );
            if ( site + width > c.length )
                return PeStream::Malformed;
            if ( previous && site < previousEnd )
                return PeStream::RelocationOutOfOrder;
            previousEnd = site + width;
            previous = true;
        }
        at += blockSize;
    }
    c.relocations = static_cast< unsigned int >( address );
    c.relocationSize = static_cast< unsigned int >( size );
    return PeStream::Chunk;
}

int Validate( Context &c )
{
    // The headers are read where they lie in both forms, in the first bytes.
    const Offset h = c.held;
    if ( !c.image || h < PeLayout::DosHeaderSize || PeLayout::Read16( c.image, 0 ) != IMAGE_DOS_SIGNATURE )
        return PeStream::Malformed;
    const Offset e = PeLayout::Read32( c.image, PeLayout::NtHeaderOffsetField );
    if ( e > h || e + PeLayout::FileHeaderOffset > h || PeLayout::Read32( c.image, e ) != IMAGE_NT_SIGNATURE ||
         e + PeLayout::OptionalHeaderOffset > h )
        return PeStream::Malformed;
    const Offset fileHeader = e + PeLayout::FileHeaderOffset;
    const Offset optional = e + PeLayout::OptionalHeaderOffset;
    const unsigned int sections = PeLayout::Read16( c.image, fileHeader + offsetof( IMAGE_FILE_HEADER, NumberOfSections ) );
    const unsigned int declared = PeLayout::Read16( c.image, fileHeader + offsetof( IMAGE_FILE_HEADER, SizeOfOptionalHeader ) );
    if ( sections < 1 || sections > PeLayout::MaximumSections || optional + 2 > h )
        return PeStream::Malformed;
    const unsigned int magic = PeLayout::Read16( c.image, optional );
    if ( magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC )
        return PeStream::Malformed;
    c.pePlus = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const unsigned int fixed = OptionalFixedSize( c );
    if ( optional + fixed > h )
        return PeStream::Malformed;
    const unsigned int directories = PeLayout::Read32(
        c.image, optional + ( c.pePlus ? offsetof( IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes )
                                       : offsetof( IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes ) ) );
    if ( directories > PeLayout::MaximumDirectories || declared != fixed + PeLayout::DirectorySize * directories ||
         optional + declared > h )
        return PeStream::Malformed;

    const unsigned int sectionAlignment = PeLayout::Read32( c.image, optional + offsetof( IMAGE_OPTIONAL_HEADER32, SectionAlignment ) );
    const unsigned int fileAlignment = PeLayout::Read32( c.image, optional + offsetof( IMAGE_OPTIONAL_HEADER32, FileAlignment ) );
    if ( !PeLayout::IsAlignment( sectionAlignment ) || !PeLayout::IsAlignment( fileAlignment ) ||
         sectionAlignment < fileAlignment )
        return PeStream::Malformed;
    const Offset table = optional + declared;
    const Offset tableEnd = table + Offset( PeLayout::SectionHeaderSize ) * sections;
    if ( tableEnd > h )
        return PeStream::Malformed;

    // From a file, the loader's layout: the headers are the file's bytes up
    // to the first section with raw data, the first section follows them
    // at the next section boundary, and raw data lies inside the file.
    Offset headers = tableEnd;
    if ( c.fromFile )
    {
        for ( unsigned int i = 0; i < sections; ++i )
        {
            const PeLayout::Section s = PeLayout::ReadSection( c.image, table, i );
            if ( s.pointer )
            {
                headers = s.pointer;
                break;
            }
        }
        if ( headers < tableEnd || headers > h )
            return PeStream::Malformed;
    }
    // Addresses in an image are 32-bit: a file's image ends below 4 GiB.
    const Offset n = c.fromFile ? Offset( 0xFFFFFFFFu ) : Offset( c.length );
    Offset end = 0;
    for ( unsigned int i = 0; i < sections; ++i )
    {
        const PeLayout::Section s = PeLayout::ReadSection( c.image, table, i );
        const Offset rounded = PeLayout::RoundUp( s.virtualSize, sectionAlignment );
        if ( s.address % sectionAlignment || s.address + rounded > n )
            return PeStream::Malformed;
        if ( i == 0 ? s.address < tableEnd : s.address != end )
            return PeStream::Malformed;
        if ( s.rawSize % fileAlignment || s.rawSize > rounded )
            return PeStream::Malformed;
        if ( c.fromFile && ( s.pointer % fileAlignment || s.pointer >= h || Offset( s.pointer ) + s.rawSize > h ||
                             ( i == 0 && s.address != PeLayout::RoundUp( headers, sectionAlignment ) ) ) )
            return PeStream::Malformed;
        c.sectionStarts[ i ] = s.address;
        c.rawStarts[ i ] = c.fromFile ? s.pointer : s.address;
        c.rawSizes[ i ] = s.rawSize;
        end = s.address + rounded;
    }
    c.firstSection = c.sectionStarts[ 0 ];
    c.headerBytes = static_cast< unsigned int >( c.fromFile ? headers : c.firstSection );
    if ( c.fromFile )
        c.length = static_cast< unsigned int >( end );

    c.fileHeader = c.image + fileHeader;
    c.optionalHeader = c.image + optional;
    c.sectionTable = c.image + table;
    c.sectionCount = sections;
    c.sectionAlignment = sectionAlignment;
    c.ntHeader = static_cast< unsigned int >( e );
    c.tableEnd = static_cast< unsigned int >( tableEnd );

    int result = ValidateImports( c, directories );
    if ( result == PeStream::Chunk )
        result = ValidateRelocations( c, directories );
    return result;
}

// The judgement of the current site, one that begins in the current
// section: past the section's aligned end, or into its zero tail, it is
// refused wherever in the section it begins.
int JudgeSite( const Context &c )
{
    const Offset site = c.siteAddress;
    const Offset end = Offset( c.sectionAddress ) + c.sectionAlignedSize;
    if ( site + c.siteWidth > end )
        return PeStream::RelocationPastSection;
    if ( site + c.siteWidth > Offset( c.sectionAddress ) + c.sectionDataLength )
        return PeStream::Malformed;
    return PeStream::Chunk;
}

// Checks the next relocation sites against the current section and passes
// over those that are not hashed as chunks of their own: sites in the
// headers and in an excluded data part. Stops at a site of a later section
// or at one to be handed out.
int SettleSites( Context &c )
{
    while ( c.hasSite )
    {
        const Offset site = c.siteAddress;
        if ( c.phase == 0 || site < c.sectionAddress )
        {
            AdvanceSite( c );
            continue;
        }
        if ( site >= Offset( c.sectionAddress ) + c.sectionAlignedSize )
            break;
        const int result = JudgeSite( c );
        if ( result != PeStream::Chunk )
            return result;
        if ( !c.sectionExcluded )
            break;
        AdvanceSite( c );
    }
    return PeStream::Chunk;
}

int EnterSection( Context &c, unsigned int index )
{
    const PeLayout::Section s = PeLayout::ReadSection( c.image, Offset( c.sectionTable - c.image ), index );
    memcpy( c.sectionName, s.name, sizeof( c.sectionName ) );
    c.sectionAddress = s.address;
    c.sectionAlignedSize = static_cast< unsigned int >( PeLayout::RoundUp( s.virtualSize, c.sectionAlignment ) );
    c.sectionRawSize = s.rawSize;
    c.sectionDataLength = s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
    c.sectionCharacteristics = s.characteristics;
    c.sectionExcluded = PeStream::IsExcluded( s.name, s.characteristics );
    c.phase = 1 + index;
    c.position = s.address;
    return SettleSites( c );
}

int Zeros( Context &c, unsigned int limit, const void *&data, unsigned int &size )
{
    const unsigned int left = limit - c.position;
    const unsigned int block = PeStream::ZeroBlockSize;
    size = left < block ? left : block;
    data = c.zeros;
    c.position += size;
    return PeStream::Chunk;
}

// The next chunk before limit, with the zeroed ranges of the headers and the
// import address tables, and (in a hashed data part) relocation sites.
int Emit( Context &c, unsigned int limit, bool sites, const void *&data, unsigned int &size )
{
    for ( ;; )
    {
        RefreshZeroRange( c );
        if ( c.excludedPending && c.excludedStart <= c.position )
        {
            const Offset rangeEnd = Offset( c.excludedStart ) + c.excludedLength;
            const unsigned int stop = rangeEnd < limit ? static_cast< unsigned int >( rangeEnd ) : limit;
            Zeros( c, stop, data, size );
            if ( !sites )
                return PeStream::Chunk;
            // Sites that begin in a zeroed range are hashed as the ranges
            // say, but judged as every other site of the section.
            while ( c.hasSite && c.siteAddress < c.position )
            {
                const int result = JudgeSite( c );
                if ( result != PeStream::Chunk )
                    return result;
                AdvanceSite( c );
            }
            return SettleSites( c );
        }

        unsigned int boundary = limit;
        if ( c.excludedPending && c.excludedStart < boundary )
            boundary = c.excludedStart;
        if ( sites && c.hasSite && c.siteAddress < boundary )
        {
            if ( c.siteAddress > c.position )
                boundary = c.siteAddress;
            else if ( c.excludedPending && c.excludedStart < Offset( c.siteAddress ) + c.siteWidth )
            {
                // A site running into a zeroed range: its bytes follow the ranges.
                AdvanceSite( c );
                const int result = SettleSites( c );
                if ( result != PeStream::Chunk )
                    return result;
                continue;
            }
            else
            {
                const unsigned long long value = ReadField( c, c.position, c.siteWidth );
                for ( unsigned int i = 0; i < c.siteWidth; ++i )
                    c.copy[ i ] = static_cast< unsigned char >( value >> ( 8 * i ) );
                data = c.copy;
                size = c.siteWidth;
                c.position += c.siteWidth;
                AdvanceSite( c );
                return SettleSites( c );
            }
        }
        // Runs of the data parts and of the headers' hashed fields lie in
        // the bytes given; anything else the bytes do not hold is zeros.
        Offset run;
        const unsigned char *bytes = Locate( c, c.position, run );
        if ( run < boundary - c.position )
            boundary = static_cast< unsigned int >( c.position + run );
        if ( !bytes )
            return Zeros( c, boundary, data, size );
        data = bytes;
        size = boundary - c.position;
        c.position = boundary;
        return PeStream::Chunk;
    }
}

} // namespace

bool PeStream::IsExcluded( const unsigned char *name, unsigned int characteristics )
{
    return ( characteristics & ( IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_DISCARDABLE ) ) || memcmp( name, ".cvsign", 7 ) == 0;
}

PeStream::PeStream( const void *bytes, unsigned int size, Source source )
{
    Initialize( m_context, bytes, size, source );
}

PeStream::~PeStream()
{
    Dispose( m_context );
}

void PeStream::Initialize( Context &context, const void *bytes, unsigned int size, Source source )
{
    memset( &context, 0, sizeof( context ) );
    context.size = sizeof( context );
    context.image = static_cast< const unsigned char * >( bytes );
    context.held = size;
    context.fromFile = source == FromFile;
    context.length = context.fromFile ? 0 : size;
}

void PeStream::Dispose( Context &context )
{
    if ( context.size != sizeof( Context ) )
        return;
    FreeTables( context );
    context.size = 0;
}

namespace {

int Step( Context &c, const void *&data, unsigned int &size )
{
    if ( !c.validated )
    {
        const int result = Validate( c );
        if ( result != PeStream::Chunk )
            return result;
        c.validated = 1;
        c.phase = 0;
        c.position = 0;
        CollectHeaderRanges( c );
        FindZeroRange( c );
        c.relocationBlock = 0;
        c.relocationEntry = 0;
        AdvanceSite( c );
    }
    for ( ;; )
    {
        if ( c.phase == 0 )
        {
            if ( c.position < c.firstSection )
                return Emit( c, c.firstSection, /*sites=*/false, data, size );
            const int result = EnterSection( c, 0 );
            if ( result != PeStream::Chunk )
                return result;
            continue;
        }
        if ( c.phase <= c.sectionCount )
        {
            const unsigned int dataEnd = c.sectionAddress + c.sectionDataLength;
            const unsigned int end = c.sectionAddress + c.sectionAlignedSize;
            if ( c.position < dataEnd )
                return c.sectionExcluded ? Zeros( c, dataEnd, data, size ) : Emit( c, dataEnd, /*sites=*/true, data, size );
            if ( c.position < end )
                return Zeros( c, end, data, size );
            if ( c.phase < c.sectionCount )
            {
                const int result = EnterSection( c, c.phase );
                if ( result != PeStream::Chunk )
                    return result;
                continue;
            }
            c.phase = c.sectionCount + 1;
            continue;
        }
        if ( c.phase == c.sectionCount + 1 && c.position < c.length )
            return Emit( c, c.length, /*sites=*/false, data, size );
        c.phase = c.sectionCount + 2;
        return PeStream::End;
    }
}

} // namespace

int PeStream::Next( Context &c, const void *&data, unsigned int &size )
{
    if ( c.size != sizeof( Context ) )
        return NotInitialised;
    if ( c.failure )
        return c.failure;
    const int result = Step( c, data, size );
    if ( result != Chunk )
        FreeTables( c );
    if ( result < 0 )
        c.failure = result;
    return result;
}

unsigned int PeStream::Get( const void *&data, unsigned int &size )
{
    const int result = Next( m_context, data, size );
    if ( result < 0 )
        L_THROW( InvalidImageException );
    return result == Chunk ? 1 : 0;
}

} // namespace ImageSigning1
} // namespace DriverManagement
