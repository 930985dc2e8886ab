// The lifetime's route through the driver's usage device, and the device
// queries, against the stand-in kernel driver (tests/standins/driver) loaded
// by Wine's driver host: it takes the usage requests as the drivers of the
// program do, writes the records below its own service key from its own
// process, records each request it receives and answers the version query as
// the test chooses. Wine has no driver of its own that could do this.
//
// The registry's refusal that starts the route is real: the test's thread
// impersonates its token with the Administrators group for denial only
// (RestrictedCaller) and the service key lets only administrators write, so
// the thread is refused while the driver host, with the full token, writes.
#include "LifeTimeTestSupport.h"

#include "TestPaths.h"
#include "drivermanagement/gen4/GenericLifeTime.h"
#include "support/StandInDriver.h"
#include "system/File.h"
#include "system/RegistryKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using DriverManagement::BaseLifeTime;
using DriverManagement::BuildType;
using DriverManagement::NoVersionRequirement;
using DriverManagement::PackOsVersion;
using LCommon::System::File;
using LCommon::System::RegistryKey;
using namespace LifeTimeTests;
namespace Gen4 = DriverManagement::Gen4;

namespace {

// The device name of the driver build these tests use, and the control code
// of its version query.
const wchar_t DeviceName[] = L"DeviceLifeTimeTest";
const unsigned int VersionCode = 0x92012400;

// A driver's lifetime as the drivers of the program build it: both routes go
// to the usage device with control code 0.
class UsageLifeTime : public Gen4::GenericLifeTime
{
public:
    UsageLifeTime( const std::wstring &service, const std::wstring &unique, const std::wstring &file,
                   const std::wstring &device )
        : Gen4::GenericLifeTime( U( service ), U( unique ), U( file ) ), m_device( U( device ) )
    {
    }
    void AttachThroughDriver( unsigned int newlyInstalled ) override { AttachByDevice( m_device, 0, newlyInstalled ); }
    void DetachThroughDriver() override { DetachByDevice( m_device, 0 ); }

private:
    LUnicodeString m_device;
};

std::vector< unsigned char > Utf16( const std::wstring &text )
{
    std::vector< unsigned char > bytes;
    for ( wchar_t c : text )
    {
        bytes.push_back( static_cast< unsigned char >( c ) );
        bytes.push_back( static_cast< unsigned char >( c >> 8 ) );
    }
    bytes.push_back( 0 );
    bytes.push_back( 0 );
    return bytes;
}

class DeviceLifeTimeTest : public testing::Test
{
protected:
    DeviceLifeTimeTest()
        : service( OwnName( L"VxLifeTime_Device_" ) ), lifeTime( ServicesPath + service + L"\\LifeTime" ),
          driver( service, DeviceName ), removable( VX_REMOVABLE_DRIVE )
    {
        Registry::DeleteTree( lifeTime );
    }
    ~DeviceLifeTimeTest() override { Registry::DeleteTree( lifeTime ); }

    void SetUp() override { driver.Start(); }

    LPtrRef< UsageLifeTime > Make( const std::wstring &unique, const std::wstring &file )
    {
        return LPtrRef< UsageLifeTime >( new UsageLifeTime( service, unique, file, driver.GetUsageDevicePath() ) );
    }
    std::wstring Record( const std::wstring &unique ) const { return lifeTime + L"\\" + unique; }
    std::wstring ServiceKey() const { return ServicesPath + service; }

    // The requests the driver has received since the last call: their
    // number, and the last one's code and input.
    unsigned int TakeRequests()
    {
        const unsigned int count =
            driver.HasValue( L"OutputLengths" ) ? static_cast< unsigned int >( driver.GetBytes( L"OutputLengths" ).size() / 4 ) : 0;
        driver.DeleteValue( L"OutputLengths" );
        return count;
    }
    std::vector< unsigned char > LastInput() const { return driver.GetBytes( L"LastInput" ); }

    const std::wstring service;
    const std::wstring lifeTime;
    StandIn::Driver driver;
    ScratchFolder removable;
};

} // namespace

TEST_F( DeviceLifeTimeTest, AttachRequestByteForByte )
{
    struct
    {
        const char *name;
        std::wstring file;
        unsigned int newlyInstalled;
        std::vector< unsigned char > request;
    } const cases[] = {
        // A fixed drive: unique name of 3 characters, file path of 10.
        { "file-bound", L"C:\\abc.exe", 0,
          { 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 8, 0, 16, 0, 22, 0, 'A', 0, 'p', 0, 'p', 0, 0, 0,
            'C', 0, ':', 0, '\\', 0, 'a', 0, 'b', 0, 'c', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0, 0, 0 } },
        // A removable drive: no path, zeros at 12 to 15; only the low 8 bits
        // of newlyInstalled.
        { "time-bound", std::wstring( VX_REMOVABLE_DRIVE ) + L"abc.exe", 0x101,
          { 1, 0, 0, 0, 1, 0, 0, 0, 16, 0, 8, 0, 0, 0, 0, 0, 'A', 0, 'p', 0, 'p', 0, 0, 0 } },
        { "newlyInstalled 0x100", L"C:\\abc.exe", 0x100,
          { 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 8, 0, 16, 0, 22, 0, 'A', 0, 'p', 0, 'p', 0, 0, 0,
            'C', 0, ':', 0, '\\', 0, 'a', 0, 'b', 0, 'c', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0, 0, 0 } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        Registry::DeleteTree( lifeTime );
        TakeRequests();
        const unsigned long long before = Now();
        Make( L"App", c.file )->AttachByDevice( U( driver.GetUsageDevicePath() ), 0, c.newlyInstalled );
        const unsigned long long after = Now();
        EXPECT_EQ( 1u, TakeRequests() );
        EXPECT_EQ( 0u, driver.GetNumber( L"LastCode" ) );
        EXPECT_EQ( c.request, LastInput() );

        // What the driver made of it.
        const bool fileBound = c.request[ 0 ] == 0;
        EXPECT_EQ( fileBound ? 0 : 1, Registry::Number( Record( L"App" ), L"Mode" ) );
        EXPECT_EQ( fileBound ? c.file : L"?", Registry::Text( Record( L"App" ), L"File" ) );
        if ( !fileBound )
        {
            // The driver's clock is finer than the millisecond of Now().
            const unsigned long long time = Registry::Time( Record( L"App" ), L"Time" );
            EXPECT_LE( before, time );
            EXPECT_GT( after + 10000, time );
        }
        EXPECT_EQ( c.request[ 4 ], Registry::Number( lifeTime, L"Auto" ) );
        EXPECT_EQ( 1u, Make( L"App", c.file )->IsAttached() );
    }
}

TEST_F( DeviceLifeTimeTest, DetachRequestByteForByte )
{
    Make( L"App", L"C:\\abc.exe" )->AttachByDevice( U( driver.GetUsageDevicePath() ), 0, 1 );
    Make( L"Two", L"C:\\two.exe" )->AttachByDevice( U( driver.GetUsageDevicePath() ), 0, 1 );
    TakeRequests();
    Make( L"App", L"" )->DetachByDevice( U( driver.GetUsageDevicePath() ), 0 );
    EXPECT_EQ( 1u, TakeRequests() );
    EXPECT_EQ( 0u, driver.GetNumber( L"LastCode" ) );
    EXPECT_EQ( ( std::vector< unsigned char >{ 'A', 0, 'p', 0, 'p', 0, 0, 0 } ), LastInput() );
    EXPECT_FALSE( Registry::HasKey( Record( L"App" ) ) );
    EXPECT_EQ( std::vector< std::wstring >{ L"Two" }, Registry::Childs( lifeTime ) );
    EXPECT_EQ( 1, Registry::Number( lifeTime, L"Auto" ) );
    // The driver fails a detach of a record it does not have (error 2).
    EXPECT_TRUE( VxTest::RaisesWindowsError< File::Exception >(
        [ & ] { Make( L"App", L"" )->DetachByDevice( U( driver.GetUsageDevicePath() ), 0 ); }, 2 ) );
}

TEST_F( DeviceLifeTimeTest, PreconditionsComeBeforeTheDevice )
{
    const LUnicodeString device = U( driver.GetUsageDevicePath() );
    TakeRequests();
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { Make( L"", L"" )->AttachByDevice( device, 0, 0 ); },
                                          "m_unique.Length() != 0" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { Make( L"App", L"" )->AttachByDevice( device, 0, 0 ); },
                                          "m_filePathName.Length() != 0" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { Make( L"", L"C:\\abc.exe" )->DetachByDevice( device, 0 ); },
                                          "m_unique.Length() != 0" ) );
    EXPECT_EQ( 0u, TakeRequests() );
}

TEST_F( DeviceLifeTimeTest, TextTooLongForItsLengthFieldIsNotSent )
{
    // U and F are 16-bit fields: 32,766 characters and the terminator are the
    // most they hold (65,534 bytes).
    const std::wstring longest( 32766, L'u' );
    const std::wstring tooLong( 32767, L'u' );
    const std::wstring longPath = L"C:\\" + std::wstring( 31997, L'f' );
    const std::wstring tooLongPath = L"C:\\" + std::wstring( 32764, L'f' );
    const std::wstring removablePath = std::wstring( VX_REMOVABLE_DRIVE ) + L"abc.exe";
    const size_t refused = 0;
    // A path that long cannot be placed on a volume: the volume query fails
    // before the request is built (Wine: 87; on Windows as well, since the
    // system's own form of the path outgrows its 16-bit string).
    const size_t notPlaced = 1;
    struct
    {
        const char *name;
        std::wstring unique;
        std::wstring file;
        size_t sent; // bytes of the request, or refused, or notPlaced
    } const cases[] = {
        { "unique name too long", tooLong, L"C:\\abc.exe", refused },
        { "unique name too long, time-bound", tooLong, removablePath, refused },
        { "file path too long", L"App", tooLongPath, notPlaced },
        { "longest unique name", longest, L"C:\\abc.exe", 16 + 65534 + 22 },
        { "long file path", L"App", longPath, 16 + 8 + 64002 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        TakeRequests();
        driver.DeleteValue( L"LastInput" );
        const LPtrRef< UsageLifeTime > object = Make( c.unique, c.file );
        const LUnicodeString device = U( driver.GetUsageDevicePath() );
        if ( c.sent == refused || c.sent == notPlaced )
        {
            if ( c.sent == refused )
            {
                EXPECT_TRUE( Raises< BaseLifeTime::TextTooLongException >( [ & ] { object->AttachByDevice( device, 0, 1 ); } ) );
            }
            else
            {
                EXPECT_TRUE( VxTest::RaisesWindowsError< File::Exception >(
                    [ & ] { object->AttachByDevice( device, 0, 1 ); }, ERROR_INVALID_PARAMETER ) );
            }
            EXPECT_EQ( 0u, TakeRequests() );
            EXPECT_FALSE( driver.HasValue( L"LastInput" ) );
            continue;
        }
        // Sent whole; the driver may refuse a key name that long, which is
        // its answer to a whole request.
        try
        {
            object->AttachByDevice( device, 0, 1 );
        }
        catch ( const File::Exception & )
        {
        }
        EXPECT_EQ( 1u, TakeRequests() );
        const std::vector< unsigned char > request = LastInput();
        ASSERT_EQ( c.sent, request.size() );
        EXPECT_EQ( 0, request[ request.size() - 1 ] );
        EXPECT_EQ( 0, request[ request.size() - 2 ] );
        EXPECT_EQ( Utf16( c.unique ).size(), static_cast< size_t >( request[ 10 ] | request[ 11 ] << 8 ) );
    }
    // Through Attach the refusal reaches the caller as it is.
    Registry::DeleteTree( lifeTime );
    WriteProtection protection( ServiceKey() );
    RestrictedCaller caller;
    EXPECT_TRUE( Raises< BaseLifeTime::TextTooLongException >( [ & ] { Make( tooLong, L"C:\\abc.exe" )->Attach( 1 ); } ) );
    EXPECT_EQ( 0u, TakeRequests() );
}

TEST_F( DeviceLifeTimeTest, RefusedRegistryWritesGoThroughTheDriver )
{
    const std::wstring fixedFile = L"C:\\abc.exe";
    const std::wstring removableFile = removable / L"abc.exe";
    // Without a refusal the driver is never asked.
    TakeRequests();
    Make( L"Writer", fixedFile )->Attach( 0 );
    Make( L"Writer", fixedFile )->Detach();
    EXPECT_EQ( 0u, TakeRequests() );
    Registry::DeleteTree( lifeTime );

    WriteProtection protection( ServiceKey() );
    RestrictedCaller caller;
    ASSERT_EQ( ERROR_ACCESS_DENIED, RestrictedCaller::OpenForAll( ServiceKey() ) ) << "the caller may not write";

    Make( L"App", fixedFile )->Attach( 1 );
    EXPECT_EQ( 1u, TakeRequests() );
    EXPECT_EQ( 46u, LastInput().size() );
    EXPECT_EQ( 0, Registry::Number( Record( L"App" ), L"Mode" ) );
    EXPECT_EQ( fixedFile, Registry::Text( Record( L"App" ), L"File" ) );
    EXPECT_EQ( 1, Registry::Number( lifeTime, L"Auto" ) );
    EXPECT_EQ( 1u, Make( L"App", fixedFile )->IsAttached() );
    // Present and valid: nothing to write, the driver is not asked.
    Make( L"App", fixedFile )->Attach( 1 );
    EXPECT_EQ( 0u, TakeRequests() );

    // A time-bound record is refreshed through the driver.
    Make( L"Removable", removableFile )->Attach( 0 );
    EXPECT_EQ( 1u, TakeRequests() );
    const unsigned long long first = Registry::Time( Record( L"Removable" ), L"Time" );
    ASSERT_NE( 0u, first );
    ::Sleep( 20 );
    Make( L"Removable", removableFile )->Attach( 0 );
    EXPECT_EQ( 1u, TakeRequests() );
    EXPECT_LT( first, Registry::Time( Record( L"Removable" ), L"Time" ) );

    // The driver made the LifeTime key; once it refuses the caller too, a
    // detach goes to the driver. Without a record there is nothing to ask.
    WriteProtection lifeTimeProtection( lifeTime );
    ASSERT_EQ( ERROR_ACCESS_DENIED, RestrictedCaller::OpenForAll( lifeTime ) );
    Make( L"App", L"" )->Detach();
    EXPECT_EQ( 1u, TakeRequests() );
    EXPECT_EQ( Utf16( L"App" ), LastInput() );
    EXPECT_FALSE( Registry::HasKey( Record( L"App" ) ) );
    Make( L"App", L"" )->Detach();
    EXPECT_EQ( 0u, TakeRequests() );
    EXPECT_EQ( std::vector< std::wstring >{ L"Removable" }, Registry::Childs( lifeTime ) );
}

TEST_F( DeviceLifeTimeTest, AFailedRouteReportsTheRegistryRefusal )
{
    // How the route fails, and for which operation.
    struct
    {
        const char *name;
        std::function< void() > arrange;
    } const failures[] = {
        { "driver not loaded", [ & ] { driver.Stop(); } },
        { "request refused", [ & ] { driver.SetNumber( L"Status", 0xC0000022u ); } },
        { "request failed", [ & ] { driver.SetNumber( L"Status", 0xC0000010u ); } },
    };
    for ( const auto &failure : failures )
    {
        SCOPED_TRACE( failure.name );
        Registry::DeleteTree( lifeTime );
        Make( L"App", L"C:\\old.exe" )->AttachByDevice( U( driver.GetUsageDevicePath() ), 0, 0 );
        WriteProtection protection( ServiceKey() );
        WriteProtection lifeTimeProtection( lifeTime );
        const std::wstring before = Registry::Dump( lifeTime );
        failure.arrange();
        {
            RestrictedCaller caller;
            for ( const auto &operation : std::vector< std::function< void() > >{
                      [ & ] { Make( L"App", L"C:\\abc.exe" )->Attach( 1 ); }, [ & ] { Make( L"App", L"" )->Detach(); } } )
            {
                try
                {
                    operation();
                    ADD_FAILURE() << "nothing thrown";
                }
                catch ( const LBaseException &e )
                {
                    // A copy of the registry's exception: its class, code and
                    // raise site.
                    EXPECT_EQ( std::string( typeid( RegistryKey::AccessDeniedException ).name() ), typeid( e ).name() );
                    const auto *denied = dynamic_cast< const RegistryKey::AccessDeniedException * >( &e );
                    EXPECT_TRUE( denied && denied->GetWindowsError() == 5 );
                    EXPECT_NE( nullptr, std::strstr( e.GetFunction() ? e.GetFunction() : "", "RegistryKey::Open" ) )
                        << ( e.GetFunction() ? e.GetFunction() : "" );
                }
            }
        }
        EXPECT_EQ( before, Registry::Dump( lifeTime ) );
        driver.DeleteValue( L"Status" );
        if ( std::string( failure.name ) == "driver not loaded" )
            driver.Start();
    }
}

TEST_F( DeviceLifeTimeTest, DeviceExistence )
{
    const LUnicodeString usage = U( driver.GetUsageDevicePath() );
    const LUnicodeString status = U( driver.GetDevicePath() );
    EXPECT_EQ( 1u, Gen4::IsDeviceExist( usage ) );
    EXPECT_EQ( 1u, Gen4::IsDeviceExist( status ) );
    EXPECT_EQ( 0u, Gen4::IsDeviceExist( U( driver.GetUsageDevicePath() + L"x" ) ) );
    driver.Stop();
    EXPECT_EQ( 0u, Gen4::IsDeviceExist( usage ) );
    EXPECT_EQ( 0u, Gen4::IsDeviceExist( status ) );
    EXPECT_EQ( 0u, Gen4::IsDeviceVersionMeet( usage, VersionCode, BuildType::Unknown, NoVersionRequirement,
                                              NoVersionRequirement ) );
    // A driver without a status device.
    driver.SetNumber( L"NoStatusDevice", 1 );
    driver.Start();
    EXPECT_EQ( 1u, Gen4::IsDeviceExist( usage ) );
    EXPECT_EQ( 0u, Gen4::IsDeviceExist( status ) );
    // A path that is not a device's: "path not found" is an answer too.
    EXPECT_EQ( 0u, Gen4::IsDeviceExist( L"C:\\missing\\missing" ) );
}

TEST_F( DeviceLifeTimeTest, VersionAnswers )
{
    const unsigned long long v25 = PackOsVersion( 2, 5 );
    const unsigned long long os61 = PackOsVersion( 6, 1 );
    const unsigned long long any = NoVersionRequirement;
    const unsigned int none = 0xFFFFFFFFu;
    struct
    {
        const char *name;
        unsigned int size;
        unsigned int words[ 5 ]; // major, minor, build flags, target major and minor
        BuildType buildType;
        unsigned long long version;
        unsigned long long osVersion;
        unsigned int meets;
    } const cases[] = {
        { "all as expected", 24, { 2, 5, 0, 6, 1 }, BuildType::Release, v25, os61, 1 },
        { "newer driver", 24, { 3, 0, 0, 6, 1 }, BuildType::Release, v25, os61, 1 },
        { "older driver", 24, { 2, 4, 0, 6, 1 }, BuildType::Release, v25, os61, 0 },
        { "module with a build number", 24, { 2, 5, 0, 6, 1 }, BuildType::Release, v25 | 0x10000, os61, 0 },
        { "only 16 bits of each word", 24, { 0x10002, 0x10005, 0, 6, 1 }, BuildType::Release, v25, os61, 1 },
        { "other target system", 24, { 2, 5, 0, 6, 2 }, BuildType::Release, v25, os61, 0 },
        { "no target requirement", 24, { 2, 5, 0, 6, 2 }, BuildType::Release, v25, any, 1 },
        { "debug driver", 24, { 2, 5, 0x1, 6, 1 }, BuildType::Release, v25, os61, 0 },
        { "debug wins over private", 24, { 2, 5, 0x29, 6, 1 }, BuildType::Debug, v25, os61, 1 },
        { "0x28 is private", 24, { 2, 5, 0x28, 6, 1 }, BuildType::Private, v25, os61, 1 },
        { "0x28 is not special", 24, { 2, 5, 0x28, 6, 1 }, BuildType::Special, v25, os61, 0 },
        { "special", 24, { 2, 5, 0x20, 6, 1 }, BuildType::Special, v25, os61, 1 },
        { "any build type", 24, { 2, 5, 0x1, 6, 1 }, BuildType::Unknown, v25, os61, 1 },
        { "no requirement at all", 24, { 0, 0, 0x8, 0, 0 }, BuildType::Unknown, any, any, 1 },
        { "major not given", 24, { none, 0, 0, 6, 1 }, BuildType::Release, v25, os61, 1 },
        { "minor not given", 24, { 1, none, 0, 6, 1 }, BuildType::Release, v25, os61, 1 },
        { "target not given", 24, { 2, 5, 0, none, 1 }, BuildType::Release, v25, PackOsVersion( 5, 0 ), 1 },
        { "20 bytes", 20, { 2, 5, 0, 6, 2 }, BuildType::Release, v25, os61, 0 },
        { "12 bytes: no target", 12, { 2, 5, 0, 6, 2 }, BuildType::Release, v25, os61, 1 },
        { "12 bytes: build type read", 12, { 2, 5, 0x1, 6, 1 }, BuildType::Release, v25, os61, 0 },
        { "8 bytes: no build type", 8, { 2, 5, 0x1, 6, 2 }, BuildType::Release, v25, os61, 1 },
        { "8 bytes: version read", 8, { 2, 4, 0, 6, 1 }, BuildType::Release, v25, os61, 0 },
        { "short of a version", 4, { 1, 0, 0x1, 6, 2 }, BuildType::Release, v25, os61, 1 },
        { "0 bytes", 0, { 1, 0, 0x1, 6, 2 }, BuildType::Release, v25, os61, 1 },
        // More than the 24 bytes asked for: taken as an empty answer.
        { "more data", 32, { 1, 0, 0x1, 6, 2 }, BuildType::Release, v25, os61, 1 },
    };
    const wchar_t *names[] = { L"VersionMajor", L"VersionMinor", L"BuildFlags", L"TargetMajor", L"TargetMinor" };
    const LUnicodeString usage = U( driver.GetUsageDevicePath() );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        driver.SetNumber( L"VersionSize", c.size );
        for ( int i = 0; i < 5; ++i )
            driver.SetNumber( names[ i ], c.words[ i ] );
        TakeRequests();
        EXPECT_EQ( c.meets, Gen4::IsDeviceVersionMeet( usage, VersionCode, c.buildType, c.version, c.osVersion ) );
        // One query of 24 bytes, without input.
        EXPECT_EQ( 1u, TakeRequests() );
        EXPECT_EQ( VersionCode, driver.GetNumber( L"LastCode" ) );
        EXPECT_TRUE( LastInput().empty() );
    }
    // Other failures of the query reach the caller.
    driver.SetNumber( L"Status", 0xC0000010u );
    EXPECT_TRUE( VxTest::RaisesWindowsError< File::Exception >(
        [ & ] { Gen4::IsDeviceVersionMeet( usage, VersionCode, BuildType::Unknown, any, any ); }, 1 ) );
    driver.SetNumber( L"Status", 0xC0000022u );
    EXPECT_TRUE( VxTest::RaisesWindowsError< File::AccessDeniedException >(
        [ & ] { Gen4::IsDeviceVersionMeet( usage, VersionCode, BuildType::Unknown, any, any ); }, 5 ) );
}

// Each of the five drivers' builds of the stand-in answers the version query
// on its own control code and serves both device names. The services carry
// the test's own names; the device names are the drivers'.
TEST( StandInDriverBuildsTest, EachDriverAnswersItsOwnVersionCode )
{
    struct
    {
        const wchar_t *device;
        unsigned int code;
    } const drivers[] = {
        { L"vxlnk03", 0x92012400 }, { L"vxlnk04", 0x92012400 }, { L"vxvol02", 0x89082400 },
        { L"vxaid02", 0x90012400 }, { L"vxenv01", 0x91012400 },
    };
    for ( const auto &d : drivers )
    {
        SCOPED_TRACE( Narrow( d.device ) );
        StandIn::Driver driver( std::wstring( L"VxLifeTime_Build_" ) + d.device, d.device );
        driver.SetNumber( L"VersionMajor", 3 );
        driver.Start();
        const LUnicodeString usage = U( driver.GetUsageDevicePath() );
        EXPECT_EQ( L"\\\\.\\" + std::wstring( d.device ) + L"i", driver.GetUsageDevicePath() );
        EXPECT_EQ( 1u, Gen4::IsDeviceExist( U( driver.GetDevicePath() ) ) );
        EXPECT_EQ( 1u, Gen4::IsDeviceVersionMeet( usage, d.code, BuildType::Release, PackOsVersion( 3, 0 ), NoVersionRequirement ) );
        EXPECT_EQ( 0u, Gen4::IsDeviceVersionMeet( usage, d.code, BuildType::Release, PackOsVersion( 3, 1 ), NoVersionRequirement ) );
        EXPECT_EQ( d.code, driver.GetNumber( L"LastCode" ) );
    }
}
