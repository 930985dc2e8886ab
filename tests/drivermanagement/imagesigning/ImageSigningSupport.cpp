/*
 * Reads and writes image files for the tests and runs the image reader over their bytes. A stream
 * can be drained in two ways: through a context, where a failure comes back as a code, or through
 * a PeStream object, whose chunks are joined into one byte vector. Each way exists for a loaded
 * image and for the bytes of a file. The digest helper loads the file first and hashes the chunks
 * as they come. Trouble with opening files is reported as a test failure, not thrown.
 */
#include "ImageSigningSupport.h"

#include "TestPaths.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeSignatureRawReader.h"
#include "drivermanagement/imagesigning/PeSignatureValidator.h"
#include "drivermanagement/imagesigning/PeStream.h"
#include "system/crypto/Sha512.h"

#include <gtest/gtest.h>

#include <stdio.h>

using namespace DriverManagement::ImageSigning1;

namespace ImageSigningTest {

std::wstring TestImagePath( const wchar_t *name )
{
    // The two parts are joined by the compiler, so VX_BUILD_DIR must be a string literal.
    return std::wstring( VX_BUILD_DIR L"\\tests\\signing\\" ) + name;
}

Bytes ReadBytes( const std::wstring &path )
{
    Bytes bytes;
    FILE *file = _wfopen( path.c_str(), L"rb" );
    if ( !file )
    {
        // The test goes on after this failure with an empty vector, so callers must be able to
        // take one.
        ADD_FAILURE() << "cannot open a test image";
        return bytes;
    }
    unsigned char buffer[ 4096 ];
    size_t got;
    // A file of 5000 bytes arrives as 4096 and then 904; the next read gives 0 and ends the loop.
    // A read error ends it as well, leaving the bytes read so far.
    while ( ( got = fread( buffer, 1, sizeof( buffer ), file ) ) > 0 )
        bytes.insert( bytes.end(), buffer, buffer + got );
    fclose( file );
    return bytes;
}

void WriteBytes( const std::wstring &path, const Bytes &bytes )
{
    FILE *file = _wfopen( path.c_str(), L"wb" );
    // ASSERT_TRUE needs a function that returns void, and it leaves this function only; the
    // calling test continues.
    ASSERT_TRUE( file != 0 );
    // An empty vector may have a null data pointer, so the write is skipped; opening with "wb" has
    // already left an empty file.
    if ( !bytes.empty() )
    {
        EXPECT_EQ( bytes.size(), fwrite( bytes.data(), 1, bytes.size(), file ) );
    }
    fclose( file );
}

std::string StreamDigest( const Bytes &file )
{
    const LBuffer image = PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
    PeStream stream( image.Data(), image.Size() );
    LCommon::Crypto::Sha512::State state;
    LCommon::Crypto::Sha512::Start( state );
    const void *data;
    unsigned int size;
    while ( stream.Get( data, size ) )
        LCommon::Crypto::Sha512::Update( state, data, size );
    unsigned char digest[ 64 ];
    LCommon::Crypto::Sha512::Finish( state, digest );
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // High half first: the byte 0xAF adds 'a' and then 'f', so 64 bytes give 128 characters.
    for ( unsigned char b : digest )
    {
        text += digits[ b >> 4 ];
        text += digits[ b & 15 ];
    }
    return text;
}

namespace {

// Passes over the chunks without looking at their bytes and returns the first result that is not
// Chunk, be it the end or a failure.
int Finish( PeStream::Context &context )
{
    const void *data;
    unsigned int size;
    int result;
    while ( ( result = PeStream::Next( context, data, size ) ) == PeStream::Chunk )
        ;
    return result;
}

Bytes Concatenate( PeStream &stream )
{
    Bytes bytes;
    const void *data;
    unsigned int size;
    // Each chunk is copied before the next Get, which reuses the two variables.
    while ( stream.Get( data, size ) )
        bytes.insert( bytes.end(), static_cast< const unsigned char * >( data ),
                      static_cast< const unsigned char * >( data ) + size );
    return bytes;
}

} // namespace

int StreamResult( const Bytes &image )
{
    PeStream::Context context;
    PeStream::Initialize( context, image.data(), static_cast< unsigned int >( image.size() ) );
    return Finish( context );
}

Bytes StreamBytes( const Bytes &image )
{
    PeStream stream( image.data(), static_cast< unsigned int >( image.size() ) );
    return Concatenate( stream );
}

int StreamResultFromFile( const Bytes &file )
{
    PeStream::Context context;
    PeStream::Initialize( context, file.data(), static_cast< unsigned int >( file.size() ), PeStream::FromFile );
    return Finish( context );
}

Bytes StreamBytesFromFile( const Bytes &file )
{
    PeStream stream( file.data(), static_cast< unsigned int >( file.size() ), PeStream::FromFile );
    return Concatenate( stream );
}

unsigned int CheckBytes( const Bytes &file )
{
    // The signature comes from the same bytes that are then checked, so a change to the file can
    // affect both steps.
    const LBuffer signature = PeSignatureRawReader::Read( file.data(), file.size() );
    return PeSignatureValidator::Check( file.data(), file.size(), signature );
}

// Walks the section table; the 24 bytes are the 4-byte signature and the 20-byte file header,
// followed by the optional header. With a section at 0x1000, raw size 0x200 and raw pointer 0x400,
// address 0x1010 gives 0x410.
size_t FileOffset( const Bytes &file, unsigned int address )
{
    const unsigned int e = Get32( file, 60 );
    const unsigned int sections = Get16( file, e + 6 );
    const unsigned int table = e + 24 + Get16( file, e + 20 );
    for ( unsigned int i = 0; i < sections; ++i )
    {
        const unsigned int h = table + 40 * i;
        const unsigned int va = Get32( file, h + 12 );
        const unsigned int raw = Get32( file, h + 16 );
        // The raw size is the limit, not the virtual size: an address in a zero-filled tail has no
        // bytes in the file. Addresses in the headers are not found either.
        if ( address >= va && address < va + raw )
            return Get32( file, h + 20 ) + ( address - va );
    }
    ADD_FAILURE() << "address " << address << " is not in the file";
    // 0 is also a real file offset, so only the recorded failure tells the two apart.
    return 0;
}

} // namespace ImageSigningTest
