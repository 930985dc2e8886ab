// Seeded mutation fuzzing of the signature reader, the loader and the digest
// stream over the signed test images. Every mutated file must end in a
// verdict, an InvalidImageException or a SignatureNotFoundException; anything
// else (another exception, a crash) is a fault. The stream over each file
// must end as the stream over its loaded image does, with the same bytes.
//
// The run in the test suite is short. A longer one:
//   VX_FUZZ_ITERATIONS=1000000 VX_FUZZ_SEED=7 build/wine-run build/tests/drivermanagement_tests.exe --gtest_filter=PeImageFuzz.*
#include "ImageSigningSupport.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeSignatureRawReader.h"
#include "drivermanagement/imagesigning/PeSignatureValidator.h"
#include "drivermanagement/imagesigning/PeStream.h"
#include "system/crypto/Sha512.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <stdlib.h>

using namespace ImageSigningTest;
using namespace DriverManagement::ImageSigning1;

namespace {

unsigned long long Setting( const char *name, unsigned long long fallback )
{
    const char *text = getenv( name );
    return text && *text ? strtoull( text, 0, 10 ) : fallback;
}

// The loaded image is as long as the last section's virtual size says, up
// to 4 GiB, by design. Such files cost time and memory, not coverage (the
// loader's tests have the 32-bit bound), so the fuzzer draws again when a
// mutation declares a section above 16 MiB.
bool DeclaresHugeSection( const Bytes &f )
{
    if ( f.size() < 64 )
        return false;
    const unsigned long long e = Get32( f, 60 );
    if ( e + 24 > f.size() )
        return false;
    const unsigned long long table = e + 24 + Get16( f, static_cast< size_t >( e + 20 ) );
    const unsigned int count = Get16( f, static_cast< size_t >( e + 6 ) );
    for ( unsigned int i = 0; i < count && table + 40 * i + 40 <= f.size(); ++i )
        if ( Get32( f, static_cast< size_t >( table + 40 * i + 8 ) ) > 16u * 1024 * 1024 )
            return true;
    return false;
}

void Mutate( Bytes &f, std::mt19937_64 &random )
{
    static const unsigned int interesting[] = { 0, 1, 2, 0x7F, 0x80, 0xFF, 0x200, 0x1000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu };
    const size_t headers = std::min< size_t >( f.size(), 0x400 );
    const unsigned int count = 1 + random() % 6;
    for ( unsigned int m = 0; m < count && !f.empty(); ++m )
    {
        switch ( random() % 10 )
        {
        case 0:
        case 1:
        case 2:
        case 3:
            f[ random() % headers ] = static_cast< unsigned char >( random() );
            break;
        case 4:
        case 5:
            f[ random() % f.size() ] ^= static_cast< unsigned char >( 1u << ( random() % 8 ) );
            break;
        case 6:
        case 7:
            if ( headers >= 4 )
            {
                const size_t at = ( random() % ( headers - 3 ) ) & ~size_t( 1 );
                unsigned int value = interesting[ random() % ( sizeof( interesting ) / sizeof( interesting[ 0 ] ) ) ];
                if ( random() % 3 == 0 )
                    value = static_cast< unsigned int >( f.size() - random() % 16 );
                Put32( f, at, value );
            }
            break;
        case 8:
            f[ f.size() / 2 + random() % ( f.size() - f.size() / 2 ) ] = static_cast< unsigned char >( random() );
            break;
        default:
            f.resize( random() % 2 ? random() % ( f.size() + 1 ) : f.size() + random() % 4096, 0 );
            break;
        }
    }
}

// What a stream over a context came to: its last result, how many bytes it
// handed out and their digest.
struct Outcome
{
    int result = 0;
    unsigned long long total = 0;
    unsigned char digest[ 64 ] = {};
};

Outcome RunToTheEnd( PeStream::Context &context )
{
    Outcome outcome;
    LCommon::Crypto::Sha512::State state;
    LCommon::Crypto::Sha512::Start( state );
    const void *data;
    unsigned int size;
    while ( ( outcome.result = PeStream::Next( context, data, size ) ) == PeStream::Chunk )
    {
        LCommon::Crypto::Sha512::Update( state, data, size );
        outcome.total += size;
    }
    LCommon::Crypto::Sha512::Finish( state, outcome.digest );
    return outcome;
}

TEST( PeImageFuzz, MutatedSignedImagesEndInAVerdictOrAnImageException )
{
    const unsigned long long iterations = Setting( "VX_FUZZ_ITERATIONS", 20000 );
    const unsigned long long seed = Setting( "VX_FUZZ_SEED", 20261218 );
    const Bytes originals[] = { ReadBytes( TestImagePath( L"signed64.dll" ) ), ReadBytes( TestImagePath( L"signed32.dll" ) ) };
    std::mt19937_64 random( seed );

    unsigned long long valid = 0, refused = 0, notFound = 0, invalid = 0, streamed = 0, streamInvalid = 0;
    for ( unsigned long long i = 0; i < iterations; ++i )
    {
        const Bytes &original = originals[ i % 2 ];
        Bytes f = original;
        Mutate( f, random );
        while ( DeclaresHugeSection( f ) )
        {
            f = original;
            Mutate( f, random );
        }
        try
        {
            const LBuffer signature = PeSignatureRawReader::Read( f.data(), f.size() );
            if ( PeSignatureValidator::Check( f.data(), f.size(), signature ) )
                ++valid;
            else
                ++refused;
        }
        catch ( const SignatureNotFoundException & )
        {
            ++notFound;
        }
        catch ( const InvalidImageException & )
        {
            ++invalid;
        }
        catch ( ... )
        {
            ADD_FAILURE() << "another exception at iteration " << i << " of seed " << seed;
            return;
        }

        // The loader and the stream on their own, whatever the signature.
        try
        {
            const LBuffer image = PeContainer::Load( f.data(), static_cast< unsigned int >( f.size() ) );
            PeStream stream( image.Data(), image.Size() );
            const void *data;
            unsigned int size;
            unsigned long long total = 0;
            while ( stream.Get( data, size ) )
            {
                ASSERT_TRUE( size > 0 && size <= image.Size() ) << "iteration " << i << " of seed " << seed;
                total += size;
            }
            ASSERT_EQ( image.Size(), total ) << "iteration " << i << " of seed " << seed;
            ++streamed;
        }
        catch ( const InvalidImageException & )
        {
            ++streamInvalid;
        }
        catch ( ... )
        {
            ADD_FAILURE() << "another exception from Load or the stream at iteration " << i << " of seed " << seed;
            return;
        }

        // The stream over the file against the one over the loaded image:
        // the same end, bytes and digest, and a file the loader refuses is
        // malformed.
        PeStream::Context fromFile;
        PeStream::Initialize( fromFile, f.data(), static_cast< unsigned int >( f.size() ), PeStream::FromFile );
        const Outcome file = RunToTheEnd( fromFile );
        try
        {
            const LBuffer image = PeContainer::Load( f.data(), static_cast< unsigned int >( f.size() ) );
            PeStream::Context loaded;
            PeStream::Initialize( loaded, image.Data(), image.Size() );
            const Outcome whole = RunToTheEnd( loaded );
            ASSERT_EQ( whole.result, file.result ) << "iteration " << i << " of seed " << seed;
            if ( whole.result == PeStream::End )
            {
                ASSERT_EQ( whole.total, file.total ) << "iteration " << i << " of seed " << seed;
                ASSERT_EQ( 0, memcmp( whole.digest, file.digest, sizeof( whole.digest ) ) ) << "iteration " << i << " of seed " << seed;
            }
        }
        catch ( const InvalidImageException & )
        {
            ASSERT_EQ( PeStream::Malformed, file.result ) << "iteration " << i << " of seed " << seed;
        }
    }
    printf( "fuzz: seed %llu, %llu images: %llu valid, %llu refused, %llu without signature, %llu invalid; "
            "%llu streamed whole, %llu invalid for the loader or stream\n",
            seed, iterations, valid, refused, notFound, invalid, streamed, streamInvalid );
    EXPECT_EQ( iterations, valid + refused + notFound + invalid );
    // The mutations reach all outcomes, not only the first check.
    EXPECT_GT( refused, 0u );
    EXPECT_GT( invalid, 0u );
    EXPECT_GT( streamed, 0u );
}

} // namespace
