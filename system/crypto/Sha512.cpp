/*
 * Computes a SHA-512 digest piece by piece over a State that the caller owns. Start loads the
 * initial hash, Update may then run any number of times, and Finish pads the message, folds in the
 * last one or two blocks and writes the digest. Update and Finish both rely on Compress, which
 * folds whole 128-byte blocks into state.hash. Bytes that do not yet fill a block wait in
 * state.block, and between calls state.used stays below BlockSize, so Finish has room for its
 * first padding byte.
 */
#include "system/crypto/Sha512.h"

#include <string.h>

namespace LCommon {
namespace Crypto {

namespace {

typedef unsigned long long Word;

// One constant per round, used in order. Compress walks the table sixteen entries at a time up to
// 80, so a changed or misplaced entry still compiles but gives different digests.
const Word RoundConstants[ 80 ] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull };

const Word InitialHash[ 8 ] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull };

// n must lie between 1 and 63, because n = 0 would shift by 64, which is undefined for a 64-bit
// type. The callers here pass constants from 1 to 61.
inline Word Rotate( Word x, unsigned int n )
{
    return ( x >> n ) | ( x << ( 64 - n ) );
}

// Compilers turn this pattern into one byte-swapping load.
inline Word LoadBigEndian( const unsigned char *p )
{
    // Each byte is widened before its shift, as a plain unsigned char would promote to int and
    // could not be shifted by 56. Reading byte by byte also lets p have any alignment.
    return ( Word( p[ 0 ] ) << 56 ) | ( Word( p[ 1 ] ) << 48 ) | ( Word( p[ 2 ] ) << 40 ) | ( Word( p[ 3 ] ) << 32 ) |
           ( Word( p[ 4 ] ) << 24 ) | ( Word( p[ 5 ] ) << 16 ) | ( Word( p[ 6 ] ) << 8 ) | Word( p[ 7 ] );
}

inline void StoreBigEndian( unsigned char *p, Word x )
{
    // Fills from the last byte back, so the low byte of x lands in p[ 7 ]. The index is signed so
    // that the loop can end at -1.
    for ( int i = 7; i >= 0; --i, x >>= 8 )
        p[ i ] = static_cast< unsigned char >( x );
}

// One round. The eight working variables are not moved: each round names
// them in rotated order, so only d and h are written.
inline void Round( Word a, Word b, Word c, Word &d, Word e, Word f, Word g, Word &h, Word constantPlusWord )
{
    // The middle term picks bits by e: where e is 1, g ^ ( f ^ g ) gives f, and where e is 0 it
    // gives g. The old h is consumed here, before it is overwritten below.
    const Word t1 = h + ( Rotate( e, 14 ) ^ Rotate( e, 18 ) ^ Rotate( e, 41 ) ) + ( g ^ ( e & ( f ^ g ) ) ) + constantPlusWord;
    // The last term is the bitwise majority of a, b and c: bits 1, 0, 1 give 0 | ( 1 & 1 ) = 1.
    const Word t2 = ( Rotate( a, 28 ) ^ Rotate( a, 34 ) ^ Rotate( a, 39 ) ) + ( ( a & b ) | ( c & ( a | b ) ) );
    d += t1;
    h = t1 + t2;
}

// Schedule word t (t >= 16) in the 16-word window w, written in place.
inline Word Expand( Word *w, unsigned int i )
{
    // The window is circular, so w[ i ] still holds word t - 16, while offsets 1, 9 and 14 reach
    // words t - 15, t - 7 and t - 2. For t = 18, i is 2 and w2 is w[ 0 ], already replaced by word
    // 16, so calls must run in order from 0 to 15.
    const Word w15 = w[ ( i + 1 ) & 15 ];
    const Word w2 = w[ ( i + 14 ) & 15 ];
    w[ i ] += ( Rotate( w2, 19 ) ^ Rotate( w2, 61 ) ^ ( w2 >> 6 ) ) + w[ ( i + 9 ) & 15 ] +
              ( Rotate( w15, 1 ) ^ Rotate( w15, 8 ) ^ ( w15 >> 7 ) );
    return w[ i ];
}

} // namespace

void Sha512::Start( State &state )
{
    memcpy( state.hash, InitialHash, sizeof( state.hash ) );
    state.countLow = 0;
    state.countHigh = 0;
    // The block is left unset; a zero here means that none of its bytes count.
    state.used = 0;
}

// Reads count * BlockSize bytes from blocks, at any alignment. A count of zero leaves the hash
// alone.
void Sha512::Compress( unsigned long long hash[ 8 ], const unsigned char *blocks, unsigned int count )
{
    Word w[ 16 ];
    for ( ; count; --count, blocks += BlockSize )
    {
        Word a = hash[ 0 ], b = hash[ 1 ], c = hash[ 2 ], d = hash[ 3 ];
        Word e = hash[ 4 ], f = hash[ 5 ], g = hash[ 6 ], h = hash[ 7 ];
        for ( unsigned int i = 0; i < 16; ++i )
            w[ i ] = LoadBigEndian( blocks + 8 * i );

        const Word *k = RoundConstants;
        // After eight rounds the names are back in their first order, so the same eight-line
        // pattern repeats.
        Round( a, b, c, d, e, f, g, h, k[ 0 ] + w[ 0 ] );
        Round( h, a, b, c, d, e, f, g, k[ 1 ] + w[ 1 ] );
        Round( g, h, a, b, c, d, e, f, k[ 2 ] + w[ 2 ] );
        Round( f, g, h, a, b, c, d, e, k[ 3 ] + w[ 3 ] );
        Round( e, f, g, h, a, b, c, d, k[ 4 ] + w[ 4 ] );
        Round( d, e, f, g, h, a, b, c, k[ 5 ] + w[ 5 ] );
        Round( c, d, e, f, g, h, a, b, k[ 6 ] + w[ 6 ] );
        Round( b, c, d, e, f, g, h, a, k[ 7 ] + w[ 7 ] );
        Round( a, b, c, d, e, f, g, h, k[ 8 ] + w[ 8 ] );
        Round( h, a, b, c, d, e, f, g, k[ 9 ] + w[ 9 ] );
        Round( g, h, a, b, c, d, e, f, k[ 10 ] + w[ 10 ] );
        Round( f, g, h, a, b, c, d, e, k[ 11 ] + w[ 11 ] );
        Round( e, f, g, h, a, b, c, d, k[ 12 ] + w[ 12 ] );
        Round( d, e, f, g, h, a, b, c, k[ 13 ] + w[ 13 ] );
        Round( c, d, e, f, g, h, a, b, k[ 14 ] + w[ 14 ] );
        Round( b, c, d, e, f, g, h, a, k[ 15 ] + w[ 15 ] );
        // Four passes of sixteen rounds, with k at 16, 32, 48 and 64, complete the 80.
        for ( k += 16; k < RoundConstants + 80; k += 16 )
        {
            Round( a, b, c, d, e, f, g, h, k[ 0 ] + Expand( w, 0 ) );
            Round( h, a, b, c, d, e, f, g, k[ 1 ] + Expand( w, 1 ) );
            Round( g, h, a, b, c, d, e, f, k[ 2 ] + Expand( w, 2 ) );
            Round( f, g, h, a, b, c, d, e, k[ 3 ] + Expand( w, 3 ) );
            Round( e, f, g, h, a, b, c, d, k[ 4 ] + Expand( w, 4 ) );
            Round( d, e, f, g, h, a, b, c, k[ 5 ] + Expand( w, 5 ) );
            Round( c, d, e, f, g, h, a, b, k[ 6 ] + Expand( w, 6 ) );
            Round( b, c, d, e, f, g, h, a, k[ 7 ] + Expand( w, 7 ) );
            Round( a, b, c, d, e, f, g, h, k[ 8 ] + Expand( w, 8 ) );
            Round( h, a, b, c, d, e, f, g, k[ 9 ] + Expand( w, 9 ) );
            Round( g, h, a, b, c, d, e, f, k[ 10 ] + Expand( w, 10 ) );
            Round( f, g, h, a, b, c, d, e, k[ 11 ] + Expand( w, 11 ) );
            Round( e, f, g, h, a, b, c, d, k[ 12 ] + Expand( w, 12 ) );
            Round( d, e, f, g, h, a, b, c, k[ 13 ] + Expand( w, 13 ) );
            Round( c, d, e, f, g, h, a, b, k[ 14 ] + Expand( w, 14 ) );
            Round( b, c, d, e, f, g, h, a, k[ 15 ] + Expand( w, 15 ) );
        }

        // The block's result is added to the hash it started from, which is why the rounds work on
        // copies.
        hash[ 0 ] += a;
        hash[ 1 ] += b;
        hash[ 2 ] += c;
        hash[ 3 ] += d;
        hash[ 4 ] += e;
        hash[ 5 ] += f;
        hash[ 6 ] += g;
        hash[ 7 ] += h;
    }
}

void Sha512::Update( State &state, const void *data, unsigned int size )
{
    const unsigned char *bytes = static_cast< const unsigned char * >( data );
    // Unsigned addition wraps, so a sum below size means a carry: a low count of 2^64 - 1 plus 5
    // gives 4, and 4 < 5.
    state.countLow += size;
    if ( state.countLow < size )
        ++state.countHigh;

    // Buffered bytes come first in the message, so they must be completed and compressed before
    // any new block. With used = 100 and size = 50, 28 bytes complete the block and 22 go on.
    if ( state.used )
    {
        const unsigned int room = BlockSize - state.used;
        const unsigned int take = size < room ? size : room;
        memcpy( state.block + state.used, bytes, take );
        state.used += take;
        bytes += take;
        size -= take;
        // A block still short here means that all the input was taken, and compressing it now
        // would hash stale bytes.
        if ( state.used < BlockSize )
            return;
        Compress( state.hash, state.block, 1 );
        state.used = 0;
    }
    // Whole blocks straight from the caller's bytes.
    if ( size >= BlockSize )
    {
        Compress( state.hash, bytes, size / BlockSize );
        bytes += size / BlockSize * BlockSize;
        size %= BlockSize;
    }
    if ( size )
    {
        // The buffer is empty by now, either from the start or after the reset above, so the tail
        // goes to its beginning. From 300 bytes and an empty buffer, two blocks are hashed and 44
        // bytes are kept.
        memcpy( state.block, bytes, size );
        state.used = size;
    }
}

void Sha512::Finish( State &state, unsigned char digest[ DigestSize ] )
{
    // The length in bits, taken before the padding is counted.
    const Word bitsHigh = ( state.countHigh << 3 ) | ( state.countLow >> 61 );
    // The three bits shifted out at the top are the ones that bitsHigh takes in.
    const Word bitsLow = state.countLow << 3;

    state.block[ state.used++ ] = 0x80;
    // The length needs the last 16 bytes. With 111 bytes buffered the marker makes used 112 and
    // one block is enough; with 112 it becomes 113, so this block is closed with zeros and the
    // length goes into another.
    if ( state.used > BlockSize - 16 )
    {
        memset( state.block + state.used, 0, BlockSize - state.used );
        Compress( state.hash, state.block, 1 );
        state.used = 0;
    }
    memset( state.block + state.used, 0, BlockSize - 16 - state.used );
    StoreBigEndian( state.block + BlockSize - 16, bitsHigh );
    StoreBigEndian( state.block + BlockSize - 8, bitsLow );
    Compress( state.hash, state.block, 1 );

    for ( unsigned int i = 0; i < 8; ++i )
        StoreBigEndian( digest + 8 * i, state.hash[ i ] );
}

} // namespace Crypto
} // namespace LCommon
