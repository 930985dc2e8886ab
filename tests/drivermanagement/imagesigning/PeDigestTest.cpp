// The digest of real images built and signed by the test build: signatures
// made by the independent signer (tests/signing) verify, wrong ones are
// refused, and the digest ignores exactly the fields the rules zero.
#include "ImageSigningSupport.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ImageSigningTest;

namespace {

// Offsets of one image, taken from the original and then used on its changed copies. They hold as
// long as a change moves nothing before it uses them; LongerDosStub, which does move the headers,
// reads its offsets from the file itself.
struct Headers
{
    unsigned int e;
    unsigned int optional;
    bool pePlus;
};

Headers HeadersOf( const Bytes &file )
{
    // The field at 60 of the DOS header holds the offset of the PE signature. The optional header
    // follows 4 bytes of signature and 20 of file header, and its first field is 0x20B for a
    // 64-bit image.
    const unsigned int e = Get32( file, 60 );
    return { e, e + 24, Get16( file, e + 24 ) == 0x20B };
}

// The section header of the named section.
size_t SectionHeader( const Bytes &file, const char *name )
{
    const unsigned int e = Get32( file, 60 );
    const unsigned int table = e + 24 + Get16( file, e + 20 );
    // The comparison stops at 8 characters because a name that fills its field, such as
    // ".cvsign1", has no terminating zero there.
    for ( unsigned int i = 0; i < Get16( file, e + 6 ); ++i )
        if ( strncmp( reinterpret_cast< const char * >( &file[ table + 40 * i ] ), name, 8 ) == 0 )
            return table + 40 * i;
    // This marks the test as failed but does not stop it: the caller goes on with offset 0.
    ADD_FAILURE() << "no section " << name;
    return 0;
}

// Adds offset to the section's raw pointer, field 20 of its header. The offset is not checked
// against the raw size, so callers must pass one that lies inside the section's raw data.
size_t SectionData( const Bytes &file, const char *name, unsigned int offset )
{
    return Get32( file, SectionHeader( file, name ) + 20 ) + offset;
}

// The file offset of the first import address table entry.
size_t FirstAddressTableEntry( const Bytes &file )
{
    const Headers h = HeadersOf( file );
    // The import directory is the second entry of 8 bytes each, hence + 8. It gives a memory
    // address, which FileOffset turns into a place in the file, as it does for the address table
    // named at offset 16 of the first descriptor.
    const unsigned int imports = Get32( file, h.optional + ( h.pePlus ? 112 : 96 ) + 8 );
    const size_t descriptor = FileOffset( file, imports );
    return FileOffset( file, Get32( file, descriptor + 16 ) );
}

// The file offset of the first relocation site in .rdata.
size_t FirstReadOnlySite( const Bytes &file )
{
    const Headers h = HeadersOf( file );
    // Relocations are directory entry 5: 5 * 8 = 40 for the address and 44 for the size.
    const unsigned int relocations = Get32( file, h.optional + ( h.pePlus ? 112 : 96 ) + 40 );
    const unsigned int size = Get32( file, h.optional + ( h.pePlus ? 112 : 96 ) + 44 );
    const unsigned int rdata = Get32( file, SectionHeader( file, ".rdata" ) + 12 );
    const size_t start = FileOffset( file, relocations );
    // A block starts with its page address and its length, which includes these 8 bytes; 16-bit
    // entries fill the rest. The loop moves on by that length, so it must not be 0.
    for ( size_t block = start; block < start + size; block += Get32( file, block + 4 ) )
        for ( size_t entry = block + 8; entry < block + Get32( file, block + 4 ); entry += 2 )
        {
            const unsigned int value = Get16( file, entry );
            // The top 4 bits are the type and the low 12 the offset in the page: 0x3010 in the
            // block of page 0x2000 is type 3 at address 0x2010. Type 0 is padding and no site.
            // Only sites in the first 0x1000 bytes of .rdata count.
            if ( ( value >> 12 ) && Get32( file, block ) + ( value & 0xFFF ) >= rdata &&
                 Get32( file, block ) + ( value & 0xFFF ) < rdata + 0x1000 )
                return FileOffset( file, Get32( file, block ) + ( value & 0xFFF ) );
        }
    ADD_FAILURE() << "no relocation site in .rdata";
    return 0;
}

// Moves the NT headers and the section table on by 8 bytes into the header
// padding: the file then differs only in the length of its DOS stub.
void LongerDosStub( Bytes &file )
{
    const unsigned int e = Get32( file, 60 );
    const unsigned int end = e + 24 + Get16( file, e + 20 ) + 40 * Get16( file, e + 6 );
    // The moved table must still end within the size of headers, or it would run over the first
    // section's raw data. A failure here returns from this function only and leaves the file
    // unchanged, which the caller's ASSERT_NE then reports.
    ASSERT_LE( end + 8, Get32( file, e + 24 + 60 ) );
    // Source and target overlap, so this has to be memmove. It comes before the memset, which
    // clears the 8 bytes that now belong to the stub.
    memmove( &file[ e + 8 ], &file[ e ], end - e );
    memset( &file[ e ], 0, 8 );
    Put32( file, 60, e + 8 );
}

const wchar_t *const SignedImages[] = { L"signed64.dll", L"signed32.dll", L"signed64-k63.dll" };

TEST( PeSignedImages, ImagesSignedWithTheTestKeyVerify )
{
    for ( const wchar_t *name : SignedImages )
        EXPECT_EQ( 1u, CheckBytes( ReadBytes( TestImagePath( name ) ) ) ) << name;
}

TEST( PeSignedImages, WrongSignaturesAreRefused )
{
    struct Case
    {
        const char *name;
        const wchar_t *image;
        std::function< void( Bytes & ) > change;
    };
    // The first three images are refused as they are and need no change. The others are good
    // images with one byte altered; XOR with a value other than 0 makes sure that the byte really
    // differs. The signature takes the first 128 bytes of its section, so 127 is its last.
    const Case cases[] = {
        { "signed with the other key", L"otherkey64.dll", []( Bytes & ) {} },
        { "representative with top byte 64", L"topbyte64.dll", []( Bytes & ) {} },
        { "representative with top byte 127, 32-bit", L"topbyte32.dll", []( Bytes & ) {} },
        { "first signature byte changed", L"signed64.dll", []( Bytes &f ) { f[ SectionData( f, ".cvsign1", 0 ) ] ^= 1; } },
        { "last signature byte changed", L"signed32.dll", []( Bytes &f ) { f[ SectionData( f, ".cvsign1", 127 ) ] ^= 0x80; } },
        { "a code byte changed", L"signed64.dll", []( Bytes &f ) { f[ SectionData( f, ".text", 3 ) ] ^= 0x20; } },
        { "a read-only data byte changed", L"signed32.dll", []( Bytes &f ) { f[ SectionData( f, ".rdata", 1 ) ] ^= 1; } },
    };
    for ( const Case &c : cases )
    {
        Bytes file = ReadBytes( TestImagePath( c.image ) );
        c.change( file );
        // The expected answer is 0, not an exception: these files are still well-formed images,
        // and only their signature does not match.
        EXPECT_EQ( 0u, CheckBytes( file ) ) << c.name;
    }
}

TEST( PeDigestInvariance, ZeroedFieldsDoNotChangeTheDigestAndOthersDo )
{
    struct Case
    {
        const char *name;
        bool changesDigest;
        std::function< void( Bytes &, const Headers & ) > change;
        // Restricts a case to the 64-bit image. As the last member with a default value it can be
        // left out of the other cases.
        bool only64 = false;
    };
    // Offsets point at single bytes inside a field: e + 9 is the second byte of the time stamp at
    // e + 8, and 26 or 30 is the third byte of the image base, which starts at 24 in a 64-bit and
    // 28 in a 32-bit header. Byte 140 of the signature section lies behind the 128 signature
    // bytes.
    const Case cases[] = {
        { "time stamp", false, []( Bytes &f, const Headers &h ) { f[ h.e + 9 ] ^= 0xFF; } },
        { "machine field", false, []( Bytes &f, const Headers &h ) { f[ h.e + 5 ] ^= 0x01; } },
        { "DOS stub byte", false, []( Bytes &f, const Headers & ) { f[ 0x50 ] ^= 0xFF; } },
        { "checksum", false, []( Bytes &f, const Headers &h ) { Put32( f, h.optional + 64, 0x12345678 ); } },
        { "image base", false, []( Bytes &f, const Headers &h ) { f[ h.optional + ( h.pePlus ? 26 : 30 ) ] ^= 0x10; } },
        { "linker version", false, []( Bytes &f, const Headers &h ) { f[ h.optional + 2 ] ^= 0x07; } },
        { "size of image", false, []( Bytes &f, const Headers &h ) { f[ h.optional + 57 ] ^= 0x01; } },
        { "import address table byte", false, []( Bytes &f, const Headers & ) { f[ FirstAddressTableEntry( f ) + 1 ] ^= 0x10; } },
        { "writable section byte", false, []( Bytes &f, const Headers & ) { f[ SectionData( f, ".data", 0 ) ] ^= 0xFF; } },
        { "discardable section byte", false, []( Bytes &f, const Headers & ) { f[ SectionData( f, ".xdisc", 5 ) ] ^= 0xFF; } },
        { "signature section byte", false, []( Bytes &f, const Headers & ) { f[ SectionData( f, ".cvsign1", 140 ) ] ^= 0xFF; } },
        { "byte beyond the virtual size of code", false,
          []( Bytes &f, const Headers & ) { f[ SectionData( f, ".text", Get32( f, SectionHeader( f, ".text" ) + 8 ) + 4 ) ] ^= 0xFF; } },
        { "entry point", true, []( Bytes &f, const Headers &h ) { f[ h.optional + 16 ] ^= 0x04; } },
        { "file alignment", true, []( Bytes &f, const Headers &h ) { Put32( f, h.optional + 36, 0x200 ); }, true },
        { "a data directory", true, []( Bytes &f, const Headers &h ) { Put32( f, h.optional + ( h.pePlus ? 112 : 96 ) + 8 * 6, 0x100 ); } },
        { "section header name", true, []( Bytes &f, const Headers & ) { f[ SectionHeader( f, ".text" ) + 4 ] ^= 0x01; } },
        { "section header characteristics", true, []( Bytes &f, const Headers & ) { f[ SectionHeader( f, ".rdata" ) + 36 ] ^= 0x40; } },
        { "read-only section byte", true, []( Bytes &f, const Headers & ) { f[ SectionData( f, ".rdata", 0x21 ) ] ^= 0x01; } },
        { "relocation site in read-only data", true, []( Bytes &f, const Headers & ) { f[ FirstReadOnlySite( f ) ] ^= 0x01; } },
        { "code byte", true, []( Bytes &f, const Headers & ) { f[ SectionData( f, ".text", 0 ) ] ^= 0x01; } },
        { "DOS stub length", true, []( Bytes &f, const Headers & ) { LongerDosStub( f ); } },
    };
    for ( const wchar_t *name : { L"signed64.dll", L"signed32.dll" } )
    {
        const Bytes original = ReadBytes( TestImagePath( name ) );
        const Headers headers = HeadersOf( original );
        const std::string digest = StreamDigest( original );
        for ( const Case &c : cases )
        {
            if ( c.only64 && !headers.pePlus )
                continue;
            Bytes file = original;
            c.change( file, headers );
            // A change that writes the value already there would let a case that expects an equal
            // digest pass without testing anything.
            ASSERT_NE( original, file ) << c.name;
            try
            {
                // Compares two yes-or-no answers, so one check serves both kinds of case: a digest
                // that differs where it should not, and one that stays equal where it should
                // differ.
                EXPECT_EQ( c.changesDigest, StreamDigest( file ) != digest ) << c.name << " in " << headers.pePlus;
            }
            catch ( const DriverManagement::ImageSigning1::InvalidImageException & )
            {
                // Caught here so that the failure names its case and the remaining cases still
                // run.
                ADD_FAILURE() << c.name << ": the changed image is invalid";
            }
        }
    }
}

} // namespace
