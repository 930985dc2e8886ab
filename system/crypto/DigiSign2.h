// What the signature verifier shares with a signer: the sizes of the key and
// signature numbers and the 1024-bit modular exponentiation.
//
// Numbers are 1024 bits: 128 bytes with the least significant byte first, or
// 32 words of 32 bits with the least significant word first. Nothing here
// allocates or throws, apart from the assertion on a zero modulus.
#pragma once

#include "foundation/LObject.h"

namespace LCommon {
namespace Crypto {

class DigiSign2 : public LObject
{
public:
    enum
    {
        SignatureSize = 128,
        KeySize = 128,
        NumberWords = 32
    };

    // result = base to the power exponent, modulo modulus, on 128-byte
    // numbers; result may share storage with any argument. Right-to-left
    // binary exponentiation, every product reduced by long division. Asserts
    // "modulus != 0".
    static void PowerModulo( const unsigned char *base, const unsigned char *exponent, const unsigned char *modulus,
                             unsigned char *result );
    // The same on 32-word numbers.
    static void PowerModulo( const unsigned int *base, const unsigned int *exponent, const unsigned int *modulus,
                             unsigned int *result );
    // remainder = a 64-word dividend modulo a non-zero 32-word modulus.
    static void ReduceModulo( const unsigned int *dividend, const unsigned int *modulus, unsigned int *remainder );

    static void ToWords( const unsigned char *bytes, unsigned int *words );
    static void ToBytes( const unsigned int *words, unsigned char *bytes );
};

} // namespace Crypto
} // namespace LCommon
