// The whole signature check of a file given by its path: the file is mapped
// read-only as a whole, its signature read (PeSignatureRawReader) and
// checked against the loaded image (PeSignatureValidator).
//
// The constructor throws what those throw: InvalidImageException,
// SignatureNotFoundException, and the File, FileMapping and FileMappingView
// exceptions of the mapping. IsSignatureValid is the signature gate's core:
// it turns a malformed image, a missing signature, a missing file and a
// failed allocation into 0 and lets every other exception through; over
// bytes in memory, only a malformed image and a missing signature.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LUnicodeString.h"

namespace DriverManagement {
namespace ImageSigning1 {

class PeValidator : public LObject
{
public:
    explicit PeValidator( LUnicodeString path );

    unsigned int IsValid() const { return m_valid; }

    // 1 when the file at path carries a valid signature. A file that is no
    // valid image, has no signature section or does not exist answers 0, and
    // so does a check that ran out of memory.
    static unsigned int IsSignatureValid( LUnicodeString path );
    // The same gate over the bytes of a file held in memory (an image an
    // installer carries, before it is written anywhere). A check that runs
    // out of memory throws: it says nothing of the bytes, and the installer
    // must not take them for a damaged image.
    static unsigned int IsSignatureValid( const void *base, unsigned long long size );

private:
    unsigned int m_valid;
};

} // namespace ImageSigning1
} // namespace DriverManagement
