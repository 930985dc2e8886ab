#include "drivermanagement/imagesigning/PeSignatureValidator.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeStream.h"
#include "drivermanagement/imagesigning/SigningKey.h"
#include "system/crypto/DigiSignValidator2.h"

namespace DriverManagement {
namespace ImageSigning1 {

PeSignatureValidator::PeSignatureValidator( LPtrRef< LCommon::System::FileMappingView > view, LBuffer signature )
    : m_valid( Check( view->GetBase(), view->GetFile()->GetSize(), signature ) )
{
}

unsigned int PeSignatureValidator::Check( const void *base, unsigned long long size, LBuffer signature )
{
    LCommon::Crypto::DigiSignValidator2 validator( SigningKey::Exponent, SigningKey::Modulus, signature );
    L_CHECK_IMAGE( size <= 0xFFFFFFFFu );
    // The zero tails are hashed from the stream's zero block, never stored:
    // a small file may declare sections of gigabytes.
    unsigned int length = 0;
    const LBuffer held = PeContainer::LoadWithoutTails( base, static_cast< unsigned int >( size ), length );
    PeStream stream( held.Data(), held.Size(), length );
    const void *data;
    unsigned int chunk;
    while ( stream.Get( data, chunk ) )
        validator.Update( data, chunk );
    return validator.IsValid();
}

} // namespace ImageSigning1
} // namespace DriverManagement
