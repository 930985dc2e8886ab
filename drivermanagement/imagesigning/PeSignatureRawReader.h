// The signature of a portable-executable file: the first 128 bytes of the
// raw data of its first section named exactly ".cvsign1" that is not
// discardable and whose virtual and raw sizes are both at least 128.
//
// Malformed headers, a file of more than 32 bits of size, or a signature
// section whose raw data lies outside the file throw InvalidImageException;
// a file without such a section throws SignatureNotFoundException.
#pragma once

#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "system/FileMappingView.h"

namespace DriverManagement {
namespace ImageSigning1 {

class PeSignatureRawReader : public LObject
{
public:
    // Reads the signature of the file of a view that maps it whole.
    explicit PeSignatureRawReader( LPtrRef< LCommon::System::FileMappingView > view ) : m_signature( Read( view ) ) {}

    const LBuffer &GetSignature() const { return m_signature; }

    static LBuffer Read( LPtrRef< LCommon::System::FileMappingView > view );
    // Over the bytes of a file.
    static LBuffer Read( const void *base, unsigned long long size );

private:
    LBuffer m_signature;
};

} // namespace ImageSigning1
} // namespace DriverManagement
