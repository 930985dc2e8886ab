// The digest stream over crafted loaded images: every error code, the chunk
// rules (image bytes in place, zeros from the one zero block, relocation
// sites as chunks of their own) and no allocation while hashing.
#include "ImageSigningSupport.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeSignatureRawReader.h"
#include "drivermanagement/imagesigning/PeStream.h"
#include "drivermanagement/imagesigning/SigningKey.h"
#include "foundation/LBuffer.h"
#include "foundation/MemoryManager.h"
#include "system/crypto/DigiSignValidator2.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace ImageSigningTest;
using DriverManagement::ImageSigning1::PeStream;

namespace {

// Applied to the sample before the file is built, so its effect is found both in the file and in
// the image loaded from it. An ImageChange comes after loading and touches the loaded bytes only.
typedef std::function< void( Sample & ) > BuildChange;
typedef std::function< void( Bytes &, const PeBuilder & ) > ImageChange;

// Offsets in the loaded image, whose headers are those of the file.
unsigned int Optional( const PeBuilder &b )
{
    return b.OptionalHeader();
}
// The fields used below are 12 for the section's address, 16 for its raw size and 20 for its
// raw-data pointer. The header layout is the same in file and image, so the offset serves for
// both.
unsigned int SectionField( const PeBuilder &b, unsigned int section, unsigned int field )
{
    return b.SectionTable() + 40 * section + field;
}
// The fixed part of the optional header takes 112 bytes in the 64-bit form and 96 in the 32-bit
// form, and each directory entry takes 8: the address, then the size at + 4. Index 1 is the import
// directory and index 5 the relocation directory, which in a 64-bit image starts 112 + 40 = 152
// bytes into the optional header.
unsigned int Directory( const PeBuilder &b, unsigned int index )
{
    return b.OptionalHeader() + ( b.pePlus ? 112 : 96 ) + 8 * index;
}

// Each block is a page address with its 16-bit entries, placed from the start of the relocation
// section. Entries are passed on as given, so a row can ask for an order, an overlap or a type
// that the stream has to refuse.
void Relocations( Sample &s, const std::vector< std::pair< unsigned int, std::vector< unsigned int > > > &blocks )
{
    s.builder.AddRelocations( Sample::Reloc, 0, blocks );
}

// A relocation entry keeps its type in the top four bits and the offset within the page in the low
// twelve: 0x10 becomes 0xA010, type 10, for a site of eight bytes. The offset must stay below
// 0x1000, or it would change the type.
unsigned int Dir64( unsigned int offset )
{
    return 0xA000 | offset;
}
// Type 3, for a site of four bytes: 0x10 becomes 0x3010.
unsigned int HighLow( unsigned int offset )
{
    return 0x3000 | offset;
}

struct ErrorCase
{
    const char *name;
    // The PeStream code that ends the stream. The test takes a negative value as an error, for
    // which StreamBytes must throw as well.
    int expected;
    BuildChange build;
    ImageChange image;
    // 0: both forms; 32 or 64: that form only.
    int form;
};

// Rows without a change use these because calling an empty std::function throws; the loop can then
// call both changes of every row without asking whether they are set.
const BuildChange NoBuildChange = []( Sample & ) {};
const ImageChange NoImageChange = []( Bytes &, const PeBuilder & ) {};

// For each row a fresh sample is changed, built and loaded, then the loaded image is changed, and
// the code that ends the stream is compared. The valid row comes first and shows that the
// unchanged sample reaches End, so the codes of the other rows stem from their changes.
TEST( PeStreamErrors, EachFaultGivesItsCode )
{
    // Many numbers sit just beyond a rule. An import descriptor takes 20 bytes, so a directory of
    // 19 holds none; a relocation block needs 8 bytes for its header and 2 for each entry, so 6 is
    // too short and 11 is odd. A 4-byte site at 0xFFE ends at 0x1002, beyond a section of 0x1000
    // bytes. Two 8-byte sites at 0x20 and 0x24 overlap because the first ends at 0x28; 4-byte
    // sites there would only touch, hence the 64-bit form alone.
    const ErrorCase cases[] = {
        { "valid image", PeStream::End, NoBuildChange, NoImageChange, 0 },
        { "shorter than a DOS header", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder & ) { i.resize( 63 ); }, 0 },
        { "no MZ", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder & ) { i[ 1 ] = 'X'; }, 0 },
        { "NT-header offset beyond the image", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder & ) { Put32( i, 60, static_cast< unsigned int >( i.size() ) + 1 ); }, 0 },
        { "NT-header offset wraps", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder & ) { Put32( i, 60, 0xFFFFFFFE ); }, 0 },
        { "no PE signature", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder &b ) { i[ b.ntHeader + 1 ] = 'X'; }, 0 },
        { "no sections", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder &b ) { Put16( i, b.ntHeader + 6, 0 ); }, 0 },
        { "97 sections", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder &b ) { Put16( i, b.ntHeader + 6, 97 ); }, 0 },
        { "unknown magic", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder &b ) { Put16( i, Optional( b ), 0x107 ); }, 0 },
        { "17 data directories", PeStream::Malformed, []( Sample &s ) { s.builder.directories = 17; }, NoImageChange, 0 },
        { "optional-header size not fixed part plus directories", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put16( i, b.ntHeader + 20, b.OptionalHeaderSize() + 8 ); }, 0 },
        { "section alignment 256", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder &b ) { Put32( i, Optional( b ) + 32, 256 ); }, 0 },
        { "file alignment 0x20000", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder &b ) { Put32( i, Optional( b ) + 36, 0x20000 ); }, 0 },
        { "section alignment below file alignment", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Optional( b ) + 36, 0x2000 ); }, 0 },
        { "section table past the image", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { i.resize( b.TableEnd() - 1 ); }, 0 },
        { "section address not aligned", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, SectionField( b, 2, 12 ), b.Address( 2 ) + 0x200 ); }, 0 },
        { "last section past the image", PeStream::Malformed, NoBuildChange, []( Bytes &i, const PeBuilder & ) { i.pop_back(); }, 0 },
        { "first section inside the section table", PeStream::Malformed, []( Sample &s ) { s.builder.sectionAlignment = 0x200; },
          []( Bytes &i, const PeBuilder &b ) { Put32( i, SectionField( b, 0, 12 ), 0x200 ); }, 0 },
        { "gap between sections", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, SectionField( b, 1, 12 ), b.Address( 1 ) + 0x1000 ); }, 0 },
        { "raw size not a multiple of the file alignment", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, SectionField( b, 1, 16 ), 0x300 ); }, 0 },
        { "raw size above the rounded virtual size", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, SectionField( b, 1, 16 ), 0x1200 ); }, 0 },
        { "import directory past the image", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Directory( b, 1 ) + 4, static_cast< unsigned int >( i.size() ) ); }, 0 },
        { "import directory of 19 bytes", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Directory( b, 1 ) + 4, 19 ); }, 0 },
        { "import terminator outside the directory", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Directory( b, 1 ) + 4, 40 ); }, 0 },
        { "address table running off the image", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) {
              // The last 16 bytes are made nonzero so that no zero entry can end the table, and
              // the first descriptor's address table is set to begin 8 bytes before the end. The
              // walk then reads one 8-byte entry or two 4-byte entries and reaches the end of the
              // image without a terminator.
              const unsigned int end = static_cast< unsigned int >( i.size() );
              for ( unsigned int a = end - 16; a < end; ++a )
                  i[ a ] = 0xEE;
              Put32( i, b.directoryEntries[ 1 ].first + 16, end - 8 );
          },
          0 },
        { "relocation directory past the image", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Directory( b, 5 ) + 4, static_cast< unsigned int >( i.size() ) ); }, 0 },
        { "relocation block of 6 bytes", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, b.directoryEntries[ 5 ].first + 4, 6 ); }, 0 },
        { "relocation block of odd size", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, b.directoryEntries[ 5 ].first + 4, 11 ); }, 0 },
        { "relocation block past the directory", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, b.directoryEntries[ 5 ].first + 4, b.directoryEntries[ 5 ].second + 2 ); }, 0 },
        { "relocation blocks not filling the directory", PeStream::Malformed, NoBuildChange,
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Directory( b, 5 ) + 4, b.directoryEntries[ 5 ].second + 4 ); }, 0 },
        { "relocation site past the image", PeStream::Malformed,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Reloc ), { HighLow( 0xFFE ) } } } ); }, NoImageChange, 0 },
        { "relocation site in the zero tail", PeStream::Malformed,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Text ), { HighLow( 0x400 ) } } } ); }, NoImageChange, 0 },
        { "relocation site straddling the end of the virtual size", PeStream::Malformed,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Text ), { HighLow( 0x17E ) } } } ); }, NoImageChange, 0 },
        { "imports in a discardable section", PeStream::ImportsInDiscardable,
          []( Sample &s ) { s.builder.sections[ Sample::Idata ].characteristics = Discardable; }, NoImageChange, 0 },
        { "imports reaching into a discardable section", PeStream::ImportsInDiscardable,
          []( Sample &s ) { s.builder.sections[ Sample::Reloc ].characteristics = Discardable; },
          []( Bytes &i, const PeBuilder &b ) { Put32( i, Directory( b, 1 ) + 4, b.Address( Sample::Reloc ) - b.directoryEntries[ 1 ].first + 1 ); }, 0 },
        { "relocations in a discardable section", PeStream::RelocationsInDiscardable,
          []( Sample &s ) { s.builder.sections[ Sample::Reloc ].characteristics = Discardable; }, NoImageChange, 0 },
        { "relocation of type 5", PeStream::UnsupportedRelocation,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Rdata ), { 0x5000 | 0x10 } } } ); }, NoImageChange, 0 },
        { "64-bit relocation in a 32-bit image", PeStream::UnsupportedRelocation,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Rdata ), { Dir64( 0x10 ) } } } ); }, NoImageChange, 32 },
        { "relocation sites descending", PeStream::RelocationOutOfOrder,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Rdata ), { HighLow( 0x20 ), HighLow( 0x10 ) } } } ); }, NoImageChange, 0 },
        { "relocation sites repeated", PeStream::RelocationOutOfOrder,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Rdata ), { HighLow( 0x20 ), HighLow( 0x20 ) } } } ); }, NoImageChange, 0 },
        { "relocation sites overlapping", PeStream::RelocationOutOfOrder,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Rdata ), { Dir64( 0x20 ), Dir64( 0x24 ) } } } ); }, NoImageChange, 64 },
        { "relocation blocks descending", PeStream::RelocationOutOfOrder,
          []( Sample &s ) {
              // Each block is in order by itself. Only the step from the first block to the second
              // goes down, so the order has to be kept across blocks and not just within one.
              Relocations( s, { { s.builder.Address( Sample::Data ), { HighLow( 0x8 ) } },
                                { s.builder.Address( Sample::Rdata ), { HighLow( 0x10 ) } } } );
          },
          NoImageChange, 0 },
        { "relocation site past the end of its section", PeStream::RelocationPastSection,
          []( Sample &s ) { Relocations( s, { { s.builder.Address( Sample::Rdata ), { HighLow( 0xFFE ) } } } ); }, NoImageChange, 0 },
    };
    for ( bool pePlus : { true, false } )
        for ( const ErrorCase &c : cases )
        {
            // Some faults exist in one form only: the 64-bit relocation type is refused in a
            // 32-bit image but valid in a 64-bit one.
            if ( c.form && c.form != ( pePlus ? 64 : 32 ) )
                continue;
            Sample sample = MakeSample( pePlus );
            c.build( sample );
            const Bytes file = sample.builder.Build();
            Bytes image = ReferenceLoad( sample.builder, file );
            // Kept to tell whether the row's image change altered anything. If not, the fault was
            // already in the built file, and the stream over that file has to find it too.
            const Bytes loaded = image;
            c.image( image, sample.builder );
            EXPECT_EQ( c.expected, StreamResult( image ) ) << c.name << ( pePlus ? ", 64-bit" : ", 32-bit" );
            // A fault of the built file: the same code over the file.
            if ( image == loaded )
            {
                EXPECT_EQ( c.expected, StreamResultFromFile( file ) ) << c.name << ", from the file";
            }
            if ( c.expected < 0 )
            {
                EXPECT_THROW( StreamBytes( image ), DriverManagement::ImageSigning1::InvalidImageException ) << c.name;
            }
        }
}

TEST( PeStreamErrors, ASiteInAZeroedRangeIsJudgedAsAnyOther )
{
    // An import address table at the end of the data part of ".rdata", and
    // a site that begins in it and runs on into the zero tail, or past the
    // section's aligned end when the data part fills the section; with or
    // without a valid site before it in the same table.
    struct
    {
        // Where the data part of the section ends. 0x300 leaves a zero tail behind it, so a site
        // crossing the end is Malformed; 0x1000 fills the section, so the same crossing leaves the
        // section and is RelocationPastSection.
        unsigned int dataEnd;
        int expected;
    } const layouts[] = { { 0x300, PeStream::Malformed }, { 0x1000, PeStream::RelocationPastSection } };
    for ( const auto &layout : layouts )
        for ( bool pePlus : { true, false } )
            for ( bool siteBefore : { false, true } )
            {
                Sample sample = MakeSample( pePlus );
                Section &section = sample.builder.sections[ Sample::Rdata ];
                section.virtualSize = layout.dataEnd;
                section.data.resize( layout.dataEnd );
                const unsigned int width = pePlus ? 8 : 4;
                const unsigned int type = pePlus ? 0xA000 : 0x3000;
                // The table covers the last four entries of the data part. With dataEnd 0x300 in
                // the 64-bit form it starts at 0x300 - 32 = 0x2E0; in the 32-bit form it starts at
                // 0x2F0.
                const unsigned int table = layout.dataEnd - 4 * width;
                std::vector< unsigned int > entries;
                if ( siteBefore )
                    entries.push_back( type | table );
                // The site begins half an entry before the end of the data part, so its second
                // half lies beyond. In the 64-bit form with dataEnd 0x300 it runs from 0x2FC to
                // 0x304. The optional site before it ends at 0x2E8, so the two are in order and
                // the fault is not one of order.
                entries.push_back( type | ( layout.dataEnd - width / 2 ) );
                const unsigned int rdata = sample.builder.Address( Sample::Rdata );
                Relocations( sample, { { rdata, entries } } );
                const Bytes file = sample.builder.Build();
                Bytes image = ReferenceLoad( sample.builder, file );
                // The table's entries, and its zero entry just after the data
                // part (in the next section when the data part fills this one).
                Put32( image, sample.builder.directoryEntries[ 1 ].first + 16, rdata + table );
                // A zero entry among these would end the table early, and the site would no longer
                // begin inside the zeroed range that this test is about.
                for ( unsigned int at = table; at < layout.dataEnd; ++at )
                    image[ rdata + at ] = 0x11;
                for ( unsigned int at = layout.dataEnd; at < layout.dataEnd + width; ++at )
                    image[ rdata + at ] = 0;
                EXPECT_EQ( layout.expected, StreamResult( image ) )
                    << "data part to " << layout.dataEnd << ( pePlus ? ", 64-bit" : ", 32-bit" )
                    << ( siteBefore ? ", a site before it" : "" );
            }
}

TEST( PeStreamErrors, AFileTheLoaderRefusesIsRefused )
{
    // Faults of the file's layout that a loaded image cannot show: the
    // stream over the file refuses what PeContainer::Load refuses.
    struct
    {
        const char *name;
        std::function< void( Bytes &, const PeBuilder & ) > change;
    } const cases[] = {
        { "one byte short", []( Bytes &f, const PeBuilder & ) { f.pop_back(); } },
        { "the headers only", []( Bytes &f, const PeBuilder &b ) { f.resize( b.HeaderSize() ); } },
        { "part of the section table", []( Bytes &f, const PeBuilder &b ) { f.resize( b.TableEnd() - 1 ); } },
        { "raw data not on the file alignment",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, SectionField( b, 1, 20 ), b.Pointer( 1 ) + 0x10 ); } },
        { "raw data past the end of the file",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, SectionField( b, 1, 20 ), static_cast< unsigned int >( f.size() ) - 0x200 ); } },
        { "a section without raw data pointing at the end of the file",
          []( Bytes &f, const PeBuilder &b ) {
              // With a raw size of 0 there is nothing to read from the file, yet the pointer is
              // still judged: one equal to the file's size is refused.
              Put32( f, SectionField( b, 2, 16 ), 0 );
              Put32( f, SectionField( b, 2, 20 ), static_cast< unsigned int >( f.size() ) );
          } },
        { "headers that end before the section table",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, SectionField( b, 0, 20 ), 0x200 ); } },
        { "headers running past the first section's address",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, SectionField( b, 0, 20 ), b.Address( 0 ) + 0x200 ); } },
    };
    for ( bool pePlus : { true, false } )
    {
        const Sample sample = MakeSample( pePlus );
        const Bytes built = sample.builder.Build();
        // Without this a sample that was faulty from the start would let every row below pass for
        // the wrong reason.
        ASSERT_EQ( PeStream::End, StreamResultFromFile( built ) );
        for ( const auto &c : cases )
        {
            // Each row starts from a new copy of the built file, so changes do not add up from row
            // to row.
            Bytes file = built;
            c.change( file, sample.builder );
            EXPECT_EQ( PeStream::Malformed, StreamResultFromFile( file ) ) << c.name << ( pePlus ? ", 64-bit" : ", 32-bit" );
            // The stream and the loader are held to the same verdict on the same bytes. A layout
            // rule changed in one of them has to be changed in the other, or the signature check
            // and the loading would disagree about which files are acceptable.
            EXPECT_THROW( DriverManagement::ImageSigning1::PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) ),
                          DriverManagement::ImageSigning1::InvalidImageException )
                << c.name;
        }
    }
}

TEST( PeStreamErrors, UninitialisedContextIsRefused )
{
    PeStream::Context context;
    // An all-zero context stands for one that never went through Initialize. Next has to answer
    // NotInitialised for it and not treat it as an empty image that has reached its end.
    memset( &context, 0, sizeof( context ) );
    const void *data = 0;
    unsigned int size = 0;
    EXPECT_EQ( PeStream::NotInitialised, PeStream::Next( context, data, size ) );

    const Sample sample = MakeSample( true );
    const Bytes image = ReferenceLoad( sample.builder, sample.builder.Build() );
    PeStream::Initialize( context, image.data(), static_cast< unsigned int >( image.size() ) );
    // One byte more than Initialize was given. Next has to notice that the context no longer
    // agrees with itself; taken at its word, the new size would let the stream read one byte past
    // the buffer.
    context.size += 1;
    EXPECT_EQ( PeStream::NotInitialised, PeStream::Next( context, data, size ) );
}

TEST( PeStreamChunks, ImageBytesInPlaceZerosFromOneBlockSitesOnTheirOwn )
{
    for ( bool pePlus : { true, false } )
    {
        const Sample sample = MakeSample( pePlus );
        const PeBuilder &b = sample.builder;
        const Bytes image = ReferenceLoad( b, b.Build() );
        // The size of an address, and so of a relocation site, in this form: 8 bytes for Dir64 and
        // 4 for HighLow.
        const unsigned int width = pePlus ? 8 : 4;
        const unsigned int rdata = b.Address( Sample::Rdata );
        // Only the sites in read-only data are hashed as chunks of their
        // own; those in the headers, in writable data and in an import
        // address table are passed over.
        const std::set< unsigned int > expectedSites = { rdata + 0x10, rdata + 0x10 + width, rdata + 0x100 };

        // The context is used directly, without a PeStream object, because the test needs the
        // addresses of its zeros and copy members to tell which of three sources a chunk came
        // from.
        PeStream::Context context;
        PeStream::Initialize( context, image.data(), static_cast< unsigned int >( image.size() ) );
        Bytes stream;
        std::set< unsigned int > sites;
        const void *data;
        unsigned int size;
        int result;
        while ( ( result = PeStream::Next( context, data, size ) ) == PeStream::Chunk )
        {
            // Chunks follow one another without gaps or overlaps from the start of the image, so
            // the number of bytes gathered so far is also the image offset of the present chunk.
            // After chunks of 512 and 8 bytes the next one belongs to offset 520.
            const unsigned int at = static_cast< unsigned int >( stream.size() );
            const unsigned char *bytes = static_cast< const unsigned char * >( data );
            ASSERT_GT( size, 0u );
            if ( bytes == context.zeros )
            {
                EXPECT_LE( size, 512u );
            }
            else if ( bytes == context.copy )
            {
                // A site chunk holds exactly one address, never joined with the bytes around it,
                // and in this image the copy equals the bytes at the site.
                EXPECT_EQ( width, size );
                EXPECT_EQ( 0, memcmp( bytes, &image[ at ], size ) );
                sites.insert( at );
            }
            else
            {
                // The pointers are compared and not the contents: equal bytes at another address
                // would mean that image data had been copied.
                EXPECT_EQ( &image[ at ], bytes ) << "image bytes not in place at " << at;
            }
            // The bytes are taken over before the next call, since all sites are handed out
            // through the one copy member of the context.
            stream.insert( stream.end(), bytes, bytes + size );
        }
        EXPECT_EQ( PeStream::End, result );
        // End is lasting: a further call answers it again and does not start over.
        EXPECT_EQ( PeStream::End, PeStream::Next( context, data, size ) );
        EXPECT_EQ( expectedSites, sites ) << pePlus;
        // The zero block is part of the writable context, so it is checked after the whole stream
        // has run: had a site or anything else been written there, later zero chunks would have
        // carried it into the digest.
        for ( unsigned char zero : context.zeros )
            ASSERT_EQ( 0, zero );
        EXPECT_TRUE( stream == ReferenceStream( b, image, sample.addressTables ) ) << pePlus;
    }
}

// The import address tables of a loaded image, found here on their own.
std::vector< std::pair< unsigned int, unsigned int > > AddressTables( const Bytes &image )
{
    std::vector< std::pair< unsigned int, unsigned int > > tables;
    // Offset 60 of the DOS header holds the offset of the NT headers. The magic follows 24 bytes
    // further on, after the 4-byte signature and the 20-byte file header, and 0x20B marks the
    // 64-bit form.
    const unsigned int e = Get32( image, 60 );
    const bool pePlus = Get16( image, e + 24 ) == 0x20B;
    const unsigned int width = pePlus ? 8 : 4;
    // The final 8 steps over directory 0 to the import directory.
    const unsigned int directory = e + 24 + ( pePlus ? 112 : 96 ) + 8;
    if ( !Get32( image, directory + 4 ) )
        return tables;
    // Descriptors are 20 bytes apart, and the list ends at one whose first field is zero. Nothing
    // here checks bounds, so the image must have its terminators in place.
    for ( unsigned int at = Get32( image, directory ); Get32( image, at ); at += 20 )
    {
        // The table's address is at offset 16 of the descriptor. When it is zero the first field,
        // the lookup table, is used in its place.
        const unsigned int start = Get32( image, at + 16 ) ? Get32( image, at + 16 ) : Get32( image, at );
        unsigned int end = start;
        // An entry counts as zero only if both halves are. In the 64-bit form width - 4 reaches
        // the upper half; in the 32-bit form it is 0 and the same word is read twice.
        while ( Get32( image, end ) || Get32( image, end + width - 4 ) )
            end += width;
        // The range takes in the zero entry that ends the table. Two 8-byte entries at 0x2100 give
        // 0x2100 to 0x2118, and a table that starts on a zero entry still covers that one entry.
        tables.push_back( { start, end + width } );
    }
    return tables;
}

// The descriptor of index i in a built file.
size_t Descriptor( const Bytes &file, const PeBuilder &b, unsigned int i )
{
    // The directory entry holds an address in the image, which FileOffset turns into a place in
    // the file, as the rows below edit the file before it is loaded.
    return FileOffset( file, b.directoryEntries[ 1 ].first + 20 * i );
}

struct FormCase
{
    const char *name;
    std::function< void( Sample & ) > build;
    // Runs on the built file, when addresses and raw-data pointers are settled. It can therefore
    // produce layouts, such as shared raw data or redirected tables, that are made by editing
    // header fields.
    std::function< void( Bytes &, const Sample & ) > file;
};

TEST( PeStreamChunks, FromTheFileTheStreamIsThatOfTheLoadedImage )
{
    const FormCase cases[] = {
        { "as built", []( Sample & ) {}, []( Bytes &, const Sample & ) {} },
        { "sections without raw data, with less than their virtual size, and one of 8 MiB",
          []( Sample &s ) {
              PeBuilder &b = s.builder;
              b.AddSection( ".bss", Writable, 0x2345 );
              // A raw size of 0 leaves the whole section to be zeros, and 0x2345 bytes end off any
              // page boundary. ".tail" takes 0x200 bytes from the file and 0x1600 zeros after
              // them; ".long" takes 0x400 bytes of 0x5A and is zero for the rest of its 8 MiB.
              b.sections.back().rawSize = 0;
              b.sections.back().data.clear();
              b.AddSection( ".tail", ReadOnly, 0x1800 );
              b.sections.back().rawSize = 0x200;
              b.AddSection( ".long", ReadOnly, 0x800000 );
              b.sections.back().rawSize = 0x400;
              b.sections.back().data.assign( 0x400, 0x5A );
          },
          []( Bytes &, const Sample & ) {} },
        { "forty sections sharing one block of raw data, one the headers' and one the code's",
          []( Sample &s ) {
              // Every third section is writable, and the virtual sizes go round 0x1000, 0xF00,
              // 0xE00 and 0xD00, so the same raw data is streamed under different lengths and
              // attributes.
              for ( unsigned int i = 0; i < 42; ++i )
                  s.builder.AddSection( ".dup", i % 3 ? ReadOnly : Writable, 0x1000 - 0x100 * ( i % 4 ) );
          },
          []( Bytes &f, const Sample &s ) {
              const PeBuilder &b = s.builder;
              const unsigned int first = Sample::Reloc + 1;
              // All the later sections are pointed at the first one's raw data, and then two of
              // them are moved elsewhere, which leaves 40 of the 42 on the shared block. The order
              // matters, as this loop would overwrite the two special pointers.
              for ( unsigned int i = first + 1; i < b.sections.size(); ++i )
                  Put32( f, SectionField( b, i, 20 ), b.Pointer( first ) );
              // With a raw-data pointer of 0 the section's contents are the start of the file,
              // that is, its headers.
              Put32( f, SectionField( b, first + 1, 20 ), 0 );
              Put32( f, SectionField( b, first + 2, 20 ), b.Pointer( Sample::Text ) );
              // Nothing refers to the raw data behind the shared block any more, so the file is
              // cut at its end. This must follow the new pointers; before them, the later sections
              // would lie outside the file.
              f.resize( b.Pointer( first ) + b.RawSize( first ) );
          } },
        { "600 descriptors whose tables lie in the reverse order, some sharing one",
          []( Sample &s ) {
              PeBuilder &b = s.builder;
              std::vector< Import > imports;
              for ( unsigned int i = 0; i < 600; ++i )
                  imports.push_back( { 1 + i % 3 } );
              s.addressTables = b.AddImports( Sample::Idata, 0, imports );
              // The import data has outgrown the section, so the virtual size follows it. That can
              // move the next section, which is why the relocation directory's address is then set
              // anew.
              b.sections[ Sample::Idata ].virtualSize = static_cast< unsigned int >( b.sections[ Sample::Idata ].data.size() );
              b.directoryEntries[ 5 ].first = b.Address( Sample::Reloc );
          },
          []( Bytes &f, const Sample &s ) {
              const unsigned int count = static_cast< unsigned int >( s.addressTables.size() );
              for ( unsigned int i = 0; i < count; ++i )
              {
                  // Descriptor i takes the table built for descriptor count - 1 - i, so walking
                  // the descriptors meets the tables from the highest address down, and the stream
                  // cannot rely on finding them in ascending order.
                  unsigned int table = s.addressTables[ count - 1 - i ].first;
                  // Every seventh one starts in the middle of another's table,
                  // every eleventh has only its lookup table.
                  if ( i % 7 == 3 )
                      table = s.addressTables[ i / 2 ].first + ( s.builder.pePlus ? 8 : 4 );
                  // A 0 in this field makes the lookup table serve as the address table. It wins
                  // over the other choice when both apply, as for i = 38.
                  Put32( f, Descriptor( f, s.builder, i ) + 16, i % 11 == 5 ? 0 : table );
              }
          } },
        { "tables at the edges: in the headers, in the header padding within and past the file's headers, "
          "across a section's virtual size, in a zero tail, at a section's start",
          []( Sample &s ) { s.addressTables = s.builder.AddImports( Sample::Idata, 0, std::vector< Import >( 7, { 1 } ) ); },
          []( Bytes &f, const Sample &s ) {
              const PeBuilder &b = s.builder;
              const unsigned int width = b.pePlus ? 8 : 4;
              const unsigned int rdata = b.Address( Sample::Rdata );
              const unsigned int rdataEnd = rdata + b.sections[ Sample::Rdata ].virtualSize;
              // One start for each of the seven imports. Where a start falls among zeros, as in a
              // zero tail, the table is only its zero entry, and the range is one entry wide. The
              // start at rdataEnd - 2 * width lies in the data part, and its table can run on from
              // there into the zeros behind it.
              const unsigned int starts[] = { 0x20, b.TableEnd() + 0x10, b.Address( 0 ) - 0x100, rdataEnd - 2 * width,
                                              rdataEnd + 0x40, rdata + 0x800, b.Address( Sample::Text ) };
              for ( unsigned int i = 0; i < 7; ++i )
                  Put32( f, Descriptor( f, b, i ) + 16, starts[ i ] );
          } },
    };
    for ( bool pePlus : { true, false } )
        for ( const FormCase &c : cases )
        {
            Sample sample = MakeSample( pePlus );
            c.build( sample );
            Bytes file = sample.builder.Build();
            c.file( file, sample );
            const std::string name = std::string( c.name ) + ( pePlus ? ", 64-bit" : ", 32-bit" );
            // The image comes from the real loader here and not from ReferenceLoad, since the
            // claim is that the stream over a file equals the stream over what that loader makes
            // of it.
            const LBuffer loaded =
                DriverManagement::ImageSigning1::PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
            const Bytes image( loaded.Data(), loaded.Data() + loaded.Size() );
            ASSERT_EQ( PeStream::End, StreamResult( image ) ) << name;
            EXPECT_EQ( PeStream::End, StreamResultFromFile( file ) ) << name;
            const Bytes stream = StreamBytesFromFile( file );
            EXPECT_TRUE( stream == StreamBytes( image ) ) << name;
            // Agreement between the two streams alone would not show a mistake common to both, so
            // the result is also held against the reference. The tables are read back from the
            // image because the file change may have redirected the descriptors.
            EXPECT_TRUE( stream == ReferenceStream( sample.builder, image, AddressTables( image ) ) ) << name;
        }
    // Sections sharing raw data full of import descriptors, which the file
    // holds once and the image many times.
    for ( bool pePlus : { true, false } )
    {
        const SharedSections shared = MakeSharedSections( pePlus );
        const LBuffer loaded = DriverManagement::ImageSigning1::PeContainer::Load(
            shared.file.data(), static_cast< unsigned int >( shared.file.size() ) );
        const Bytes image( loaded.Data(), loaded.Data() + loaded.Size() );
        const auto tables = AddressTables( image );
        // Guards the sample itself: with only a few tables the comparisons below could pass
        // without putting the stream to the test of a very large number of them.
        ASSERT_GT( tables.size(), 280000u );
        const Bytes stream = StreamBytesFromFile( shared.file );
        EXPECT_TRUE( stream == StreamBytes( image ) ) << pePlus;
        EXPECT_TRUE( stream == ReferenceStream( shared.builder, image, tables ) ) << pePlus;
    }
}

TEST( PeStreamChunks, OverlappingAndUnorderedAddressTablesAreZeroedOnce )
{
    Sample sample = MakeSample( true );
    PeBuilder &b = sample.builder;
    // Three descriptors: the third's table lies before the others, and the
    // second's shares the first's.
    sample.addressTables = b.AddImports( Sample::Idata, 0, { { 4 }, { 2 }, { 1 } } );
    const Bytes file = b.Build();
    Bytes image = ReferenceLoad( b, file );
    const unsigned int descriptors = b.directoryEntries[ 1 ].first;
    // Offset 20 is the second descriptor and 16 its address-table field. It now starts at the
    // second 8-byte entry of the first table, and the expected range below ends where the first
    // one does, as both run to the same zero entry.
    Put32( image, descriptors + 20 + 16, sample.addressTables[ 0 ].first + 8 );
    sample.addressTables[ 1 ] = { sample.addressTables[ 0 ].first + 8, sample.addressTables[ 0 ].second };
    const unsigned int rdata = b.Address( Sample::Rdata );
    Put32( image, descriptors + 40 + 16, rdata + 0x200 );
    // One nonzero entry and the zero that ends it make a table of 16 bytes, 0x200 to 0x210, in a
    // section that is otherwise hashed as it stands.
    Put64( image, rdata + 0x200, 0x1234 );
    Put64( image, rdata + 0x208, 0 );
    sample.addressTables[ 2 ] = { rdata + 0x200, rdata + 0x210 };
    EXPECT_TRUE( StreamBytes( image ) == ReferenceStream( b, image, sample.addressTables ) );
}

// Counts the allocations of the program while it is installed.
class CountingManager : public MemoryManager
{
public:
    // The inner manager is borrowed: it does the real work, is not freed here and has to outlive
    // this object.
    explicit CountingManager( MemoryManager *inner ) : m_inner( inner ) {}
    void *Allocate( unsigned int size ) override
    {
        ++m_count;
        return m_inner->Allocate( size );
    }
    void *Reallocate( void *block, unsigned int size ) override
    {
        // Counted like a fresh allocation, so a buffer that grows while hashing does not go
        // unnoticed.
        ++m_count;
        return m_inner->Reallocate( block, size );
    }
    // Not counted, but passed to the same inner manager, so blocks that were allocated before the
    // counting began can still be freed while it is installed.
    void Free( void *block ) override { m_inner->Free( block ); }
    unsigned int m_count = 0;

private:
    MemoryManager *m_inner;
};

TEST( PeStreamChunks, HashingAllocatesNothing )
{
    const Bytes file = ReadBytes( TestImagePath( L"signed64.dll" ) );
    const LBuffer image = DriverManagement::ImageSigning1::PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
    const LBuffer signature = DriverManagement::ImageSigning1::PeSignatureRawReader::Read( file.data(), file.size() );
    // The image, the signature, the validator and the stream are all set up before the counting
    // manager goes in. Whatever they allocate is outside the claim, which is about the hashing
    // loop and the final check.
    LCommon::Crypto::DigiSignValidator2 validator( DriverManagement::ImageSigning1::SigningKey::Exponent,
                                                   DriverManagement::ImageSigning1::SigningKey::Modulus, signature );
    PeStream stream( image.Data(), image.Size() );

    CountingManager counting( GetMemoryManager() );
    // From here until the previous manager is back there are no test assertions, so they cannot
    // add to the count, and no early return from one can leave a pointer to the local manager
    // installed.
    MemoryManager *previous = SetMemoryManager( &counting );
    const void *data;
    unsigned int size;
    unsigned int chunks = 0;
    while ( stream.Get( data, size ) )
    {
        validator.Update( data, size );
        ++chunks;
    }
    // Still inside the counted stretch, so the check of the signature must do without allocations
    // too.
    const unsigned int valid = validator.IsValid();
    SetMemoryManager( previous );

    // The valid signature shows that the loop fed the validator the right bytes, and the number of
    // chunks that it did real work; a count of zero would mean little for a stream that ended at
    // once.
    EXPECT_EQ( 1u, valid );
    EXPECT_GT( chunks, 10u );
    EXPECT_EQ( 0u, counting.m_count );
}

} // namespace
