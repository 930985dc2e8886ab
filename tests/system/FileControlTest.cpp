// Devices and device control requests, against the stand-in kernel driver
// (tests/standins/driver) loaded by Wine's driver host: Wine has no device of
// its own that answers requests with a size or status of a test's choosing.
#include "support/FileTestSupport.h"

#include "support/StandInDriver.h"
#include "system/File.h"
#include "system/FileMapping.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using LCommon::System::File;
using LCommon::System::FileMapping;
using namespace FileTests;

namespace {

// The device name of the driver build these tests use.
const wchar_t DeviceName[] = L"FileControlTest";
// A control code: device type 0x22 (unknown), function 0x800, buffered, any access.
const unsigned int Code = 0x00222000;

std::vector< unsigned int > Numbers( const std::vector< unsigned char > &bytes )
{
    std::vector< unsigned int > numbers( bytes.size() / 4 );
    for ( size_t i = 0; i < numbers.size(); ++i )
        numbers[ i ] = bytes[ 4 * i ] | bytes[ 4 * i + 1 ] << 8 | bytes[ 4 * i + 2 ] << 16 | unsigned( bytes[ 4 * i + 3 ] ) << 24;
    return numbers;
}

// The driver's answer: byte i is (i + 1) & 0xFF.
bool IsAnswer( const LBuffer &output, unsigned int size )
{
    if ( output.Size() != size )
        return false;
    for ( unsigned int i = 0; i < size; ++i )
        if ( output.Data()[ i ] != static_cast< unsigned char >( i + 1 ) )
            return false;
    return true;
}

class FileControlTest : public testing::Test
{
protected:
    FileControlTest() : driver( ServiceName(), DeviceName ) {}

    // A service of the test's own, named after it.
    static std::wstring ServiceName()
    {
        std::wstring name = L"FileControlTest";
        for ( const char *c = testing::UnitTest::GetInstance()->current_test_info()->name(); *c; ++c )
            name += static_cast< wchar_t >( *c );
        return name;
    }

    void SetUp() override { driver.Start(); }

    LPtrRef< File > OpenDevice() { return LPtrRef< File >( new File( U( driver.GetDevicePath() ), File::Read, 7, 0, OPEN_EXISTING ) ); }

    // The output lengths of the requests since the last call.
    std::vector< unsigned int > TakeOutputLengths()
    {
        std::vector< unsigned int > lengths;
        if ( driver.HasValue( L"OutputLengths" ) )
            lengths = Numbers( driver.GetBytes( L"OutputLengths" ) );
        driver.DeleteValue( L"OutputLengths" );
        return lengths;
    }

    StandIn::Driver driver;
};

} // namespace

TEST_F( FileControlTest, BothDeviceNamesOpen )
{
    EXPECT_TRUE( OpenDevice().Valid() );
    EXPECT_TRUE( File::Open( U( driver.GetUsageDevicePath() ), File::Read ).Valid() );
    EXPECT_TRUE( ThrowsLeaf( Leaf::FileNotFound, [ & ] { File::Open( U( driver.GetDevicePath() + L"x" ), File::Read ); }, 2 ) );
    driver.Stop();
    EXPECT_TRUE( ThrowsLeaf( Leaf::FileNotFound, [ & ] { OpenDevice(); }, 2 ) );
}

TEST_F( FileControlTest, RequestCarriesCodeInputAndOutputSize )
{
    driver.SetNumber( L"OutputSize", 24 );
    const LPtrRef< File > device = OpenDevice();
    const unsigned char request[] = { 1, 2, 3, 4, 5, 6, 7 };
    const LBuffer output = device->Control( Code, LBuffer( request, sizeof( request ) ), 24, 0 );
    EXPECT_TRUE( IsAnswer( output, 24 ) );
    EXPECT_EQ( driver.GetNumber( L"LastCode" ), Code );
    EXPECT_EQ( driver.GetBytes( L"LastInput" ), std::vector< unsigned char >( request, request + sizeof( request ) ) );
    EXPECT_EQ( TakeOutputLengths(), std::vector< unsigned int >{ 24 } );

    // Without input nothing is sent; the output is cut to what came back.
    driver.SetNumber( L"OutputSize", 10 );
    EXPECT_TRUE( IsAnswer( device->Control( Code + 4, 24, 0 ), 10 ) );
    EXPECT_EQ( driver.GetNumber( L"LastCode" ), Code + 4 );
    EXPECT_TRUE( driver.GetBytes( L"LastInput" ).empty() );
    EXPECT_EQ( TakeOutputLengths(), std::vector< unsigned int >{ 24 } );

    driver.SetNumber( L"OutputSize", 0 );
    EXPECT_EQ( device->Control( Code, 16, 0 ).Size(), 0u );
}

TEST_F( FileControlTest, OutputGrowsUntilTheAnswerFits )
{
    const LPtrRef< File > device = OpenDevice();
    struct
    {
        unsigned int outputSize;
        unsigned int answer;
        std::vector< unsigned int > tried;
    } const cases[] = {
        { 0, 200, { 0, 64, 128, 256 } },
        { 0, 64, { 0, 64 } },
        { 10, 30, { 10, 20, 40 } },
        { 300, 200, { 300 } },
        { 0, 0, { 0 } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "output " << c.outputSize << ", answer " << c.answer );
        driver.SetNumber( L"OutputSize", c.answer );
        TakeOutputLengths();
        EXPECT_TRUE( IsAnswer( device->Control( Code, c.outputSize, 1 ), c.answer ) );
        EXPECT_EQ( TakeOutputLengths(), c.tried );
    }
}

TEST_F( FileControlTest, MoreDataWithoutGrowthIsAnError )
{
    driver.SetNumber( L"OutputSize", 100 );
    const LPtrRef< File > device = OpenDevice();
    TakeOutputLengths();
    EXPECT_TRUE( ThrowsLeaf( Leaf::MoreData, [ & ] { device->Control( Code, 24, 0 ); }, 234 ) );
    EXPECT_TRUE( ThrowsLeaf( Leaf::MoreData, [ & ] { device->Control( Code, LBuffer( "in", 2 ), 0, 0 ); }, 234 ) );
    EXPECT_EQ( TakeOutputLengths(), ( std::vector< unsigned int >{ 24, 0 } ) );
}

TEST_F( FileControlTest, RequestWithoutOutputAcceptsMoreData )
{
    driver.SetNumber( L"OutputSize", 50 );
    const LPtrRef< File > device = OpenDevice();
    TakeOutputLengths();
    device->Control( Code, LBuffer( "request", 7 ) );
    EXPECT_EQ( driver.GetBytes( L"LastInput" ), ( std::vector< unsigned char >{ 'r', 'e', 'q', 'u', 'e', 's', 't' } ) );
    EXPECT_EQ( TakeOutputLengths(), std::vector< unsigned int >{ 0 } );
}

TEST_F( FileControlTest, StatusOfTheDeviceReachesTheCaller )
{
    const LPtrRef< File > device = OpenDevice();
    // Each status as DeviceIoControl reports it, with the class Control gives it.
    struct
    {
        unsigned int status;
        Leaf leaf;
        unsigned int code;
        bool acceptedWithoutOutput;
    } const cases[] = {
        { 0xC0000022u, Leaf::AccessDenied, 5, false },      // access denied
        { 0xE0000001u, Leaf::Plain, 0xE0000001u, false },   // a driver's own status, unchanged
        { 0xE0000004u, Leaf::Plain, 0xE0000004u, false },
        { 0xC0000010u, Leaf::Plain, 1, false },             // invalid device request
        { 0xC0000034u, Leaf::Plain, 2, false },             // not found: no leaf here
        { 0x80000005u, Leaf::MoreData, 234, true },         // buffer overflow
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "status " << std::hex << c.status );
        driver.SetNumber( L"Status", c.status );
        EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { device->Control( Code, LBuffer( "x", 1 ), 16, 0 ); }, c.code ) );
        if ( c.acceptedWithoutOutput )
        {
            device->Control( Code, LBuffer( "x", 1 ) );
        }
        else
        {
            EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { device->Control( Code, LBuffer( "x", 1 ) ); }, c.code ) );
        }
    }
    // Growth only follows more data.
    driver.SetNumber( L"Status", 0xC0000022u );
    TakeOutputLengths();
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { device->Control( Code, 0, 1 ); }, 5 ) );
    EXPECT_EQ( TakeOutputLengths(), std::vector< unsigned int >{ 0 } );
}

TEST_F( FileControlTest, FileOperationsOnADeviceFail )
{
    // What Wine answers for a device that serves only control requests; the
    // codes have no leaf in these operations.
    const LPtrRef< File > device = OpenDevice();
    EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { device->GetSize(); }, 1 ) );
    EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { device->SetTime( 1, 2, 3 ); }, ERROR_BAD_DEV_TYPE ) );
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { device->Write( "x", 1 ); }, 5 ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< FileMapping::Exception >(
        [ & ] { FileMapping( device, FileMapping::ReadOnly, 0 ); }, ERROR_INVALID_HANDLE ) );
}

TEST_F( FileControlTest, LoadedImageCannotBeDeleted )
{
    const LUnicodeString image = U( driver.GetImagePath() );
    EXPECT_EQ( File::IsExist( image ), 1u );
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { File::Delete( image ); }, 5 ) );
    EXPECT_EQ( File::IsExist( image ), 1u );
    EXPECT_TRUE( OpenDevice().Valid() );

    // Once the driver is unloaded the image goes.
    driver.Stop();
    File::Delete( image );
    EXPECT_EQ( File::IsExist( image ), 0u );
}
