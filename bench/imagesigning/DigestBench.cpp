// Hashes a large loaded image (64 MiB by default) through the digest stream
// with the program's SHA-512, and the same number of bytes with the
// platform's SHA-512 (bcrypt.dll), and prints both throughputs and their
// ratio. Usage: imagesigning_bench.exe [MiB] [runs]
#include "bench/Clock.h"
#include "PeBuilder.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeStream.h"
#include "foundation/Platform.h"
#include "system/Library.h"
#include "system/crypto/Sha512.h"

#include <bcrypt.h>
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>

using namespace ImageSigningTest;
using namespace DriverManagement::ImageSigning1;
using LCommon::Crypto::Sha512;
using Bench::Seconds;

namespace {

// Code, read-only data with a 64-bit relocation site every 64 bytes,
// writable data, imports and relocations, as a linker lays out a driver.
Bytes MakeImage( unsigned int mebibytes, unsigned int &sites )
{
    const unsigned int mib = 1024 * 1024;
    PeBuilder b;
    // The three large parts add up to the size asked for: 64 MiB gives 40 MiB of code, 16 of
    // read-only data and 8 of writable data. The product with 5 is formed before the division and
    // fits 32 bits up to 819 MiB.
    b.AddSection( ".text", Code, mebibytes * mib * 5 / 8 );
    const unsigned int rdata = b.AddSection( ".rdata", ReadOnly, mebibytes * mib / 4 );
    b.AddSection( ".data", Writable, mebibytes * mib / 8 );
    const unsigned int idata = b.AddSection( ".idata", ReadOnly, 0x1000 );
    // Room for one block per 4096-byte page: an 8-byte header and 64 two-byte entries, 136 bytes.
    // The 4096 read-only pages of a 64 MiB image take 557056 bytes.
    const unsigned int reloc = b.AddSection( ".reloc", ReadOnly, mebibytes * mib / 4 / 64 * 2 + mebibytes * mib / 4 / 4096 * 8 );
    b.AddImports( idata, 0, { { 40 }, { 12 }, { 3 } } );
    std::vector< std::pair< unsigned int, std::vector< unsigned int > > > blocks;
    sites = 0;
    for ( unsigned int page = 0; page < b.sections[ rdata ].virtualSize / 4096; ++page )
    {
        std::vector< unsigned int > entries;
        // An entry holds the type in its top four bits, 10 for a 64-bit address, and the offset
        // within the page in the lower twelve: offset 0x40 becomes 0xA040.
        for ( unsigned int offset = 0; offset < 4096; offset += 64 )
            entries.push_back( 0xA000 | offset );
        sites += static_cast< unsigned int >( entries.size() );
        blocks.push_back( { b.Address( rdata ) + 4096 * page, entries } );
    }
    b.AddRelocations( reloc, 0, blocks );
    return b.Build();
}

// The count of chunks starts at 0 on each call, so main prints that of the last run, not a sum.
// The timed span includes setting up the stream.
double HashStream( const LBuffer &image, unsigned int &chunks )
{
    const double start = Seconds();
    PeStream stream( image.Data(), image.Size() );
    Sha512::State state;
    Sha512::Start( state );
    const void *data;
    unsigned int size;
    chunks = 0;
    while ( stream.Get( data, size ) )
    {
        Sha512::Update( state, data, size );
        ++chunks;
    }
    unsigned char digest[ Sha512::DigestSize ];
    Sha512::Finish( state, digest );
    return Seconds() - start;
}

// The whole image goes into a single Update, so the gap to HashStream is the cost of fetching the
// bytes in chunks.
double HashPlain( const LBuffer &image )
{
    const double start = Seconds();
    Sha512::State state;
    Sha512::Start( state );
    Sha512::Update( state, image.Data(), image.Size() );
    unsigned char digest[ Sha512::DigestSize ];
    Sha512::Finish( state, digest );
    return Seconds() - start;
}

double HashPlatform( const LBuffer &image )
{
    BCRYPT_ALG_HANDLE algorithm = 0;
    BCRYPT_HASH_HANDLE hash = 0;
    unsigned char digest[ 64 ];
    if ( BCryptOpenAlgorithmProvider( &algorithm, BCRYPT_SHA512_ALGORITHM, 0, 0 ) != 0 )
    {
        fprintf( stderr, "no SHA-512 provider\n" );
        exit( 2 );
    }
    // Opening the provider stays outside the timed span; creating and finishing the hash lie
    // inside it, as Start and Finish do in the other two.
    const double start = Seconds();
    BCryptCreateHash( algorithm, &hash, 0, 0, 0, 0, 0 );
    BCryptHashData( hash, const_cast< unsigned char * >( image.Data() ), image.Size(), 0 );
    BCryptFinishHash( hash, digest, sizeof( digest ), 0 );
    const double seconds = Seconds() - start;
    // The hash is destroyed before the provider it was created from is closed.
    BCryptDestroyHash( hash );
    BCryptCloseAlgorithmProvider( algorithm, 0 );
    return seconds;
}

} // namespace

int main( int argc, char **argv )
{
    const unsigned int mebibytes = argc > 1 ? static_cast< unsigned int >( atoi( argv[ 1 ] ) ) : 64;
    const unsigned int runs = argc > 2 ? static_cast< unsigned int >( atoi( argv[ 2 ] ) ) : 5;
    LCommon::System::InitializeLibrary( /*useNativeVersion=*/true );
    {
        // This block destroys the file and the image before ShutdownLibrary is called.
        unsigned int sites = 0;
        const Bytes file = MakeImage( mebibytes, sites );
        const double loadStart = Seconds();
        const LBuffer image = PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
        const double load = Seconds() - loadStart;

        // Each time is the minimum over the runs, since other load on the machine can only
        // lengthen a run; 1e9 seconds gives way to the first measurement.
        double stream = 1e9, plain = 1e9, platform = 1e9;
        unsigned int chunks = 0;
        for ( unsigned int run = 0; run < runs; ++run )
        {
            stream = std::min( stream, HashStream( image, chunks ) );
            plain = std::min( plain, HashPlain( image ) );
            platform = std::min( platform, HashPlatform( image ) );
        }
        const double mb = image.Size() / 1e6;
        printf( "image: %.1f MB loaded in %.3f s, %u relocation sites, %u chunks\n", mb, load, sites, chunks );
        printf( "digest stream + SHA-512: %8.1f MB/s\n", mb / stream );
        printf( "SHA-512 alone:           %8.1f MB/s\n", mb / plain );
        printf( "bcrypt SHA-512:          %8.1f MB/s\n", mb / platform );
        // The size cancels out, so the ratio of throughputs is the inverse ratio of times: 0.10 s
        // for bcrypt and 0.20 s for the stream print 0.50.
        printf( "ratio stream / bcrypt:   %8.2f\n", platform / stream );
        printf( "ratio SHA-512 / bcrypt:  %8.2f\n", platform / plain );
    }
    LCommon::System::ShutdownLibrary();
    return 0;
}
