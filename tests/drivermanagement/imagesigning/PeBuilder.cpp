/*
 * Builds small PE files in memory and computes, apart from the code under test, what loading and
 * streaming them should give. Sections come first; imports and relocations are then written into
 * their data and entered in the directories, and Build lays out headers and raw data last.
 * Addresses and file pointers are recomputed from the section list at each call, so changing an
 * earlier section's size after something was written with its addresses makes that data stale.
 * ReferenceLoad turns the built file into an image, and ReferenceStream clears the parts of that
 * image that the stream replaces with zeros. Two ready-made builders at the end supply a sample
 * with varied sections and one whose sections share raw data.
 */
#include "PeBuilder.h"

#include <algorithm>

namespace ImageSigningTest {

// Little-endian, as PE files are; bits above the low 16 are dropped, so 0x12345 is stored as 45
// 23. The vector is not grown, so both bytes must already exist.
void Put16( Bytes &bytes, size_t at, unsigned int value )
{
    bytes[ at ] = static_cast< unsigned char >( value );
    bytes[ at + 1 ] = static_cast< unsigned char >( value >> 8 );
}

void Put32( Bytes &bytes, size_t at, unsigned int value )
{
    Put16( bytes, at, value & 0xFFFF );
    Put16( bytes, at + 2, value >> 16 );
}

void Put64( Bytes &bytes, size_t at, unsigned long long value )
{
    Put32( bytes, at, static_cast< unsigned int >( value ) );
    Put32( bytes, at + 4, static_cast< unsigned int >( value >> 32 ) );
}

unsigned int Get16( const Bytes &bytes, size_t at )
{
    return bytes[ at ] | bytes[ at + 1 ] << 8;
}

unsigned int Get32( const Bytes &bytes, size_t at )
{
    // Get16 returns an unsigned value, so shifting the upper half into bit 31 is well defined.
    return Get16( bytes, at ) | Get16( bytes, at + 2 ) << 16;
}

// Returns the index by which the other methods know the section. The raw size starts as 0, which
// makes RawSize derive it from the data.
unsigned int PeBuilder::AddSection( const std::string &name, unsigned int characteristics, unsigned int virtualSize,
                                    unsigned int fill )
{
    Section section{ name, characteristics, virtualSize, Bytes(), 0 };
    // Raw data fills the whole aligned raw size, so that bytes beyond the
    // virtual size are not zeros in the file.
    section.data.resize( RoundUp( virtualSize, fileAlignment ) );
    for ( size_t i = 0; i < section.data.size(); ++i )
        section.data[ i ] = static_cast< unsigned char >( fill ? fill : 0x11 + i * 7 + sections.size() );
    sections.push_back( section );
    return static_cast< unsigned int >( sections.size() - 1 );
}

// A rawSize other than 0 is taken as it stands, even if it disagrees with the data or the
// alignment. Otherwise 0x180 bytes of data with a file alignment of 0x200 give 0x200.
unsigned int PeBuilder::RawSize( unsigned int index ) const
{
    const Section &s = sections[ index ];
    return s.rawSize ? s.rawSize : RoundUp( static_cast< unsigned int >( s.data.size() ), fileAlignment );
}

// Counts virtual sizes only, so growing a section's data does not move the sections after it. With
// headers that fit in one 0x1000 unit, virtual sizes 0x180 and 0x300 put the first three sections
// at 0x1000, 0x2000 and 0x3000. An index equal to the section count gives the end of the image.
unsigned int PeBuilder::Address( unsigned int index ) const
{
    unsigned int address = RoundUp( HeaderSize(), sectionAlignment );
    for ( unsigned int i = 0; i < index; ++i )
        address += RoundUp( sections[ i ].virtualSize, sectionAlignment );
    return address;
}

unsigned int PeBuilder::Pointer( unsigned int index ) const
{
    // A section without raw data has pointer 0, as is usual in PE files.
    if ( !RawSize( index ) )
        return 0;
    // Raw data lies in section order without gaps, so growing one section moves the pointers of
    // all later ones.
    unsigned int pointer = HeaderSize();
    for ( unsigned int i = 0; i < index; ++i )
        pointer += RawSize( i );
    return pointer;
}

unsigned int PeBuilder::ImageLength() const
{
    return Address( static_cast< unsigned int >( sections.size() ) );
}

// Grows the data to at least the given end and never shrinks it; the virtual size stays as it was.
// A later resize can move the bytes, so pointers into them must not be kept across calls.
Bytes &PeBuilder::Data( unsigned int section, size_t end )
{
    Bytes &data = sections[ section ].data;
    if ( data.size() < end )
        data.resize( end );
    return data;
}

// Writes the descriptors with a zero one last, then for each import its lookup table, address
// table, names and library name. Returns the image address ranges of the address tables, end
// exclusive. For imports of 3 and 2 functions at offset 0 in PE32+, the descriptors take 60 bytes,
// the first lookup table starts at 60, its address table at 92, the names at 124 and the library
// name at 172; the second import starts at 188.
std::vector< std::pair< unsigned int, unsigned int > > PeBuilder::AddImports( unsigned int section, unsigned int offset,
                                                                               const std::vector< Import > &imports )
{
    const unsigned int width = pePlus ? 8 : 4;
    const unsigned int base = Address( section );
    unsigned int cursor = offset + 20 * static_cast< unsigned int >( imports.size() + 1 );
    std::vector< std::pair< unsigned int, unsigned int > > tables;
    for ( size_t i = 0; i < imports.size(); ++i )
    {
        const unsigned int entries = imports[ i ].functions + 1;
        const unsigned int lookup = cursor;
        const unsigned int table = lookup + entries * width;
        cursor = table + entries * width;
        const unsigned int descriptor = offset + 20 * static_cast< unsigned int >( i );
        // Makes room for the names and the library name before anything is written, since the
        // writes below do not grow the vector.
        Bytes &data = Data( section, cursor + 16 * entries + 16 );
        for ( unsigned int f = 0; f < imports[ i ].functions; ++f )
        {
            const unsigned int name = cursor + 16 * f;
            // Each name has a slot of 16 bytes: a 2-byte hint, then "Function" with its ending
            // zero. The hint alone tells the functions apart.
            Put16( data, name, f );
            memcpy( &data[ name + 2 ], "Function", 9 );
            // Before loading, both tables hold the same thing: the image address of the hint and
            // name. The top bit is clear, which marks an import by name.
            if ( pePlus )
            {
                Put64( data, lookup + width * f, base + name );
                Put64( data, table + width * f, base + name );
            }
            else
            {
                Put32( data, lookup + width * f, base + name );
                Put32( data, table + width * f, base + name );
            }
        }
        // The section was filled with bytes that are not zero, so the entry that ends both tables
        // must be cleared explicitly.
        for ( unsigned int z = 0; z < width; ++z )
            data[ lookup + width * imports[ i ].functions + z ] = data[ table + width * imports[ i ].functions + z ] = 0;
        const unsigned int library = cursor + 16 * imports[ i ].functions;
        memcpy( &data[ library ], "library.dll", 12 );
        cursor = library + 16;
        Put32( data, descriptor, base + lookup );
        Put32( data, descriptor + 4, 0 );
        Put32( data, descriptor + 8, 0 );
        Put32( data, descriptor + 12, base + library );
        Put32( data, descriptor + 16, base + table );
        // The range includes the closing zero entry, so 3 functions in PE32+ give 32 bytes.
        tables.push_back( { base + table, base + table + entries * width } );
    }
    Bytes &data = Data( section, cursor );
    // Clears the closing descriptor, which would otherwise still hold the fill pattern and read as
    // one more import.
    memset( &data[ offset + 20 * imports.size() ], 0, 20 );
    directoryEntries[ 1 ] = { base + offset, 20 * static_cast< unsigned int >( imports.size() + 1 ) };
    return tables;
}

// Writes one block per page address, each with an 8-byte header; the entries already carry type
// and offset.
void PeBuilder::AddRelocations( unsigned int section, unsigned int offset,
                                const std::vector< std::pair< unsigned int, std::vector< unsigned int > > > &blocks )
{
    unsigned int cursor = offset;
    for ( const auto &block : blocks )
    {
        std::vector< unsigned int > entries = block.second;
        // A padding entry of type 0 keeps the next block on a 4-byte boundary: 3 entries become 4
        // and the block size is 16.
        if ( entries.size() % 2 )
            entries.push_back( 0 );
        const unsigned int size = 8 + 2 * static_cast< unsigned int >( entries.size() );
        Bytes &data = Data( section, cursor + size );
        Put32( data, cursor, block.first );
        Put32( data, cursor + 4, size );
        for ( size_t i = 0; i < entries.size(); ++i )
            Put16( data, cursor + 8 + 2 * i, entries[ i ] );
        cursor += size;
    }
    directoryEntries[ 5 ] = { Address( section ) + offset, cursor - offset };
}

// Changes nothing in the builder, so it can be called again after further edits. The file starts
// as zeros, and fields not written below stay 0.
Bytes PeBuilder::Build() const
{
    unsigned int fileSize = HeaderSize();
    for ( unsigned int i = 0; i < sections.size(); ++i )
        fileSize += RawSize( i );
    Bytes file( fileSize );
    file[ 0 ] = 'M';
    file[ 1 ] = 'Z';
    // Bytes that are not zero make a difference visible when a reader fails to blank this region;
    // ReferenceStream expects zeros here.
    for ( unsigned int i = 2; i < 60; ++i )
        file[ i ] = static_cast< unsigned char >( 0x40 + i );
    Put32( file, 60, ntHeader );
    for ( unsigned int i = 64; i < ntHeader; ++i )
        file[ i ] = static_cast< unsigned char >( 0x80 + i );
    memcpy( &file[ ntHeader ], "PE\0\0", 4 );
    const unsigned int f = ntHeader + 4;
    Put16( file, f, pePlus ? 0x8664 : 0x14C );
    Put16( file, f + 2, static_cast< unsigned int >( sections.size() ) );
    Put32( file, f + 4, 0x5F3759DF );
    Put16( file, f + 16, OptionalHeaderSize() );
    Put16( file, f + 18, 0x2022 );
    const unsigned int o = OptionalHeader();
    Put16( file, o, pePlus ? 0x20B : 0x10B );
    file[ o + 2 ] = 2;
    file[ o + 3 ] = 40;
    Put32( file, o + 4, 0x1000 );
    Put32( file, o + 16, sections.empty() ? 0 : Address( 0 ) + 0x10 );
    Put32( file, o + 20, sections.empty() ? 0 : Address( 0 ) );
    // PE32+ has an 8-byte image base at 24; PE32 has a 4-byte one at 28, after a field that PE32+
    // lacks.
    if ( pePlus )
        Put64( file, o + 24, 0x180000000ull );
    else
        Put32( file, o + 28, 0x10000000 );
    Put32( file, o + 32, sectionAlignment );
    Put32( file, o + 36, fileAlignment );
    Put16( file, o + 40, 6 );
    Put32( file, o + 56, ImageLength() );
    Put32( file, o + 60, HeaderSize() );
    Put32( file, o + 64, 0xC0FFEE );
    Put16( file, o + 68, 2 );
    Put16( file, o + 70, 0x140 );
    // The length of the optional header before the directories; its last 4 bytes hold the
    // directory count.
    const unsigned int fixed = pePlus ? 112 : 96;
    Put32( file, o + fixed - 4, directories );
    // The count in the header may be larger than the list of entries; the rest then stay zero.
    for ( unsigned int i = 0; i < directories && i < directoryEntries.size(); ++i )
    {
        Put32( file, o + fixed + 8 * i, directoryEntries[ i ].first );
        Put32( file, o + fixed + 8 * i + 4, directoryEntries[ i ].second );
    }
    for ( unsigned int i = 0; i < sections.size(); ++i )
    {
        const unsigned int h = SectionTable() + 40 * i;
        // The name field has 8 bytes and needs no ending zero: ".cvsign1" fills it exactly, and a
        // shorter name is padded with zeros.
        memcpy( &file[ h ], sections[ i ].name.data(), std::min< size_t >( 8, sections[ i ].name.size() ) );
        Put32( file, h + 8, sections[ i ].virtualSize );
        Put32( file, h + 12, Address( i ) );
        Put32( file, h + 16, RawSize( i ) );
        Put32( file, h + 20, Pointer( i ) );
        Put32( file, h + 36, sections[ i ].characteristics );
        // The declared raw size may differ from the data: surplus data is cut off, and missing
        // data is left as zeros.
        const size_t copy = std::min< size_t >( RawSize( i ), sections[ i ].data.size() );
        if ( copy )
            memcpy( &file[ Pointer( i ) ], sections[ i ].data.data(), copy );
    }
    return file;
}

// Copies whole raw sizes, including bytes past the virtual size, which ReferenceStream clears
// later. It uses the builder's pointers, so the file must still have the layout that Build gave
// it, and each section's raw data must fit in the image.
Bytes ReferenceLoad( const PeBuilder &builder, const Bytes &file )
{
    Bytes image( builder.ImageLength() );
    memcpy( image.data(), file.data(), builder.HeaderSize() );
    for ( unsigned int i = 0; i < builder.sections.size(); ++i )
        memcpy( &image[ builder.Address( i ) ], &file[ builder.Pointer( i ) ], builder.RawSize( i ) );
    return image;
}

// Starts from the whole image and zeroes what is not hashed. The address tables are ranges as
// AddImports returns them, usable directly as indexes into the image.
Bytes ReferenceStream( const PeBuilder &builder, const Bytes &image,
                       const std::vector< std::pair< unsigned int, unsigned int > > &addressTables )
{
    Bytes stream = image;
    auto zero = [&]( size_t start, size_t end ) {
        for ( size_t i = start; i < end; ++i )
            stream[ i ] = 0;
    };
    const unsigned int e = builder.ntHeader;
    // The gaps between these ranges are what stays of the headers: the section count, the optional
    // header size, the entry point, the two alignments, and everything from the directory count to
    // the end of the section table.
    zero( 0, e + 6 );
    zero( e + 8, e + 20 );
    zero( e + 22, e + 40 );
    zero( e + 44, e + 56 );
    zero( e + 64, e + ( builder.pePlus ? 132 : 116 ) );
    zero( builder.TableEnd(), builder.Address( 0 ) );
    // A loader overwrites these tables with function addresses, so their contents differ from one
    // load to the next.
    for ( const auto &table : addressTables )
        zero( table.first, table.second );
    for ( unsigned int i = 0; i < builder.sections.size(); ++i )
    {
        const Section &s = builder.sections[ i ];
        const unsigned int address = builder.Address( i );
        const unsigned int dataEnd = address + std::min( s.virtualSize, builder.RawSize( i ) );
        // The mask holds the writable bit 0x80000000 and the discardable bit 0x02000000; either
        // one blanks the section. Comparing 7 characters lets ".cvsign" match with any ending,
        // such as ".cvsign1".
        if ( ( s.characteristics & 0x82000000 ) || s.name.compare( 0, 7, ".cvsign" ) == 0 )
            zero( address, dataEnd );
        // Covers the rest up to the next section: with virtual size 0x180 and alignment 0x1000,
        // offsets 0x180 to 0xFFF are cleared, raw bytes beyond the virtual size among them.
        zero( dataEnd, address + PeBuilder::RoundUp( s.virtualSize, builder.sectionAlignment ) );
    }
    return stream;
}

// The sections must be added in the order of the indexes in Sample, because Idata, Reloc and the
// others are used below as section numbers.
Sample MakeSample( bool pePlus )
{
    Sample sample;
    PeBuilder &b = sample.builder;
    b.pePlus = pePlus;
    b.AddSection( ".text", Code, 0x180 );
    b.AddSection( ".rdata", ReadOnly, 0x300 );
    b.AddSection( ".data", Writable, 0x100 );
    b.AddSection( ".xdisc", Discardable, 0x80 );
    b.AddSection( ".cvsign1", ReadOnly, 0x100 );
    b.AddSection( ".idata", ReadOnly, 0x200 );
    b.AddSection( ".reloc", ReadOnly, 0x100 );
    sample.addressTables = b.AddImports( Sample::Idata, 0, { { 3 }, { 2 } } );

    // The top four bits of an entry are its type: 10 for a 64-bit address, 3 for a 32-bit one.
    const unsigned int type = pePlus ? 0xA000 : 0x3000;
    const unsigned int width = pePlus ? 8 : 4;
    // The table's offset within its section, 92 in PE32+. The two sites made from it are then 88,
    // whose 8 bytes reach into the table, and 100, which lies inside.
    const unsigned int iat = sample.addressTables[ 0 ].first - b.Address( Sample::Idata );
    b.AddRelocations( Sample::Reloc, 0,
                      { // In the headers: the entry point field, hashed as it is.
                        { 0, { 0x3000 | ( b.ntHeader + 40 ) } },
                        // Read-only data: sites of their own, one right after another.
                        { b.Address( Sample::Rdata ), { type | 0x10, type | ( 0x10 + width ), type | 0x100, 0 } },
                        // Writable data: passed over.
                        { b.Address( Sample::Data ), { type | 0x8 } },
                        // A site running into an import address table and
                        // one inside it: passed over, the table zeroed.
                        { b.Address( Sample::Idata ), { type | ( iat - width / 2 ), type | ( iat + width ) } } } );
    return sample;
}

// Makes a small file with a very long import directory: 93 sections of descriptors all point at
// the raw data of the first one. The builder keeps the pointers from before the sharing, so file
// offsets have to come from the headers in the file.
SharedSections MakeSharedSections( bool pePlus )
{
    SharedSections shared;
    PeBuilder &b = shared.builder;
    b.pePlus = pePlus;
    b.AddSection( ".cvsign1", ReadOnly, 0x100 );
    const unsigned int tables = b.AddSection( ".tables", ReadOnly, 0x200 );
    const unsigned int width = pePlus ? 8 : 4;
    const unsigned int first = tables + 1;
    const unsigned int block = 0xF000; // whole descriptors and whole pages
    while ( b.sections.size() < 95 )
        b.AddSection( ".shared", ReadOnly, block );
    const unsigned int last = b.AddSection( ".end", ReadOnly, 0x200 );
    // The zeros supply the descriptor that ends the import directory.
    b.sections[ last ].data.assign( 0x200, 0 );
    // Two arrays of two entries each, and their zero entries.
    Bytes &arrays = b.sections[ tables ].data;
    arrays.assign( arrays.size(), 0 );
    const unsigned int base = b.Address( tables );
    for ( unsigned int i = 0; i < 2; ++i )
    {
        // Each array is two entries and a zero entry, so in PE32+ the second starts at 24. Writing
        // the low byte is enough, as the rest was cleared.
        arrays[ 3 * width * i ] = static_cast< unsigned char >( 0x21 + i );
        arrays[ 3 * width * i + width ] = static_cast< unsigned char >( 0x31 + i );
    }
    Bytes &descriptors = b.sections[ first ].data;
    // 0xF000 bytes hold exactly 3072 descriptors, so the sequence runs on from one section into
    // the next without a broken one.
    for ( unsigned int at = 0; at + 20 <= block; at += 20 )
    {
        const unsigned int array = base + 3 * width * ( ( at / 20 ) % 2 );
        Put32( descriptors, at, array );
        Put32( descriptors, at + 4, 0 );
        Put32( descriptors, at + 8, 0 );
        Put32( descriptors, at + 12, base + 0x100 );
        // Descriptors 0, 5, 10 and so on get no address table; the others use their lookup array
        // for both.
        Put32( descriptors, at + 16, ( at / 20 ) % 5 ? array : 0 );
    }
    // Runs from the first shared section to the zero descriptor at the start of the last one,
    // whose 20 bytes are counted.
    b.directoryEntries[ 1 ] = { b.Address( first ), b.Address( last ) + 20 - b.Address( first ) };
    Bytes file = b.Build();
    // Offset 20 in a section header is the raw data pointer.
    for ( unsigned int i = first + 1; i < last; ++i )
        Put32( file, b.SectionTable() + 40 * i + 20, b.Pointer( first ) );
    // The last section's raw data moves up to follow the shared block.
    const unsigned int end = b.Pointer( first ) + b.RawSize( first );
    memcpy( &file[ end ], &file[ b.Pointer( last ) ], b.RawSize( last ) );
    Put32( file, b.SectionTable() + 40 * last + 20, end );
    // Cuts off the unused copies, and must follow the move above, which still reads the last
    // section from its old place.
    file.resize( end + b.RawSize( last ) );
    shared.file = file;
    return shared;
}

} // namespace ImageSigningTest
