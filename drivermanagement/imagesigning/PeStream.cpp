#include "drivermanagement/imagesigning/PeStream.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeLayout.h"

#include <string.h>

namespace DriverManagement {
namespace ImageSigning1 {

namespace {

typedef PeStream::Context Context;
typedef PeLayout::Offset Offset;

const unsigned int TypeAbsolute = IMAGE_REL_BASED_ABSOLUTE;
const unsigned int TypeHighLow = IMAGE_REL_BASED_HIGHLOW;
const unsigned int TypeDir64 = IMAGE_REL_BASED_DIR64;

// Where the loaded image's byte at address lies among the bytes held, or
// NotHeld for one of a zero tail that is left out. The headers come first in
// both forms. Only for addresses below the image's length, and beyond the
// headers only once the sections are known.
const Offset NotHeld = ~Offset( 0 );

Offset Held( const Context &c, Offset address )
{
    if ( !c.tailsLeftOut || address < c.firstSection )
        return address;
    // The last section that starts at or below the address holds it.
    unsigned int low = 0, high = c.sectionCount;
    while ( high - low > 1 )
    {
        const unsigned int middle = ( low + high ) / 2;
        if ( c.sectionStarts[ middle ] <= address )
            low = middle;
        else
            high = middle;
    }
    const Offset within = address - c.sectionStarts[ low ];
    return within < c.rawSizes[ low ] ? c.heldStarts[ low ] + within : NotHeld;
}

// The bytes of a run that lies in the headers or in one section's raw data.
const unsigned char *HeldBytes( const Context &c, Offset address )
{
    return c.image + Held( c, address );
}

// Fields of the sections' contents (imports, relocations), little-endian.
unsigned int Read8( const Context &c, Offset address )
{
    const Offset at = Held( c, address );
    return at == NotHeld ? 0 : c.image[ at ];
}

unsigned int Read16( const Context &c, Offset address )
{
    return Read8( c, address ) | Read8( c, address + 1 ) << 8;
}

unsigned int Read32( const Context &c, Offset address )
{
    return Read16( c, address ) | Read16( c, address + 2 ) << 16;
}

unsigned long long Read64( const Context &c, Offset address )
{
    return Read32( c, address ) | static_cast< unsigned long long >( Read32( c, address + 4 ) ) << 32;
}

unsigned int ThunkSize( const Context &c )
{
    return c.pePlus ? 8 : 4;
}

unsigned long long ReadThunk( const Context &c, Offset at )
{
    return c.pePlus ? Read64( c, at ) : Read32( c, at );
}

unsigned int OptionalFixedSize( const Context &c )
{
    return c.pePlus ? PeLayout::OptionalHeader64Size : PeLayout::OptionalHeader32Size;
}

Offset Optional( const Context &c )
{
    return Offset( c.optionalHeader - c.image );
}

// The import descriptors' thunk arrays, each through its zero entry, as
// [start, end) pairs. Only for a validated image.
template < class Visit >
void ForEachThunkArray( const Context &c, Visit visit )
{
    if ( !c.importSize )
        return;
    for ( Offset descriptor = c.imports;; descriptor += PeLayout::ImportDescriptorSize )
    {
        const unsigned int lookup = Read32( c, descriptor );
        if ( !lookup )
            return;
        const unsigned int table = Read32( c, descriptor + offsetof( IMAGE_IMPORT_DESCRIPTOR, FirstThunk ) );
        const Offset start = table ? table : lookup;
        Offset end = start;
        while ( ReadThunk( c, end ) )
            end += ThunkSize( c );
        visit( start, end + ThunkSize( c ) );
    }
}

// The zeroed fields of the headers, then the header padding.
template < class Visit >
void ForEachHeaderRange( const Context &c, Visit visit )
{
    const Offset e = c.ntHeader;
    visit( 0, e + 6 );
    visit( e + 8, e + 20 );
    visit( e + 22, e + 40 );
    visit( e + 44, e + 56 );
    visit( e + 64, e + ( c.pePlus ? 132 : 116 ) );
    visit( c.tableEnd, c.firstSection );
}

// Finds the zeroed range that starts first among those that end after the
// position. Until the position passes its end it stays the answer, because
// ranges only drop out as the position moves on.
void FindZeroRange( Context &c )
{
    Offset bestStart = 0, bestEnd = 0;
    bool found = false;
    auto consider = [&]( Offset start, Offset end ) {
        if ( end > c.position && end > start &&
             ( !found || start < bestStart || ( start == bestStart && end > bestEnd ) ) )
        {
            bestStart = start;
            bestEnd = end;
            found = true;
        }
    };
    ForEachHeaderRange( c, consider );
    ForEachThunkArray( c, consider );
    c.excludedPending = found;
    c.excludedStart = static_cast< unsigned int >( bestStart );
    c.excludedLength = static_cast< unsigned int >( bestEnd - bestStart );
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

int ValidateImports( Context &c, unsigned int directories )
{
    Offset address, size;
    const int result = CheckDirectory( c, directories, IMAGE_DIRECTORY_ENTRY_IMPORT, PeStream::ImportsInDiscardable, address, size );
    if ( result != PeStream::Chunk || !size )
        return result;
    if ( size < PeLayout::ImportDescriptorSize )
        return PeStream::Malformed;
    for ( Offset at = 0;; at += PeLayout::ImportDescriptorSize )
    {
        if ( at + PeLayout::ImportDescriptorSize > size )
            return PeStream::Malformed;
        const unsigned int lookup = Read32( c, address + at );
        if ( !lookup )
            break;
        const unsigned int table = Read32( c, address + at + offsetof( IMAGE_IMPORT_DESCRIPTOR, FirstThunk ) );
        for ( Offset thunk = table ? table : lookup;; thunk += ThunkSize( c ) )
        {
            if ( thunk + ThunkSize( c ) > c.length )
                return PeStream::Malformed;
            if ( !ReadThunk( c, thunk ) )
                break;
        }
    }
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
    // The headers are read where they are held (in both forms the first
    // bytes), the sections' places are checked against the whole length.
    const Offset n = c.length;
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

    Offset end = 0;
    Offset held = 0;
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
        if ( i == 0 )
            c.firstSection = static_cast< unsigned int >( held = s.address );
        c.sectionStarts[ i ] = s.address;
        c.heldStarts[ i ] = static_cast< unsigned int >( held );
        c.rawSizes[ i ] = s.rawSize;
        held += s.rawSize;
        end = s.address + rounded;
    }
    // Without the tails, the bytes held are exactly the headers and the raw
    // data of every section, and the last section ends the image.
    if ( c.tailsLeftOut && ( held != h || end != n ) )
        return PeStream::Malformed;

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
                memcpy( c.copy, HeldBytes( c, c.position ), c.siteWidth );
                data = c.copy;
                size = c.siteWidth;
                c.position += c.siteWidth;
                AdvanceSite( c );
                return SettleSites( c );
            }
        }
        data = HeldBytes( c, c.position );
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

PeStream::PeStream( const void *image, unsigned int size )
{
    Initialize( m_context, image, size );
}

PeStream::PeStream( const void *held, unsigned int heldSize, unsigned int length )
{
    Initialize( m_context, held, heldSize, length );
}

void PeStream::Initialize( Context &context, const void *image, unsigned int size )
{
    memset( &context, 0, sizeof( context ) );
    context.size = sizeof( context );
    context.image = static_cast< const unsigned char * >( image );
    context.length = size;
    context.held = size;
}

void PeStream::Initialize( Context &context, const void *held, unsigned int heldSize, unsigned int length )
{
    Initialize( context, held, length );
    context.held = heldSize;
    context.tailsLeftOut = 1;
}

int PeStream::Next( Context &c, const void *&data, unsigned int &size )
{
    if ( c.size != sizeof( Context ) )
        return NotInitialised;
    if ( !c.validated )
    {
        const int result = Validate( c );
        if ( result != Chunk )
            return result;
        c.validated = 1;
        c.phase = 0;
        c.position = 0;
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
            if ( result != Chunk )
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
                if ( result != Chunk )
                    return result;
                continue;
            }
            c.phase = c.sectionCount + 1;
            continue;
        }
        if ( c.phase == c.sectionCount + 1 && c.position < c.length )
            return Emit( c, c.length, /*sites=*/false, data, size );
        c.phase = c.sectionCount + 2;
        return End;
    }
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
