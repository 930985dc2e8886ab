// Checks a portable-executable file against a signature with the program's
// public key: the file is loaded without its zero tails
// (PeContainer::LoadWithoutTails), so that the memory of a check stays near
// the size of the file, its digest stream (PeStream) hashed and the
// signature verified (DigiSignValidator2).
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
