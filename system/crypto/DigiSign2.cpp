/*
 * Raises a 1024-bit number to a power modulo another by repeated squaring and multiplying. The
 * byte form of PowerModulo converts to words and hands over to the word form, which sends its
 * products through MultiplyModulo to ReduceModulo, so intermediate values never outgrow 64 words.
 * Working storage is local, with no state kept between calls.
 */
#include "system/crypto/DigiSign2.h"

#include "foundation/Raise.h"

#include <string.h>

namespace LCommon {
namespace Crypto {

namespace {

typedef unsigned long long Wide;
const unsigned int Words = DigiSign2::NumberWords;

// Words of a number that are significant (0 for zero).
unsigned int Length( const unsigned int *number, unsigned int words )
{
    while ( words && number[ words - 1 ] == 0 )
        --words;
    return words;
}

// The word must not be zero, or the loop never ends; ReduceModulo passes the top significant word
// of the modulus.
unsigned int LeadingZeros( unsigned int word )
{
    unsigned int count = 0;
    for ( unsigned int bit = 0x80000000u; !( word & bit ); bit >>= 1 )
        ++count;
    return count;
}

// The product is built in its own buffer, so result may be a or b, as PowerModulo needs.
void MultiplyModulo( const unsigned int *a, const unsigned int *b, const unsigned int *modulus, unsigned int *result )
{
    unsigned int product[ 2 * Words ];
    memset( product, 0, sizeof( product ) );
    for ( unsigned int i = 0; i < Words; ++i )
    {
        Wide carry = 0;
        for ( unsigned int j = 0; j < Words; ++j )
        {
            // At most (2^32 - 1)^2 + 2 (2^32 - 1), below 2^64.
            const Wide t = Wide( a[ i ] ) * b[ j ] + product[ i + j ] + carry;
            product[ i + j ] = static_cast< unsigned int >( t );
            carry = t >> 32;
        }
        // Earlier rows reached only word i + Words - 1, so this word is set, not added to.
        product[ i + Words ] = static_cast< unsigned int >( carry );
    }
    DigiSign2::ReduceModulo( product, modulus, result );
}

} // namespace

void DigiSign2::ToWords( const unsigned char *bytes, unsigned int *words )
{
    // The casts keep a high byte from being shifted into the sign of an int. Bytes 1, 2, 0, 0 give
    // 513.
    for ( unsigned int i = 0; i < Words; ++i )
        words[ i ] = unsigned( bytes[ 4 * i ] ) | unsigned( bytes[ 4 * i + 1 ] ) << 8 | unsigned( bytes[ 4 * i + 2 ] ) << 16 |
                     unsigned( bytes[ 4 * i + 3 ] ) << 24;
}

void DigiSign2::ToBytes( const unsigned int *words, unsigned char *bytes )
{
    for ( unsigned int i = 0; i < Words; ++i )
        for ( unsigned int j = 0; j < 4; ++j )
            bytes[ 4 * i + j ] = static_cast< unsigned char >( words[ i ] >> ( 8 * j ) );
}

// Long division (Knuth's algorithm D) keeping only the remainder: both
// numbers are shifted left until the divisor's top word has its top bit set,
// each quotient word is estimated from the top two words of the running
// remainder and corrected, at most once more after the subtraction.
void DigiSign2::ReduceModulo( const unsigned int *dividend, const unsigned int *modulus, unsigned int *remainder )
{
    const unsigned int n = Length( modulus, Words );
    L_ASSERT_TEXT( n != 0, "modulus != 0" );
    const unsigned int m = Length( dividend, 2 * Words );
    // A shorter dividend is its own remainder. Past this point m >= n >= 1, so m - 1 and m - n
    // cannot wrap. remainder is cleared before the copy and so must not overlap dividend.
    if ( m < n )
    {
        memset( remainder, 0, Words * sizeof( unsigned int ) );
        memcpy( remainder, dividend, m * sizeof( unsigned int ) );
        return;
    }
    // The general path reads v[ n - 2 ], so a one-word modulus needs its own loop. rest stays
    // below the modulus, so the shift by 32 fits in 64 bits: words 5, 1 modulo 7 give 1, then 2.
    if ( n == 1 )
    {
        Wide rest = 0;
        for ( unsigned int i = m; i-- > 0; )
            rest = ( ( rest << 32 ) | dividend[ i ] ) % modulus[ 0 ];
        memset( remainder, 0, Words * sizeof( unsigned int ) );
        remainder[ 0 ] = static_cast< unsigned int >( rest );
        return;
    }

    // A top word of 0x00010000 gives 15. Zero is handled apart below, because shifting a 32-bit
    // word by 32 is undefined.
    const unsigned int shift = LeadingZeros( modulus[ n - 1 ] );
    unsigned int v[ Words ];
    unsigned int u[ 2 * Words + 1 ];
    for ( unsigned int i = n - 1; i > 0; --i )
        v[ i ] = shift ? ( modulus[ i ] << shift ) | ( modulus[ i - 1 ] >> ( 32 - shift ) ) : modulus[ i ];
    v[ 0 ] = modulus[ 0 ] << shift;
    u[ m ] = shift ? dividend[ m - 1 ] >> ( 32 - shift ) : 0;
    for ( unsigned int i = m - 1; i > 0; --i )
        u[ i ] = shift ? ( dividend[ i ] << shift ) | ( dividend[ i - 1 ] >> ( 32 - shift ) ) : dividend[ i ];
    u[ 0 ] = dividend[ 0 ] << shift;

    const Wide top = v[ n - 1 ];
    const Wide next = v[ n - 2 ];
    for ( unsigned int j = m - n + 1; j-- > 0; )
    {
        const Wide head = ( Wide( u[ j + n ] ) << 32 ) | u[ j + n - 1 ];
        Wide q = head / top;
        Wide r = head % top;
        // The range of q is tested first so that q * next cannot overflow. With top 0x80000000 and
        // head 0x8000000000000000, q starts at 2^32 and drops to 0xFFFFFFFF while r grows to top.
        // Once r passes 32 bits the second test can no longer hold.
        while ( q > 0xFFFFFFFFu || q * next > ( ( r << 32 ) | u[ j + n - 2 ] ) )
        {
            --q;
            r += top;
            if ( r > 0xFFFFFFFFu )
                break;
        }

        // u[j .. j+n] -= q * v
        Wide carry = 0;
        unsigned int borrow = 0;
        for ( unsigned int i = 0; i < n; ++i )
        {
            const Wide p = q * v[ i ] + carry;
            carry = p >> 32;
            // A negative difference wraps and sets bit 63, which becomes the borrow: 3 - 5 stores
            // 0xFFFFFFFE and borrows 1.
            const Wide d = Wide( u[ i + j ] ) - static_cast< unsigned int >( p ) - borrow;
            u[ i + j ] = static_cast< unsigned int >( d );
            borrow = static_cast< unsigned int >( d >> 63 );
        }
        const Wide d = Wide( u[ j + n ] ) - carry - borrow;
        u[ j + n ] = static_cast< unsigned int >( d );
        if ( d >> 63 )
        {
            // The estimate was one too large: add the divisor back once.
            Wide sum = 0;
            for ( unsigned int i = 0; i < n; ++i )
            {
                sum = Wide( u[ i + j ] ) + v[ i ] + ( sum >> 32 );
                u[ i + j ] = static_cast< unsigned int >( sum );
            }
            u[ j + n ] += static_cast< unsigned int >( sum >> 32 );
        }
    }

    memset( remainder, 0, Words * sizeof( unsigned int ) );
    // Undoes the scaling. The running remainder is now below v, so u[ n ] is 0 and adds no stray
    // bits to the top word.
    for ( unsigned int i = 0; i < n; ++i )
        remainder[ i ] = shift ? ( u[ i ] >> shift ) | ( u[ i + 1 ] << ( 32 - shift ) ) : u[ i ];
}

void DigiSign2::PowerModulo( const unsigned int *base, const unsigned int *exponent, const unsigned int *modulus,
                             unsigned int *result )
{
    unsigned int square[ Words ];
    unsigned int power[ Words ];
    unsigned int rest[ Words ];
    memcpy( square, base, sizeof( square ) );
    memcpy( rest, exponent, sizeof( rest ) );

    // 1 modulo the modulus (0 when the modulus is 1).
    unsigned int one[ 2 * Words ];
    memset( one, 0, sizeof( one ) );
    one[ 0 ] = 1;
    ReduceModulo( one, modulus, power );

    // Exponent 5, binary 101: power takes base, skips base^2, then takes base^4, giving base^5. A
    // zero exponent leaves power at 1 modulo the modulus. The squaring after the last bit is
    // skipped because nothing would use it.
    while ( Length( rest, Words ) )
    {
        if ( rest[ 0 ] & 1 )
            MultiplyModulo( power, square, modulus, power );
        for ( unsigned int i = 0; i < Words; ++i )
            rest[ i ] = ( rest[ i ] >> 1 ) | ( i + 1 < Words ? rest[ i + 1 ] << 31 : 0 );
        if ( Length( rest, Words ) )
            MultiplyModulo( square, square, modulus, square );
    }
    memcpy( result, power, sizeof( power ) );
}

void DigiSign2::PowerModulo( const unsigned char *base, const unsigned char *exponent, const unsigned char *modulus,
                             unsigned char *result )
{
    unsigned int b[ Words ], e[ Words ], n[ Words ], r[ Words ];
    ToWords( base, b );
    ToWords( exponent, e );
    ToWords( modulus, n );
    PowerModulo( b, e, n, r );
    ToBytes( r, result );
}

} // namespace Crypto
} // namespace LCommon
