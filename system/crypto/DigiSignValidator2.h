// Verifies a 1024-bit RSA signature over the bytes fed to it.
//
// The signature s (128 bytes, least significant first) is raised to the
// public exponent modulo the modulus at construction, giving the
// representative D. The first IsValid finishes the SHA-512 digest H of the
// bytes fed through Update and accepts when, with k the top byte D[127]:
// D[0..63] equals H[0..63], k is at most 63, and D[64..126-k] equals
// H[0..62-k]. It then erases the whole verification context and keeps the
// verdict; later calls answer the same verdict and later bytes are ignored.
//
// Construction asserts "signature.Size() == SignatureSize". A wrong
// signature is not an exception: IsValid answers 0.
#pragma once

#include "foundation/LBuffer.h"
#include "system/crypto/DigiSign2.h"
#include "system/crypto/Sha512.h"

namespace LCommon {
namespace Crypto {

class DigiSignValidator2 : public DigiSign2
{
public:
    // The verification context: a plain structure whose first member is its
    // own size while it is in use; every call checks it, so a context that
    // was never set up or is already erased makes Update do nothing and
    // IsValid answer 0.
    struct Context
    {
        unsigned int size;
        unsigned char exponent[ KeySize ];
        unsigned char modulus[ KeySize ];
        unsigned char representative[ SignatureSize ];
        Sha512::State digest;
        void ( *start )( Sha512::State &state );
        void ( *update )( Sha512::State &state, const void *data, unsigned int size );
        void ( *finish )( Sha512::State &state, unsigned char *digest );
        void ( *power )( const unsigned char *base, const unsigned char *exponent, const unsigned char *modulus,
                         unsigned char *result );
    };

    // exponent and modulus: 128 bytes each, least significant first.
    DigiSignValidator2( const void *exponent, const void *modulus, LBuffer signature );
    ~DigiSignValidator2() noexcept( false ) override;

    void Update( const void *data, unsigned int size );
    unsigned int IsValid();

    // The acceptance rule on a representative and a digest.
    static unsigned int IsAccepted( const unsigned char *representative, const unsigned char *digest );

private:
    DigiSignValidator2( const DigiSignValidator2 & ) = delete;
    DigiSignValidator2 &operator=( const DigiSignValidator2 & ) = delete;

    void Erase();

    Context m_context;
    unsigned int m_finished;
    unsigned int m_valid;
};

} // namespace Crypto
} // namespace LCommon
