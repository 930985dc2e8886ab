// The header test of PE modules, the modules of the drivers and system
// directories, and modules built with the empty container, against Wine's
// real files and mappings.
//
// The images come from the build (tests/standins/modules): release.dll is a
// 64-bit image for system 6.1, release32.dll a 32-bit one for 5.1. Images
// for other processors and malformed headers are copies of release.dll (or
// release32.dll) with the one header field changed, or cut short; each case
// says which.
#include "ModuleTestSupport.h"

#include "drivermanagement/BaseDriverModule.h"
#include "drivermanagement/BaseModule.h"
#include "drivermanagement/BasePeModule.h"
#include "drivermanagement/BaseSystemModule.h"
#include "drivermanagement/NullPeModuleContainer.h"
#include "support/Assertions.h"
#include "system/FileMappingView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string.h>

using namespace DriverManagement;
using namespace ModuleTests;
using LCommon::System::FileMappingView;
using LCommon::System::Manager;

namespace {

// The offset of the NT headers in an image's bytes.
unsigned int NtHeaders( const std::string &image )
{
    unsigned int offset = 0;
    if ( image.size() >= 64 )
        memcpy( &offset, image.data() + 60, sizeof( offset ) );
    return offset;
}

std::string With16( std::string image, size_t offset, unsigned short value )
{
    memcpy( &image[ offset ], &value, sizeof( value ) );
    return image;
}

std::string With32( std::string image, size_t offset, unsigned int value )
{
    memcpy( &image[ offset ], &value, sizeof( value ) );
    return image;
}

// Offsets from the NT headers.
const size_t Machine = 4;
const size_t OptionalHeaderSize = 20;
const size_t Magic = 24;

// Opens the file sharing nothing and cuts it to nothing: the open fails while
// anything else holds the file open, the cut (Wine answers 1224, a
// user-mapped file) while a mapping or a view of it is left. The file is
// empty afterwards.
bool IsFreeToCut( const std::wstring &path )
{
    HANDLE file = ::CreateFileW( path.c_str(), GENERIC_READ | GENERIC_WRITE, /*share=*/0, 0, OPEN_EXISTING, 0, 0 );
    if ( file == INVALID_HANDLE_VALUE )
        return false;
    const BOOL cut = ::SetEndOfFile( file );
    ::CloseHandle( file );
    return cut != 0;
}

enum class Answer
{
    No,
    Yes,
    // FileMappingView::Exception
    ViewFails
};

const unsigned long long Os61 = PackOsVersion( 6, 1 );
const unsigned long long Os51 = PackOsVersion( 5, 1 );

class BasePeModuleTest : public testing::Test
{
protected:
    ScratchFolder folder;
};

} // namespace

TEST_F( BasePeModuleTest, IsFreeToCutSeesAnOpenFileAndAMapping )
{
    const std::string image = ImageBytes( L"release" );
    const std::wstring path = folder.MakeFile( L"mapped.dll", image );
    HANDLE file = ::CreateFileW( path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( file, INVALID_HANDLE_VALUE );
    EXPECT_FALSE( IsFreeToCut( path ) );
    HANDLE mapping = ::CreateFileMappingW( file, 0, PAGE_READONLY, 0, 0, 0 );
    ASSERT_NE( mapping, nullptr );
    ::CloseHandle( file );
    EXPECT_FALSE( IsFreeToCut( path ) );
    void *view = ::MapViewOfFile( mapping, FILE_MAP_READ, 0, 0, 64 );
    ASSERT_NE( view, nullptr );
    ::CloseHandle( mapping );
    EXPECT_FALSE( IsFreeToCut( path ) );
    EXPECT_EQ( ScratchFolder::ReadFile( path ), image );
    ::UnmapViewOfFile( view );
    EXPECT_TRUE( IsFreeToCut( path ) );
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "" );
}

// Each case runs the header test alone and then the whole test. Wine's
// version functions already refuse most malformed headers, and the version
// test comes first; the header test alone shows the header rules for those
// too.
TEST_F( BasePeModuleTest, TheHeadersMustNameTheContainersProcessorAndSystem )
{
    const std::string image = ImageBytes( L"release" );
    const std::string image32 = ImageBytes( L"release32" );
    const size_t e = NtHeaders( image );
    const size_t e32 = NtHeaders( image32 );
    ASSERT_GT( e, 0u );
    ASSERT_GT( e32, 0u );
    struct
    {
        const char *what;
        std::string file;
        MachineType machine;
        unsigned long long osVersion;
        // What Wine's version functions make of the file: the version test
        // comes first, so it decides whenever they find no fixed information.
        unsigned int versionReadable;
        Answer header;
    } const cases[] = {
        { "64-bit image for its processor and system", image, Manager::Amd64, Os61, 1, Answer::Yes },
        { "64-bit image for any processor", image, Manager::Unknown, Os61, 1, Answer::Yes },
        { "64-bit image for any system", image, Manager::Amd64, NoVersionRequirement, 1, Answer::Yes },
        { "64-bit image, a 32-bit processor wanted", image, Manager::I386, Os61, 1, Answer::No },
        { "64-bit image, an Itanium wanted", image, Manager::Ia64, Os61, 1, Answer::No },
        { "64-bit image, a newer system wanted", image, Manager::Amd64, PackOsVersion( 6, 2 ), 1, Answer::No },
        { "64-bit image, an older system wanted", image, Manager::Amd64, PackOsVersion( 6, 0 ), 1, Answer::No },
        { "64-bit image, the 32-bit image's system wanted", image, Manager::Amd64, Os51, 1, Answer::No },
        { "32-bit image for its processor and system", image32, Manager::I386, Os51, 1, Answer::Yes },
        { "32-bit image, a 64-bit processor wanted", image32, Manager::Amd64, Os51, 1, Answer::No },
        { "32-bit image, the 64-bit image's system wanted", image32, Manager::I386, Os61, 1, Answer::No },
        { "32-bit image for anything", image32, Manager::Unknown, NoVersionRequirement, 1, Answer::Yes },
        // Copies with the machine field changed.
        { "Itanium copy for an Itanium", With16( image, e + Machine, 0x200 ), Manager::Ia64, Os61, 1, Answer::Yes },
        { "Itanium copy, a 64-bit processor wanted", With16( image, e + Machine, 0x200 ), Manager::Amd64, Os61, 1,
          Answer::No },
        // A machine outside the three fails even where any processor will do.
        { "ARM64 copy for any processor", With16( image, e + Machine, 0xAA64 ), Manager::Unknown, NoVersionRequirement,
          1, Answer::No },
        { "copy with a wrong PE signature", With32( image, e, 0x01004550 ), Manager::Unknown, NoVersionRequirement, 1,
          Answer::No },
        { "copy without \"MZ\"", With16( image, 0, 0x584D ), Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        { "empty file", "", Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        { "63 bytes", image.substr( 0, 63 ), Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        { "the DOS header alone", image.substr( 0, 64 ), Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        { "NT-header offset at the end", With32( image, 60, static_cast< unsigned int >( image.size() ) ),
          Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        // 0xFFFFFFF0 + 26 wraps to 10 in 32 bits.
        { "NT-header offset near 4 GB", With32( image, 60, 0xFFFFFFF0u ), Manager::Unknown, NoVersionRequirement, 0,
          Answer::No },
        { "cut one byte before the end of the magic", image.substr( 0, e + 25 ), Manager::Unknown,
          NoVersionRequirement, 0, Answer::No },
        { "copy with an unknown magic", With16( image, e + Magic, 0x107 ), Manager::Unknown, NoVersionRequirement, 0,
          Answer::No },
        // The 64-bit image's optional header is long enough for the 32-bit
        // form, whose operating-system version sits at the same offsets.
        { "64-bit copy with the 32-bit magic", With16( image, e + Magic, 0x10B ), Manager::Amd64, Os61, 0,
          Answer::Yes },
        { "64-bit copy with an optional header of 111 bytes", With16( image, e + OptionalHeaderSize, 111 ),
          Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        { "64-bit copy with an optional header of 112 bytes", With16( image, e + OptionalHeaderSize, 112 ),
          Manager::Amd64, Os61, 0, Answer::Yes },
        { "64-bit copy with no optional header", With16( image, e + OptionalHeaderSize, 0 ), Manager::Unknown,
          NoVersionRequirement, 0, Answer::No },
        { "32-bit copy with an optional header of 95 bytes", With16( image32, e32 + OptionalHeaderSize, 95 ),
          Manager::Unknown, NoVersionRequirement, 0, Answer::No },
        { "32-bit copy with an optional header of 96 bytes", With16( image32, e32 + OptionalHeaderSize, 96 ),
          Manager::I386, Os51, 0, Answer::Yes },
        // Cut short: the optional header is claimed but not all there.
        { "cut right after the magic", image.substr( 0, e + 26 ), Manager::Unknown, NoVersionRequirement, 0,
          Answer::ViewFails },
        { "cut one byte short of the optional header", image.substr( 0, e + 26 + 111 ), Manager::Unknown,
          NoVersionRequirement, 0, Answer::ViewFails },
        { "32-bit, cut one byte short of the optional header", image32.substr( 0, e32 + 26 + 95 ), Manager::Unknown,
          NoVersionRequirement, 0, Answer::ViewFails },
        { "cut at the end of the optional header", image.substr( 0, e + 26 + 112 ), Manager::Amd64, Os61, 0,
          Answer::Yes },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const std::wstring path = folder / L"module.dll";
        Attributes attributes;
        attributes.machine = c.machine;
        attributes.osVersion = c.osVersion;
        const LPtrRef< Container > container = Container::Create( attributes );
        const LPtrRef< BasePeModule > module( new BasePeModule( U( path ), container ) );

        folder.MakeFile( L"module.dll", c.file );
        const LPtrRef< BaseModule > versionOnly( new BaseModule( U( path ), container ) );
        EXPECT_EQ( versionOnly->IsInstalledUpToDate(), c.versionReadable );
        switch ( c.header )
        {
        case Answer::No:
        case Answer::Yes:
            EXPECT_EQ( module->IsHeaderUpToDate(), c.header == Answer::Yes ? 1u : 0u );
            break;
        case Answer::ViewFails:
            // Wine answers a view past the end of the mapping with 5.
            EXPECT_TRUE( VxTest::RaisesWindowsError< FileMappingView::Exception >(
                [ & ] { module->IsHeaderUpToDate(); }, ERROR_ACCESS_DENIED ) );
            break;
        }
        EXPECT_TRUE( IsFreeToCut( path ) );
        folder.MakeFile( L"module.dll", c.file );
        const unsigned int whole = c.versionReadable && c.header == Answer::Yes ? 1 : 0;
        EXPECT_EQ( module->IsInstalledUpToDate(), whole );
        EXPECT_TRUE( IsFreeToCut( path ) );
    }
}

TEST_F( BasePeModuleTest, TheWholeTestAsksTheContainerInOrder )
{
    const std::wstring path = folder.MakeFile( L"module.dll", ImageBytes( L"release" ) );
    Attributes attributes;
    attributes.machine = Manager::Amd64;
    attributes.osVersion = Os61;
    attributes.version = ImageVersion;
    attributes.buildType = BuildType::Release;
    const LPtrRef< Container > container = Container::Create( attributes );
    EXPECT_EQ( LPtrRef< BasePeModule >( new BasePeModule( U( path ), container ) )->IsInstalledUpToDate(), 1u );
    EXPECT_EQ( container->Asked(), "GetBuildType GetVersion GetTargetMachineType GetTargetOsVersion " );

    // A version test that fails leaves the headers unread and the container
    // unasked for them.
    attributes.version = 0x0003000000000000ull;
    const LPtrRef< Container > newer = Container::Create( attributes );
    EXPECT_EQ( LPtrRef< BasePeModule >( new BasePeModule( U( path ), newer ) )->IsInstalledUpToDate(), 0u );
    EXPECT_EQ( newer->Asked(), "GetBuildType GetVersion " );
}

TEST_F( BasePeModuleTest, HeadersBeyondFourGigabytesAreNoImage )
{
    // A sparse file of just over 4 GB whose NT headers, a copy of
    // release.dll's, sit near the 4 GB mark. A view spans 32 bits at most:
    // the headers cannot be mapped whole, and their end must not wrap round
    // to a small view.
    const std::string image = ImageBytes( L"release" );
    const size_t e = NtHeaders( image );
    const std::string ntHeaders = image.substr( e, 26 + 112 );
    struct
    {
        const char *what;
        unsigned int offset;
    } const cases[] = {
        // The headers up to the magic end past 4 GB.
        { "offset 0xFFFFFFF0", 0xFFFFFFF0u },
        // The headers up to the magic fit below 4 GB, the optional header does not.
        { "offset 0xFFFFFF80", 0xFFFFFF80u },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const std::wstring path = folder.MakeFile( L"large.dll", With32( image.substr( 0, 64 ), 60, c.offset ) );
        HANDLE file = ::CreateFileW( path.c_str(), GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0 );
        ASSERT_NE( file, INVALID_HANDLE_VALUE );
        LARGE_INTEGER at;
        at.QuadPart = c.offset;
        DWORD written = 0;
        EXPECT_TRUE( ::SetFilePointerEx( file, at, 0, FILE_BEGIN ) );
        EXPECT_TRUE( ::WriteFile( file, ntHeaders.data(), static_cast< DWORD >( ntHeaders.size() ), &written, 0 ) );
        at.QuadPart = 0x100001000ll;
        EXPECT_TRUE( ::SetFilePointerEx( file, at, 0, FILE_BEGIN ) );
        EXPECT_TRUE( ::SetEndOfFile( file ) );
        ::CloseHandle( file );

        Attributes attributes;
        const LPtrRef< BasePeModule > module( new BasePeModule( U( path ), Container::Create( attributes ) ) );
        EXPECT_EQ( module->IsHeaderUpToDate(), 0u );
        EXPECT_TRUE( IsFreeToCut( path ) );
    }
}

TEST_F( BasePeModuleTest, AMissingFileFailsTheHeaderTestAlone )
{
    const LPtrRef< BasePeModule > module(
        new BasePeModule( U( folder / L"missing.dll" ), Container::Create( Attributes() ) ) );
    EXPECT_EQ( module->IsInstalledUpToDate(), 0u );
    EXPECT_TRUE( VxTest::RaisesWindowsError< LCommon::System::File::FileNotFoundException >(
        [ & ] { module->IsHeaderUpToDate(); }, ERROR_FILE_NOT_FOUND ) );
}

TEST( ModuleDirectoryTest, DriverAndSystemModulesLiveInTheirDirectories )
{
    wchar_t system[ MAX_PATH + 1 ] = {};
    ASSERT_NE( ::GetSystemDirectoryW( system, MAX_PATH ), 0u );
    const std::wstring systemDirectory = system;
    struct
    {
        const char *what;
        std::wstring fileName;
        std::function< LPtrRef< BasePeModule >( LUnicodeString, LPtrRef< BasePeModuleContainer > ) > make;
        std::wstring path;
    } const cases[] = {
        { "driver module", L"ModuleDirectoryTest.sys",
          []( LUnicodeString name, LPtrRef< BasePeModuleContainer > container ) {
              return LPtrRef< BasePeModule >( new BaseDriverModule( name, container ) );
          },
          systemDirectory + L"\\drivers\\ModuleDirectoryTest.sys" },
        { "system module", L"ModuleDirectoryTest.exe",
          []( LUnicodeString name, LPtrRef< BasePeModuleContainer > container ) {
              return LPtrRef< BasePeModule >( new BaseSystemModule( name, container ) );
          },
          systemDirectory + L"\\ModuleDirectoryTest.exe" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        ::DeleteFileW( c.path.c_str() );
        Attributes attributes;
        attributes.body = ImageBytes( L"release" );
        attributes.machine = Manager::Amd64;
        attributes.osVersion = Os61;
        attributes.version = ImageVersion;
        const LPtrRef< BasePeModule > module = c.make( U( c.fileName ), Container::Create( attributes ) );
        EXPECT_EQ( module->IsInstalled(), 0u );
        EXPECT_EQ( module->Install( 0 ), InstallResult::Installed );
        EXPECT_EQ( ScratchFolder::ReadFile( c.path ), attributes.body );
        EXPECT_EQ( module->IsInstalledUpToDate(), 1u );
        EXPECT_EQ( module->Remove( 0 ), RemoveResult::Removed );
        EXPECT_FALSE( ScratchFolder::Exists( c.path ) );
        ::DeleteFileW( c.path.c_str() );
    }
}

TEST( NullPeModuleContainerTest, EveryAccessorIsUnreachable )
{
    const LPtrRef< NullPeModuleContainer > container = NullPeModuleContainer::Create();
    ASSERT_TRUE( container.Valid() );
    const std::function< void() > accessors[] = {
        [ & ] { container->GetBody(); },
        [ & ] { container->GetTime(); },
        [ & ] { container->GetBuildType(); },
        [ & ] { container->GetVersion(); },
        [ & ] { container->GetTargetMachineType(); },
        [ & ] { container->GetTargetOsVersion(); },
    };
    for ( const auto &accessor : accessors )
        EXPECT_TRUE( VxTest::RaisesAssertion( accessor, "Unreachable point" ) );
}

TEST_F( BasePeModuleTest, WithTheEmptyContainerRemovalWorksAndInstallIsUnreachable )
{
    const std::string image = ImageBytes( L"release" );
    const std::string unversioned = ImageBytes( L"noversion" );
    struct
    {
        const char *what;
        const std::string *file; // null: no file
        unsigned int upToDate;   // 2: the container is asked
    } const cases[] = {
        { "missing", nullptr, 0 },
        { "without version resource", &unversioned, 0 },
        { "with version resource", &image, 2 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const std::wstring path = folder / L"module.dll";
        ::DeleteFileW( path.c_str() );
        if ( c.file )
        {
            folder.MakeFile( L"module.dll", *c.file );
            StampTime( path, OldTime );
        }
        const LPtrRef< BasePeModule > module( new BasePeModule( U( path ), NullPeModuleContainer::Create() ) );
        EXPECT_EQ( module->IsInstalled(), c.file ? 1u : 0u );
        if ( c.upToDate == 2 )
            EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { module->IsInstalledUpToDate(); }, "Unreachable point" ) );
        else
            EXPECT_EQ( module->IsInstalledUpToDate(), c.upToDate );
        // Install asks for the body at the latest, before it writes anything.
        EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { module->Install( 0 ); }, "Unreachable point" ) );
        if ( c.file )
            EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { module->Update( 0 ); }, "Unreachable point" ) );
        else
            EXPECT_EQ( module->Update( 0 ), UpdateResult::NotInstalled );
        EXPECT_EQ( ScratchFolder::Exists( path ), c.file != nullptr );
        if ( c.file )
        {
            EXPECT_EQ( ScratchFolder::ReadFile( path ), *c.file );
            EXPECT_EQ( ReadTimes( path ).lastWrite, OldTime );
        }
    }
}

TEST_F( BasePeModuleTest, PurgeWithTheEmptyContainerWorksAsWithAnyOther )
{
    const std::string image = ImageBytes( L"release" );
    LoadedImage loaded( folder, L"loaded.dll" );
    const std::function< LPtrRef< BasePeModuleContainer >() > containers[] = {
        [] { return LPtrRef< BasePeModuleContainer >( NullPeModuleContainer::Create() ); },
        [] { return LPtrRef< BasePeModuleContainer >( Container::Create( Attributes() ) ); },
    };
    for ( const auto &makeContainer : containers )
    {
        const std::wstring present = folder.MakeFile( L"present.dll", image );
        struct
        {
            const char *what;
            std::wstring path;
            PurgeResult result;
        } const cases[] = {
            { "present", present, PurgeResult::Uninstalled },
            { "missing", folder / L"missing.dll", PurgeResult::NotInstalled },
            { "loaded", loaded.Path(), PurgeResult::UninstalledNeedReboot },
        };
        for ( const auto &c : cases )
        {
            SCOPED_TRACE( c.what );
            const LPtrRef< BasePeModule > module( new BasePeModule( U( c.path ), makeContainer() ) );
            EXPECT_EQ( module->Purge( 0 ), c.result );
        }
        EXPECT_FALSE( ScratchFolder::Exists( present ) );
        EXPECT_EQ( Narrow( FileTests::PendingTarget( loaded.PendingSource() ) ), "" );
        FileTests::ForgetPending( loaded.PendingSource() );
    }
}
