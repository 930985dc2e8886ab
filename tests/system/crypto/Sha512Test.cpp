// SHA-512 against the FIPS 180-4 examples and, for random inputs of many
// lengths fed whole and in odd pieces, against the platform's own SHA-512
// (bcrypt.dll).
#include "foundation/Platform.h"
#include "system/crypto/Sha512.h"

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <string.h>

using LCommon::Crypto::Sha512;

namespace {

typedef std::vector< unsigned char > Bytes;

std::string Hex( const unsigned char *bytes, size_t size )
{
    // The high half of each byte comes first, so 0xaf becomes "af" and a 64-byte digest gives 128
    // characters, the form of the expected literals.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for ( size_t i = 0; i < size; ++i )
    {
        text += digits[ bytes[ i ] >> 4 ];
        text += digits[ bytes[ i ] & 15 ];
    }
    return text;
}

// The digest with the input handed over in pieces of the given sizes, used
// in turn and again from the first.
std::string Digest( const Bytes &input, const std::vector< unsigned int > &pieces )
{
    Sha512::State state;
    Sha512::Start( state );
    size_t at = 0;
    for ( size_t i = 0; at < input.size(); ++i )
    {
        // The last piece is cut to what is left: 10 bytes with pieces 3, 5, 7 go in as 3, 5, 2.
        // The list must not be empty, because of the modulo, and needs a nonzero size, or the loop
        // would never advance. Empty input makes no Update call at all.
        const size_t piece = std::min< size_t >( pieces[ i % pieces.size() ], input.size() - at );
        Sha512::Update( state, input.data() + at, static_cast< unsigned int >( piece ) );
        at += piece;
    }
    unsigned char digest[ Sha512::DigestSize ];
    Sha512::Finish( state, digest );
    return Hex( digest, sizeof( digest ) );
}

std::string Digest( const Bytes &input )
{
    // The braces build a list holding one piece as long as the input, so "abc" gives { 3 }. Empty
    // input gets the size 1, which is never used because the loop does not run.
    return Digest( input, { static_cast< unsigned int >( input.size() ? input.size() : 1 ) } );
}

std::string PlatformDigest( const Bytes &input )
{
    BCRYPT_ALG_HANDLE algorithm = 0;
    BCRYPT_HASH_HANDLE hash = 0;
    unsigned char digest[ 64 ];
    // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning a string does not allow.
    EXPECT_EQ( 0, BCryptOpenAlgorithmProvider( &algorithm, BCRYPT_SHA512_ALGORITHM, 0, 0 ) );
    EXPECT_EQ( 0, BCryptCreateHash( algorithm, &hash, 0, 0, 0, 0, 0 ) );
    // BCryptHashData takes a non-const pointer but only reads the input, so the cast is needed for
    // the signature alone.
    EXPECT_EQ( 0, BCryptHashData( hash, const_cast< unsigned char * >( input.data() ), static_cast< ULONG >( input.size() ), 0 ) );
    EXPECT_EQ( 0, BCryptFinishHash( hash, digest, sizeof( digest ), 0 ) );
    // The hash goes before the provider it was created from.
    BCryptDestroyHash( hash );
    BCryptCloseAlgorithmProvider( algorithm, 0 );
    return Hex( digest, sizeof( digest ) );
}

Bytes Text( const char *text )
{
    return Bytes( text, text + strlen( text ) );
}

TEST( Sha512Vectors, MatchTheFipsExamples )
{
    struct Case
    {
        Bytes input;
        const char *digest;
    };
    // The second message is 112 bytes long, the shortest whose padding spills over: SHA-512 adds
    // at least 1 marker byte and a 16-byte length, and 112 + 17 exceeds the 128-byte block.
    const Case cases[] = {
        { Text( "abc" ), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
        { Text( "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu" ),
          "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
          "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
        { Bytes(), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                   "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
        { Bytes( 1000000, 'a' ), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                 "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
    };
    for ( const Case &c : cases )
    {
        EXPECT_EQ( c.digest, Digest( c.input ) ) << c.input.size() << " bytes";
        // The pieces end at 1, 64, 191, 192 and so on, so for long inputs they cross block borders
        // at changing offsets. "abc" is split into 1 and 2 bytes.
        EXPECT_EQ( c.digest, Digest( c.input, { 1, 63, 127 } ) ) << c.input.size() << " bytes in pieces";
    }
}

TEST( Sha512Platform, MatchesBCryptForManyLengthsWholeAndInPieces )
{
    // The fixed seed gives the same inputs on every run, so a failing length can be reproduced.
    std::mt19937 random( 512 );
    // Many lengths sit around padding and block borders: 111 bytes still pad into one block (111 +
    // 17 = 128), 112 need a second, and 239 and 240 repeat that step one block later.
    const unsigned int lengths[] = { 0,   1,   2,   55,  56,  63,  64,   111,  112,  113,  119,  120, 127,
                                     128, 129, 200, 239, 240, 255, 256,  257,  383,  384,  1000, 4113, 65536,
                                     65537, 300007 };
    // { 129, 1 } starts with more than a whole block, while 111 + 17 fills one exactly, so the
    // 1000-byte piece after it begins on a border.
    const std::vector< std::vector< unsigned int > > piecings = { { 1 }, { 3, 5, 7 }, { 127 }, { 129, 1 }, { 111, 17, 1000 } };
    for ( unsigned int length : lengths )
    {
        Bytes input( length );
        for ( unsigned char &b : input )
            b = static_cast< unsigned char >( random() );
        const std::string expected = PlatformDigest( input );
        EXPECT_EQ( expected, Digest( input ) ) << length << " bytes in one piece";
        for ( const auto &pieces : piecings )
            EXPECT_EQ( expected, Digest( input, pieces ) ) << length << " bytes in pieces of " << pieces[ 0 ] << "...";
    }
}

TEST( Sha512Platform, EmptyUpdatesChangeNothing )
{
    const Bytes input = Text( "the same bytes with empty pieces between them" );
    Sha512::State state;
    Sha512::Start( state );
    for ( unsigned char b : input )
    {
        Sha512::Update( state, &b, 1 );
        // The pointer is valid and only the size is zero. The text is shorter than a block, so
        // each empty call comes while a block is partly filled.
        Sha512::Update( state, &b, 0 );
    }
    unsigned char digest[ Sha512::DigestSize ];
    Sha512::Finish( state, digest );
    EXPECT_EQ( PlatformDigest( input ), Hex( digest, sizeof( digest ) ) );
}

} // namespace
