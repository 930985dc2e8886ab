// Checks a portable-executable file against a signature with the program's
// public key: the digest stream (PeStream) runs straight over the file's
// bytes, so that a check holds nothing of the loaded image, and is hashed
// and the signature verified (DigiSignValidator2).
//
// A wrong signature answers 0; a malformed image throws
// InvalidImageException; a failed allocation throws LBadAllocation; a
// signature of a size other than 128 bytes fails the assertion
// "signature.Size() == SignatureSize".
#pragma once

#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "system/FileMappingView.h"

namespace DriverManagement {
namespace ImageSigning1 {

class PeSignatureValidator : public LObject
{
public:
    // Checks the file of a view that maps it whole.
    PeSignatureValidator( LPtrRef< LCommon::System::FileMappingView > view, LBuffer signature );

    unsigned int IsValid() const { return m_valid; }

    // Over the bytes of a file.
    static unsigned int Check( const void *base, unsigned long long size, LBuffer signature );

private:
    unsigned int m_valid;
};

} // namespace ImageSigning1
} // namespace DriverManagement
