// Reading the signature out of crafted files: the first qualifying
// ".cvsign1" section, SignatureNotFoundException when none qualifies, and
// InvalidImageException for malformed headers or a section outside the file.
#include "ImageSigningSupport.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeSignatureRawReader.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ImageSigningTest;
using DriverManagement::ImageSigning1::InvalidImageException;
using DriverManagement::ImageSigning1::PeSignatureRawReader;
using DriverManagement::ImageSigning1::SignatureNotFoundException;

namespace {

// Section headers are 40 bytes each, so the offset is the table's start, plus 40 for each earlier
// section, plus the field's offset inside the header. The tests below use field 16, the raw size,
// and field 20, the raw-data pointer: field 20 of section 2 lies at SectionTable() + 100.
unsigned int Field( const PeBuilder &b, unsigned int section, unsigned int field )
{
    return b.SectionTable() + 40 * section + field;
}

TEST( PeSignatureRawReaderRead, AnswersTheFirst128BytesOfTheSection )
{
    for ( bool pePlus : { true, false } )
    {
        const Sample sample = MakeSample( pePlus );
        const Bytes file = sample.builder.Build();
        const LBuffer signature = PeSignatureRawReader::Read( file.data(), file.size() );
        ASSERT_EQ( 128u, signature.Size() );
        // The expected bytes are taken at the section's raw-data pointer, since the reader works
        // on the file as stored and not on a loaded image.
        EXPECT_EQ( 0, memcmp( signature.Data(), &file[ sample.builder.Pointer( Sample::Signature ) ], 128 ) );
    }
}

TEST( PeSignatureRawReaderRead, PassesOverSectionsThatDoNotQualify )
{
    Sample sample = MakeSample( true );
    PeBuilder &b = sample.builder;
    // A discardable ".cvsign1" first, then the one that counts.
    b.sections[ Sample::Discard ].name = ".cvsign1";
    b.sections[ Sample::Text ].name = ".cvsign1";
    // 127 is one byte short of the 128 that a signature takes, so this section has the right name
    // and must still be passed over.
    b.sections[ Sample::Text ].virtualSize = 127;
    const Bytes file = b.Build();
    const LBuffer signature = PeSignatureRawReader::Read( file.data(), file.size() );
    EXPECT_EQ( 0, memcmp( signature.Data(), &file[ b.Pointer( Sample::Signature ) ], 128 ) );
}

TEST( PeSignatureRawReaderRead, NoQualifyingSectionIsSignatureNotFound )
{
    struct Case
    {
        const char *name;
        std::function< void( PeBuilder & ) > change;
    };
    // Each row spoils one condition of the signature section and leaves the rest of the sample as
    // it was, so the exception can be put down to that condition alone.
    const Case cases[] = {
        { "no .cvsign1 section", []( PeBuilder &b ) { b.sections[ Sample::Signature ].name = ".cvsign2"; } },
        { "name in capitals", []( PeBuilder &b ) { b.sections[ Sample::Signature ].name = ".CVSIGN1"; } },
        { "name cut at seven characters", []( PeBuilder &b ) { b.sections[ Sample::Signature ].name = ".cvsign"; } },
        { "discardable", []( PeBuilder &b ) { b.sections[ Sample::Signature ].characteristics = Discardable; } },
        { "virtual size 127", []( PeBuilder &b ) { b.sections[ Sample::Signature ].virtualSize = 127; } },
        { "no raw data", []( PeBuilder &b ) {
             // The size and the data go together, so that the header and the bytes handed to the
             // builder agree that there is nothing to read.
             b.sections[ Sample::Signature ].rawSize = 0;
             b.sections[ Sample::Signature ].data.clear();
         } },
    };
    for ( const Case &c : cases )
    {
        Sample sample = MakeSample( true );
        c.change( sample.builder );
        const Bytes file = sample.builder.Build();
        EXPECT_THROW( PeSignatureRawReader::Read( file.data(), file.size() ), SignatureNotFoundException ) << c.name;
    }
}

TEST( PeSignatureRawReaderRead, MalformedFilesAreInvalidImages )
{
    struct Case
    {
        const char *name;
        std::function< void( Bytes &, const PeBuilder & ) > change;
    };
    // The cuts fall one byte short of a structure: 63 of the 64 bytes of the DOS header, 23 of the
    // 24 bytes of PE signature and file header. In the last row raw size and pointer add up to
    // exactly 2^32: a pointer of 0x400 would get the size 0xFFFFFC00, and a 32-bit sum of the two
    // is 0, which looks as if it lay inside the file.
    const Case cases[] = {
        { "shorter than a DOS header", []( Bytes &f, const PeBuilder & ) { f.resize( 63 ); } },
        { "no MZ", []( Bytes &f, const PeBuilder & ) { f[ 0 ] = 0; } },
        { "NT-header offset beyond the file", []( Bytes &f, const PeBuilder & ) { Put32( f, 60, 0x7FFFFFFF ); } },
        { "no PE signature", []( Bytes &f, const PeBuilder &b ) { f[ b.ntHeader ] = 'Q'; } },
        { "file header cut short", []( Bytes &f, const PeBuilder &b ) { f.resize( b.ntHeader + 23 ); } },
        { "no optional header", []( Bytes &f, const PeBuilder &b ) { Put16( f, b.ntHeader + 20, 0 ); } },
        { "no sections", []( Bytes &f, const PeBuilder &b ) { Put16( f, b.ntHeader + 6, 0 ); } },
        { "section table past the file", []( Bytes &f, const PeBuilder &b ) { Put16( f, b.ntHeader + 6, 0xFFFF ); } },
        { "signature raw data beyond the file",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, Field( b, Sample::Signature, 20 ), static_cast< unsigned int >( f.size() ) ); } },
        { "signature raw data past the end of the file",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, Field( b, Sample::Signature, 16 ), static_cast< unsigned int >( f.size() ) ); } },
        { "signature raw data wrapping around",
          []( Bytes &f, const PeBuilder &b ) { Put32( f, Field( b, Sample::Signature, 16 ), 0u - b.Pointer( Sample::Signature ) ); } },
    };
    for ( const Case &c : cases )
    {
        const Sample sample = MakeSample( true );
        Bytes file = sample.builder.Build();
        c.change( file, sample.builder );
        // Handlers are tried in order, so SignatureNotFoundException is caught first and reported
        // by name, even if it could also be caught as an InvalidImageException. A malformed file
        // must not pass for one that merely lacks a signature.
        try
        {
            PeSignatureRawReader::Read( file.data(), file.size() );
            ADD_FAILURE() << c.name << ": read";
        }
        catch ( const SignatureNotFoundException & )
        {
            ADD_FAILURE() << c.name << ": SignatureNotFoundException";
        }
        catch ( const InvalidImageException & )
        {
        }
    }
}

TEST( PeSignatureRawReaderRead, FileAbove32BitsIsAnInvalidImage )
{
    const Bytes file = MakeSample( true ).builder.Build();
    // Only file.size() bytes stand behind the pointer, so the size has to be refused before
    // anything is read on the strength of it. Its low 32 bits equal the true size: a reader that
    // cut it to 32 bits would see a valid file and not throw.
    EXPECT_THROW( PeSignatureRawReader::Read( file.data(), 0x100000000ull + file.size() ), InvalidImageException );
}

} // namespace
