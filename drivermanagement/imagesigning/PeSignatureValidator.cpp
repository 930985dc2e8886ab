#include "drivermanagement/imagesigning/PeSignatureValidator.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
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
    // The stream reads the file where the loader would put its bytes: the
    // check holds nothing of the image, whose sections may share raw bytes
    // and declare gigabytes of zero tails.
    PeStream stream( base, static_cast< unsigned int >( size ), PeStream::FromFile );
    const void *data;
    unsigned int chunk;
    while ( stream.Get( data, chunk ) )
        validator.Update( data, chunk );
    return validator.IsValid();
}

} // namespace ImageSigning1
} // namespace DriverManagement
