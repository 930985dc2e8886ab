// The verifier against vectors computed by Python (tests/signing/vectors.py):
// modular powers and remainders, and signatures that the acceptance rule on
// the representative must accept or refuse.
#include "CryptoVectors.h"
#include "foundation/LBaseException.h"
#include "foundation/LBuffer.h"
#include "system/crypto/DigiSignValidator2.h"

#include <gtest/gtest.h>

#include <string.h>

using LCommon::Crypto::DigiSign2;
using LCommon::Crypto::DigiSignValidator2;

namespace {

// Every result is compared over the full 128 bytes, so a value that is right but placed or padded
// differently also fails. Each vector runs twice, once with a separate output array and once with
// output and base sharing storage.
TEST( DigiSign2Arithmetic, PowersMatchPython )
{
    for ( const CryptoVectors::Power &c : CryptoVectors::Powers )
    {
        unsigned char result[ 128 ];
        DigiSign2::PowerModulo( c.base, c.exponent, c.modulus, result );
        EXPECT_EQ( 0, memcmp( result, c.result, 128 ) ) << c.name;

        // The result may overwrite the base.
        unsigned char shared[ 128 ];
        // The base is copied because the in-place call overwrites it. Exponent and modulus stay in
        // their own arrays, so base and result are the only pair that overlaps.
        memcpy( shared, c.base, 128 );
        DigiSign2::PowerModulo( shared, c.exponent, c.modulus, shared );
        EXPECT_EQ( 0, memcmp( shared, c.result, 128 ) ) << c.name << ", in place";
    }
}

TEST( DigiSign2Arithmetic, RemaindersMatchPythonAddBackIncluded )
{
    for ( const CryptoVectors::Remainder &c : CryptoVectors::Remainders )
    {
        // Each ToWords call turns 128 bytes into 32 words, so the 256-byte dividend takes two
        // calls, its second half landing at word 32. The expected remainder goes through the same
        // conversion, which lets memcmp work on words whatever their layout.
        unsigned int dividend[ 64 ], modulus[ 32 ], remainder[ 32 ], expected[ 32 ];
        DigiSign2::ToWords( c.dividend, dividend );
        DigiSign2::ToWords( c.dividend + 128, dividend + 32 );
        DigiSign2::ToWords( c.modulus, modulus );
        DigiSign2::ToWords( c.remainder, expected );
        DigiSign2::ReduceModulo( dividend, modulus, remainder );
        EXPECT_EQ( 0, memcmp( remainder, expected, sizeof( expected ) ) ) << c.name;
    }
}

TEST( DigiSign2Arithmetic, ZeroModulusIsAnAssertion )
{
    unsigned char number[ 128 ] = { 5 }, zero[ 128 ] = {}, result[ 128 ];
    try
    {
        DigiSign2::PowerModulo( number, number, zero, result );
        // FAIL returns from the test without throwing, so the handler below sees only what
        // PowerModulo threw.
        FAIL() << "no exception";
    }
    catch ( const LMessageException &e )
    {
        EXPECT_STREQ( "Assertion failed, modulus != 0", e.GetText() );
    }
}

TEST( DigiSignValidator2Rule, SignaturesAreAcceptedOrRefusedAsTheRuleSays )
{
    for ( const CryptoVectors::Signature &c : CryptoVectors::Signatures )
    {
        DigiSignValidator2 whole( CryptoVectors::TestExponent, CryptoVectors::TestModulus, LBuffer( c.signature, 128 ) );
        whole.Update( c.message, c.messageSize );
        EXPECT_EQ( c.valid, whole.IsValid() ) << c.name;

        // A second validator is needed because asking the first for its verdict has ended its
        // input.
        DigiSignValidator2 pieces( CryptoVectors::TestExponent, CryptoVectors::TestModulus, LBuffer( c.signature, 128 ) );
        for ( unsigned int i = 0; i < c.messageSize; ++i )
            pieces.Update( c.message + i, 1 );
        EXPECT_EQ( c.valid, pieces.IsValid() ) << c.name << ", fed byte by byte";
    }
}

TEST( DigiSignValidator2Rule, VerdictIsKeptAndLaterBytesAreIgnored )
{
    for ( const CryptoVectors::Signature &c : CryptoVectors::Signatures )
    {
        DigiSignValidator2 validator( CryptoVectors::TestExponent, CryptoVectors::TestModulus, LBuffer( c.signature, 128 ) );
        validator.Update( c.message, c.messageSize );
        const unsigned int first = validator.IsValid();
        // For an accepted vector these four bytes would alter the hashed message and so the
        // verdict if they were still taken in.
        validator.Update( "more", 4 );
        EXPECT_EQ( first, validator.IsValid() ) << c.name;
        EXPECT_EQ( first, validator.IsValid() ) << c.name;
    }
}

TEST( DigiSignValidator2Rule, SignatureOfAnotherSizeIsAnAssertion )
{
    // The array has 129 bytes so that the largest size tried below still lies inside it.
    const unsigned char bytes[ 129 ] = {};
    for ( unsigned int size : { 0u, 1u, 127u, 129u } )
    {
        try
        {
            DigiSignValidator2 validator( CryptoVectors::TestExponent, CryptoVectors::TestModulus, LBuffer( bytes, size ) );
            // ADD_FAILURE lets the loop go on, so one wrongly accepted size does not hide the
            // others.
            ADD_FAILURE() << size << " bytes accepted";
        }
        catch ( const LMessageException &e )
        {
            EXPECT_STREQ( "Assertion failed, signature.Size() == SignatureSize", e.GetText() ) << size;
        }
    }
}

} // namespace
