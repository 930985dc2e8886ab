// The loader over crafted files: the loaded image as the rules lay it out,
// and every fault of Load as an InvalidImageException.
#include "ImageSigningSupport.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ImageSigningTest;
using DriverManagement::ImageSigning1::InvalidImageException;
using DriverManagement::ImageSigning1::PeContainer;

namespace {

// Copies the loaded image out of the LBuffer into a vector, so that a test can compare it with ==
// and keep it after the buffer is gone. The size is passed as 32 bits, which the small files built
// here fit.
Bytes Load( const Bytes &file )
{
    const LBuffer image = PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
    return Bytes( image.Data(), image.Data() + image.Size() );
}

// The file offset of a field in a section header. Each header takes 40 bytes; the fields used
// below are 8 for the virtual size, 12 for the virtual address, 16 for the raw size and 20 for the
// raw pointer. With the section table at 0x188, field 20 of section 2 is at 0x188 + 80 + 20 =
// 0x1EC.
unsigned int Field( const PeBuilder &b, unsigned int section, unsigned int field )
{
    return b.SectionTable() + 40 * section + field;
}

TEST( PeContainerLoad, LaysOutHeadersAndSectionsAsTheLoaderDoes )
{
    for ( bool pePlus : { true, false } )
    {
        Sample sample = MakeSample( pePlus );
        // A section without raw data, and one whose raw data is shorter than
        // its virtual size.
        sample.builder.AddSection( ".bss", Writable, 0x2345 );
        // A rawSize of 0 makes the builder fall back to the rounded length of data, so data has to
        // be emptied as well to get a section without raw bytes.
        sample.builder.sections.back().rawSize = 0;
        sample.builder.sections.back().data.clear();
        // The section before takes 0x2345 rounded up to 0x3000 bytes of addresses but nothing in
        // the file, so this one also shows that addresses and raw pointers advance independently.
        sample.builder.AddSection( ".tail", ReadOnly, 0x1800 );
        sample.builder.sections.back().rawSize = 0x200;
        const Bytes file = sample.builder.Build();
        const Bytes image = Load( file );
        EXPECT_EQ( sample.builder.ImageLength(), image.size() );
        EXPECT_TRUE( image == ReferenceLoad( sample.builder, file ) ) << pePlus;
    }
}

TEST( PeContainerLoad, HeadersEndAtTheFirstSectionWithRawData )
{
    Sample sample = MakeSample( true );
    sample.builder.sections[ 0 ].rawSize = 0;
    sample.builder.sections[ 0 ].data.clear();
    const Bytes file = sample.builder.Build();
    const Bytes image = Load( file );
    // The first section has no raw data: the headers run to the second's.
    const unsigned int headers = sample.builder.Pointer( 1 );
    // The comparison below holds only for bytes before the first section's address, because from
    // there on the image contains section memory instead of header bytes.
    ASSERT_LT( headers, sample.builder.Address( 0 ) );
    EXPECT_EQ( 0, memcmp( image.data(), file.data(), headers ) );
}

TEST( PeContainerLoad, EachFaultIsAnInvalidImage )
{
    typedef std::function< void( Bytes &, PeBuilder & ) > Change;
    // A case can act at two points: build changes the builder before the file is made, so that the
    // whole layout follows the change, while file patches the finished bytes and leaves the
    // builder's offsets as they were.
    struct Case
    {
        const char *name;
        std::function< void( PeBuilder & ) > build;
        Change file;
    };
    const auto none = []( PeBuilder & ) {};
    // Some values are chosen to pass a check done in 32 bits. An NT-header offset of 0xFFFFFFF0
    // plus 24 wraps to 8. A directory count of 0x20000010 times 8 wraps to 128, the size of the 16
    // real entries. A raw size of 0 minus the raw pointer makes the end of the data wrap to 0. The
    // directory count is patched at offset 108 of the optional header, which is its place in the
    // 64-bit layout only.
    const Case cases[] = {
        { "shorter than a DOS header", none, []( Bytes &f, PeBuilder & ) { f.resize( 63 ); } },
        { "no MZ", none, []( Bytes &f, PeBuilder & ) { f[ 0 ] = 'N'; } },
        { "NT-header offset beyond the file", none, []( Bytes &f, PeBuilder & ) { Put32( f, 60, static_cast< unsigned int >( f.size() ) + 4 ); } },
        { "NT-header offset near the 32-bit end", none, []( Bytes &f, PeBuilder & ) { Put32( f, 60, 0xFFFFFFF0 ); } },
        { "no room for the PE signature", none, []( Bytes &f, PeBuilder & ) { Put32( f, 60, static_cast< unsigned int >( f.size() ) - 2 ); } },
        { "no PE signature", none, []( Bytes &f, PeBuilder &b ) { f[ b.ntHeader + 2 ] = 1; } },
        { "file header cut short", none, []( Bytes &f, PeBuilder &b ) { f.resize( b.ntHeader + 20 ); } },
        { "no sections", none, []( Bytes &f, PeBuilder &b ) { Put16( f, b.ntHeader + 6, 0 ); } },
        { "97 sections", none, []( Bytes &f, PeBuilder &b ) { Put16( f, b.ntHeader + 6, 97 ); } },
        { "section table past the file", none, []( Bytes &f, PeBuilder &b ) { f.resize( b.TableEnd() - 1 ); } },
        { "unknown magic", none, []( Bytes &f, PeBuilder &b ) { Put16( f, b.OptionalHeader(), 0x20C ); } },
        { "optional header below its fixed size", none, []( Bytes &f, PeBuilder &b ) { Put16( f, b.ntHeader + 20, 104 ); } },
        { "optional-header size not fixed part plus directories", none,
          []( Bytes &f, PeBuilder &b ) { Put32( f, b.OptionalHeader() + 108, 15 ); } },
        { "directory count that wraps", none, []( Bytes &f, PeBuilder &b ) { Put32( f, b.OptionalHeader() + 108, 0x20000000u + 16 ); } },
        { "section alignment 0x20000", []( PeBuilder &b ) { b.sectionAlignment = 0x20000; }, []( Bytes &, PeBuilder & ) {} },
        { "file alignment 256", []( PeBuilder &b ) { b.fileAlignment = 256; }, []( Bytes &, PeBuilder & ) {} },
        { "file alignment 0x3000", none, []( Bytes &f, PeBuilder &b ) { Put32( f, b.OptionalHeader() + 36, 0x3000 ); } },
        { "section alignment below file alignment", []( PeBuilder &b ) { b.fileAlignment = 0x2000; }, []( Bytes &, PeBuilder & ) {} },
        { "first raw data inside the section table", none, []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 0, 20 ), 0x200 ); } },
        { "raw pointer not aligned", none, []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 2, 20 ), b.Pointer( 2 ) + 0x10 ); } },
        { "raw size not aligned", none, []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 2, 16 ), 0x210 ); } },
        { "virtual address not aligned", none, []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 2, 12 ), b.Address( 2 ) + 0x200 ); } },
        { "raw pointer at the end of the file", none,
          []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 2, 20 ), static_cast< unsigned int >( f.size() ) ); } },
        { "raw data past the end of the file", none, []( Bytes &f, PeBuilder & ) { f.pop_back(); } },
        { "raw data wrapping around", none,
          []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 2, 16 ), 0 - b.Pointer( 2 ) ); } },
        { "rounded virtual size below the raw size", none, []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 1, 16 ), 0x1200 ); } },
        { "gap between sections", none, []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, 2, 12 ), b.Address( 2 ) + 0x1000 ); } },
        { "sections out of address order", none,
          []( Bytes &f, PeBuilder &b ) {
              // Both addresses come from the builder and not from the patched bytes, so the second
              // write is not affected by the first. Each address stays aligned and in use once;
              // only the order is wrong.
              Put32( f, Field( b, 1, 12 ), b.Address( 2 ) );
              Put32( f, Field( b, 2, 12 ), b.Address( 1 ) );
          } },
        { "image longer than 32 bits of address", none,
          []( Bytes &f, PeBuilder &b ) { Put32( f, Field( b, static_cast< unsigned int >( b.sections.size() ) - 1, 8 ), 0xFFFFF000u ); } },
    };
    for ( const Case &c : cases )
    {
        // Each case starts from a new sample, so no fault carries over into the next. It must be
        // the 64-bit one, since the cases patch optional-header fields at 64-bit offsets.
        Sample sample = MakeSample( true );
        c.build( sample.builder );
        Bytes file = sample.builder.Build();
        // The builder is handed over after its own change, so Pointer, Address and TableEnd
        // describe the file just built.
        c.file( file, sample.builder );
        // An exception of another type fails the case just as no exception does.
        EXPECT_THROW( Load( file ), InvalidImageException ) << c.name;
    }
}

TEST( PeContainerLoad, HelpersAnswerTheHeaders )
{
    for ( bool pePlus : { true, false } )
    {
        const Sample sample = MakeSample( pePlus );
        const Bytes file = sample.builder.Build();
        const unsigned int size = static_cast< unsigned int >( file.size() );
        EXPECT_EQ( pePlus, PeContainer::IsPePlus( file.data(), size ) );
        // The addresses themselves are compared: the helpers have to point into the caller's
        // bytes, not at a copy. The file header follows the 4-byte PE signature.
        EXPECT_EQ( file.data() + sample.builder.ntHeader + 4,
                   reinterpret_cast< const unsigned char * >( PeContainer::GetFileHeader( file.data(), size ) ) );
        EXPECT_EQ( file.data() + sample.builder.SectionTable(),
                   reinterpret_cast< const unsigned char * >( PeContainer::GetSectionHeaders( file.data(), size ) ) );
        // The two helpers return different pointer types; the casts give the conditional one
        // common type. Only the helper that matches the image's format is called.
        const void *optional = pePlus ? static_cast< const void * >( PeContainer::GetOptionalHeader64( file.data(), size ) )
                                      : static_cast< const void * >( PeContainer::GetOptionalHeader32( file.data(), size ) );
        EXPECT_EQ( file.data() + sample.builder.OptionalHeader(), optional );
    }
    // A null pointer must be refused even when the size that comes with it is not 0.
    EXPECT_THROW( PeContainer::GetFileHeader( 0, 100 ), InvalidImageException );
}

} // namespace
