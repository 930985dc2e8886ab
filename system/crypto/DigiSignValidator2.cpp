/*
 * Checks a signature by comparing two values: the representative, computed from the signature in
 * the constructor, and the digest of the bytes passed to Update, completed by the first IsValid.
 * Both live in one context, which also holds the functions that work on it and is zeroed once the
 * verdict is stored or the object is destroyed.
 */
#include "system/crypto/DigiSignValidator2.h"

#include "foundation/Platform.h"
#include "foundation/Raise.h"

#include <string.h>

namespace LCommon {
namespace Crypto {

DigiSignValidator2::DigiSignValidator2( const void *exponent, const void *modulus, LBuffer signature )
    : m_finished( 0 ), m_valid( 0 )
{
    L_ASSERT( signature.Size() == SignatureSize );
    memset( &m_context, 0, sizeof( m_context ) );
    m_context.size = sizeof( m_context );
    memcpy( m_context.exponent, exponent, KeySize );
    memcpy( m_context.modulus, modulus, KeySize );
    m_context.start = &Sha512::Start;
    m_context.update = &Sha512::Update;
    m_context.finish = &Sha512::Finish;
    m_context.power = &DigiSign2::PowerModulo;
    m_context.power( signature.Data(), m_context.exponent, m_context.modulus, m_context.representative );
    m_context.start( m_context.digest );
}

DigiSignValidator2::~DigiSignValidator2() noexcept( false )
{
    Erase();
}

void DigiSignValidator2::Erase()
{
    ::SecureZeroMemory( &m_context, sizeof( m_context ) );
}

void DigiSignValidator2::Update( const void *data, unsigned int size )
{
    // Erase zeroes the function pointers along with size, so this test must precede the call.
    if ( m_context.size != sizeof( m_context ) )
        return;
    m_context.update( m_context.digest, data, size );
}

unsigned int DigiSignValidator2::IsAccepted( const unsigned char *representative, const unsigned char *digest )
{
    const unsigned int k = representative[ SignatureSize - 1 ];
    // k is tested before 63 - k is used as a length, since the unsigned subtraction would wrap for
    // a larger k.
    return memcmp( representative, digest, Sha512::DigestSize ) == 0 && k <= 63 &&
           memcmp( representative + Sha512::DigestSize, digest, 63 - k ) == 0;
}

unsigned int DigiSignValidator2::IsValid()
{
    if ( m_finished )
        return m_valid;
    m_finished = 1;
    if ( m_context.size != sizeof( m_context ) )
        return m_valid = 0;
    unsigned char digest[ Sha512::DigestSize ];
    m_context.finish( m_context.digest, digest );
    m_valid = IsAccepted( m_context.representative, digest );
    ::SecureZeroMemory( digest, sizeof( digest ) );
    // Must follow IsAccepted, which reads the representative; m_valid lies outside the context and
    // survives.
    Erase();
    return m_valid;
}

} // namespace Crypto
} // namespace LCommon
