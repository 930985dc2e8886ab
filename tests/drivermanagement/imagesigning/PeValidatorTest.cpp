// The whole check of a file by path, and the signature gate's core over
// real files: signed test images, crafted files written by the fixture, a
// missing file, and failures that must pass through the gate.
#include "ImageSigningSupport.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeContainer.h"
#include "drivermanagement/imagesigning/PeStream.h"
#include "drivermanagement/imagesigning/PeValidator.h"
#include "foundation/MemoryManager.h"
#include "foundation/Platform.h"
#include "system/File.h"
#include "system/FileMapping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace ImageSigningTest;
using namespace DriverManagement::ImageSigning1;
using LCommon::System::File;

namespace {

class PeValidatorGate : public testing::Test
{
protected:
    // A file of the fixture's own in the temporary folder.
    std::wstring Path( const wchar_t *name )
    {
        wchar_t folder[ MAX_PATH + 1 ];
        EXPECT_NE( 0u, ::GetTempPathW( MAX_PATH, folder ) );
        const std::wstring path = std::wstring( folder ) + L"PeValidatorGate-" + name;
        m_paths.push_back( path );
        return path;
    }
    std::wstring Write( const wchar_t *name, const Bytes &bytes )
    {
        const std::wstring path = Path( name );
        WriteBytes( path, bytes );
        return path;
    }
    void TearDown() override
    {
        for ( const std::wstring &path : m_paths )
            ::DeleteFileW( path.c_str() );
    }

    std::vector< std::wstring > m_paths;
};

TEST_F( PeValidatorGate, SignedImagesAreValidOthersNot )
{
    struct Case
    {
        const wchar_t *image;
        unsigned int valid;
    };
    const Case cases[] = { { L"signed64.dll", 1 },  { L"signed32.dll", 1 },  { L"signed64-k63.dll", 1 },
                           { L"otherkey64.dll", 0 }, { L"topbyte64.dll", 0 }, { L"topbyte32.dll", 0 },
                           // Imports in a writable section: zeroed with it, by the signer as here.
                           { L"signedwritableimports64.dll", 1 }, { L"signedwritableimports32.dll", 1 } };
    for ( const Case &c : cases )
    {
        const LUnicodeString path( TestImagePath( c.image ).c_str() );
        EXPECT_EQ( c.valid, PeValidator( path ).IsValid() ) << c.image;
        EXPECT_EQ( c.valid, PeValidator::IsSignatureValid( path ) ) << c.image;
    }
}

TEST_F( PeValidatorGate, ImagesThatAreNotSignedOrNotThereAnswerFalse )
{
    const Bytes signed64 = ReadBytes( TestImagePath( L"signed64.dll" ) );
    Bytes changed = signed64;
    changed[ 0x403 ] ^= 1;  // in the code of the image (.text at 0x400)
    const auto crafted = []( std::function< void( PeBuilder & ) > change ) {
        Sample sample = MakeSample( true );
        change( sample.builder );
        return sample.builder.Build();
    };
    struct Case
    {
        const wchar_t *name;
        Bytes bytes;
        bool signatureNotFound;
    };
    const Case cases[] = {
        { L"changed.dll", changed, false },
        { L"text.dll", Bytes( 200, 'x' ), false },
        { L"cut.dll", Bytes( signed64.begin(), signed64.begin() + 0x300 ), false },
        { L"nosection.dll", crafted( []( PeBuilder &b ) { b.sections[ Sample::Signature ].name = ".rdata2"; } ), true },
        { L"discardable.dll", crafted( []( PeBuilder &b ) { b.sections[ Sample::Signature ].characteristics = Discardable; } ), true },
        { L"short.dll", crafted( []( PeBuilder &b ) { b.sections[ Sample::Signature ].virtualSize = 100; } ), true },
    };
    for ( const Case &c : cases )
    {
        const LUnicodeString path( Write( c.name, c.bytes ).c_str() );
        EXPECT_EQ( 0u, PeValidator::IsSignatureValid( path ) ) << c.name;
        if ( c.signatureNotFound )
        {
            EXPECT_THROW( PeValidator validator( path ), SignatureNotFoundException ) << c.name;
        }
    }
    EXPECT_EQ( 0u, PeValidator::IsSignatureValid( LUnicodeString( Path( L"missing.dll" ).c_str() ) ) );
    EXPECT_EQ( 0u, PeValidator::IsSignatureValid( LUnicodeString( Path( L"missing\\image.dll" ).c_str() ) ) );
    EXPECT_THROW( PeValidator validator( LUnicodeString( Path( L"missing.dll" ).c_str() ) ), File::FileNotFoundException );
}

// An image as the linker marks its sections, .reloc discardable, is refused
// whole for where its relocations lie, though the signer signed its digest:
// the same image with .reloc kept verifies.
TEST_F( PeValidatorGate, AnImageWithItsRelocationsInADiscardableSectionIsInvalidThoughSigned )
{
    const std::wstring path = TestImagePath( L"signeddiscardablereloc64.dll" );
    const Bytes file = ReadBytes( path );
    const LBuffer image = PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
    const unsigned char *bytes = static_cast< const unsigned char * >( image.Data() );
    EXPECT_EQ( PeStream::RelocationsInDiscardable, StreamResult( Bytes( bytes, bytes + image.Size() ) ) );
    EXPECT_THROW( PeValidator validator( LUnicodeString( path.c_str() ) ), InvalidImageException );
    EXPECT_EQ( 0u, PeValidator::IsSignatureValid( LUnicodeString( path.c_str() ) ) );

    // Given .reloc's characteristics and the signature of the other, it is
    // that image byte for byte.
    const std::wstring keptPath = TestImagePath( L"signedwritableimports64.dll" );
    const Bytes kept = ReadBytes( keptPath );
    Bytes patched = file;
    const unsigned int e = Get32( file, 60 );
    const unsigned int table = e + 24 + Get16( file, e + 20 );
    size_t reloc = 0, signature = 0;
    for ( unsigned int i = 0; i < Get16( file, e + 6 ); ++i )
    {
        const size_t header = table + 40 * i;
        if ( memcmp( &file[ header ], ".reloc\0\0", 8 ) == 0 )
            reloc = header;
        if ( memcmp( &file[ header ], ".cvsign1", 8 ) == 0 )
            signature = Get32( file, header + 20 );
    }
    ASSERT_NE( 0u, reloc );
    ASSERT_NE( 0u, signature );
    ASSERT_EQ( kept.size(), file.size() );
    memcpy( &patched[ reloc + 36 ], &kept[ reloc + 36 ], 4 );
    memcpy( &patched[ signature ], &kept[ signature ], 128 );
    EXPECT_EQ( 0x42000040u, Get32( file, reloc + 36 ) );
    EXPECT_EQ( 0x40000040u, Get32( kept, reloc + 36 ) );
    EXPECT_TRUE( patched == kept );
    EXPECT_EQ( 1u, PeValidator::IsSignatureValid( LUnicodeString( keptPath.c_str() ) ) );
}

// While it lives, the program's memory manager refuses every block above a
// limit, as a machine short of memory would.
class LimitedMemory : public MemoryManager
{
public:
    explicit LimitedMemory( unsigned int limit ) : m_inner( GetMemoryManager() ), m_limit( limit )
    {
        SetMemoryManager( this );
    }
    ~LimitedMemory() override { SetMemoryManager( m_inner ); }
    void *Allocate( unsigned int size ) override { return Fits( size ) ? m_inner->Allocate( size ) : 0; }
    void *Reallocate( void *block, unsigned int size ) override
    {
        return Fits( size ) ? m_inner->Reallocate( block, size ) : 0;
    }
    void Free( void *block ) override { m_inner->Free( block ); }

    unsigned int m_refused = 0;

private:
    bool Fits( unsigned int size )
    {
        if ( size <= m_limit )
            return true;
        ++m_refused;
        return false;
    }

    MemoryManager *m_inner;
    unsigned int m_limit;
};

TEST_F( PeValidatorGate, ACheckCostsAboutItsFileWhateverTheSectionsDeclare )
{
    // A file of 11 KiB whose last section declares 64 MiB, signed: checked
    // with no block above 1 MiB to be had.
    const std::wstring path = TestImagePath( L"signedtail64.dll" );
    const Bytes file = ReadBytes( path );
    ASSERT_LT( file.size(), 0x10000u );
    LimitedMemory memory( 0x100000 );
    EXPECT_EQ( 1u, PeValidator::IsSignatureValid( LUnicodeString( path.c_str() ) ) );
    EXPECT_EQ( 0u, memory.m_refused );
}

// The sample image with its imports replaced by count descriptors of one
// function each, their address tables in the order of the descriptors or
// in the reverse order.
Bytes WithImports( unsigned int count, bool reverse = false )
{
    Sample sample = MakeSample( true );
    PeBuilder &b = sample.builder;
    const auto tables = b.AddImports( Sample::Idata, 0, std::vector< Import >( count, { 1 } ) );
    b.sections[ Sample::Idata ].virtualSize = static_cast< unsigned int >( b.sections[ Sample::Idata ].data.size() );
    b.directoryEntries[ 5 ].first = b.Address( Sample::Reloc );
    Bytes file = b.Build();
    if ( reverse )
    {
        const size_t descriptors = FileOffset( file, b.directoryEntries[ 1 ].first );
        for ( unsigned int i = 0; i < count; ++i )
            Put32( file, descriptors + 20 * i + 16, tables[ count - 1 - i ].first );
    }
    return file;
}

TEST_F( PeValidatorGate, ACheckTakesTimeInProportionToTheImportDescriptors )
{
    // 40,000 descriptors whose address tables lie in the reverse order. Each
    // zeroed range the stream passes once cost a walk over all descriptors
    // and tables (minutes here); now one check takes well under a second.
    const Bytes file = WithImports( 40000, /*reverse=*/true );
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ( 0u, CheckBytes( file ) );
    const LBuffer image = PeContainer::Load( file.data(), static_cast< unsigned int >( file.size() ) );
    const Bytes whole = StreamBytes( Bytes( image.Data(), image.Data() + image.Size() ) );
    const double seconds = std::chrono::duration< double >( std::chrono::steady_clock::now() - started ).count();
    EXPECT_TRUE( whole == StreamBytesFromFile( file ) );
    EXPECT_LT( seconds, 30.0 );
}

TEST_F( PeValidatorGate, ACheckHoldsNothingOfTheImageWhateverItsSectionsShare )
{
    // 93 sections over the same 60 KiB of raw data, all of it import
    // descriptors: a loaded image of 5.5 MiB with 285,000 descriptors from a
    // file of 64 KiB, checked with no block above the file's size to be had.
    const SharedSections shared = MakeSharedSections( true );
    const Bytes &file = shared.file;
    ASSERT_GT( shared.builder.ImageLength(), 80 * file.size() );
    const std::wstring path = Write( L"shared.dll", file );
    LimitedMemory memory( static_cast< unsigned int >( file.size() ) );
    try
    {
        EXPECT_EQ( 0u, PeValidator( LUnicodeString( path.c_str() ) ).IsValid() );
    }
    catch ( const std::exception &e )
    {
        ADD_FAILURE() << e.what();
    }
    catch ( const LBaseException &e )
    {
        ADD_FAILURE() << "exception at line " << e.GetLine() << " of " << ( e.GetFunction() ? e.GetFunction() : "?" );
    }
    EXPECT_EQ( 0u, memory.m_refused );
}

TEST_F( PeValidatorGate, ACheckThatRunsOutOfMemoryIsNotUpToDate )
{
    // The starts of 2,000 import address tables need a block of more than
    // 4 KiB.
    const LUnicodeString path( Write( L"imports.dll", WithImports( 2000 ) ).c_str() );
    LimitedMemory memory( 0x1000 );
    EXPECT_THROW( PeValidator validator( path ), std::bad_alloc );
    EXPECT_EQ( 0u, PeValidator::IsSignatureValid( path ) );
    EXPECT_GT( memory.m_refused, 0u );
}

TEST_F( PeValidatorGate, ACheckOfBytesInMemoryThatRunsOutOfMemoryThrows )
{
    // The kit checks the images it carries this way: no memory says nothing
    // of the image, which must not be refused as damaged.
    const Bytes image = WithImports( 2000 );
    LimitedMemory memory( 0x1000 );
    EXPECT_THROW( PeValidator::IsSignatureValid( image.data(), image.size() ), std::bad_alloc );
    EXPECT_GT( memory.m_refused, 0u );
}

TEST_F( PeValidatorGate, OtherFailuresPassThrough )
{
    // A file another handle holds without sharing.
    const std::wstring locked = Write( L"locked.dll", ReadBytes( TestImagePath( L"signed64.dll" ) ) );
    HANDLE handle = ::CreateFileW( locked.c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( INVALID_HANDLE_VALUE, handle );
    try
    {
        PeValidator::IsSignatureValid( LUnicodeString( locked.c_str() ) );
        ADD_FAILURE() << "no exception";
    }
    catch ( const File::SharingViolationException &e )
    {
        EXPECT_EQ( 32u, e.GetWindowsError() );
    }
    ::CloseHandle( handle );
    EXPECT_EQ( 1u, PeValidator::IsSignatureValid( LUnicodeString( locked.c_str() ) ) );

    // An empty file cannot be mapped (Windows and Wine alike refuse a
    // mapping of an empty file): a mapping failure, not an answer.
    const std::wstring empty = Write( L"empty.dll", Bytes() );
    EXPECT_THROW( PeValidator::IsSignatureValid( LUnicodeString( empty.c_str() ) ), LCommon::System::FileMapping::Exception );
}

} // namespace
