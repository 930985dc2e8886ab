// What the image reader's tests share: the signed test images that the build
// makes (tests/signing), their bytes, and the digest and codes of a stream.
#pragma once

#include "PeBuilder.h"

#include <string>

namespace ImageSigningTest {

// Z:\...\build\tests\signing\NAME
std::wstring TestImagePath( const wchar_t *name );
Bytes ReadBytes( const std::wstring &path );
void WriteBytes( const std::wstring &path, const Bytes &bytes );

// The SHA-512 digest, in hexadecimal, of the digest stream of a file's
// loaded image; throws what PeContainer::Load and PeStream throw.
std::string StreamDigest( const Bytes &file );
// The final result of PeStream::Next over a loaded image: End, or the code
// of the first failure.
int StreamResult( const Bytes &image );
// The concatenated chunks of the stream of a loaded image.
Bytes StreamBytes( const Bytes &image );
// The same two over a file's bytes (PeStream::FromFile).
int StreamResultFromFile( const Bytes &file );
Bytes StreamBytesFromFile( const Bytes &file );

// The in-memory form of the whole check with the test key: the signature,
// the loaded image, its stream and the verdict.
unsigned int CheckBytes( const Bytes &file );

// File offset of an image address in a file with these sections.
size_t FileOffset( const Bytes &file, unsigned int address );

} // namespace ImageSigningTest
