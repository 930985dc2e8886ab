// The version-resource test of modules, on module images the build makes
// with windres (tests/standins/modules): version 2.5.10.20 with each build
// type's file flags, a newer version, none at all, and a root block without
// fixed information.
#include "ModuleTestSupport.h"

#include "drivermanagement/BaseModule.h"

#include <gtest/gtest.h>

#include <string>

using namespace DriverManagement;
using namespace ModuleTests;

namespace {

// Checks when a module file on disk counts as up to date with its container's version and build
// type, and what installing does to a file that carries no version. The version and build type
// tests go through one helper, which writes an image to the scratch folder, builds a module over
// it with a fresh container and returns the answer. On request it also hands back the container's
// record of the accessors called, which shows how far the check got. The missing-file and install
// tests build their module directly.
class BaseModuleTest : public testing::Test
{
protected:
    // The module over a copy of the image, with the container's requirements.
    unsigned int IsUpToDate( const std::wstring &image, BuildType buildType, unsigned long long version,
                             std::string *asked = 0 )
    {
        const std::wstring path = folder.MakeFile( L"module.dll", ImageBytes( image ) );
        Attributes attributes;
        attributes.buildType = buildType;
        attributes.version = version;
        const LPtrRef< Container > container = Container::Create( attributes );
        const LPtrRef< BaseModule > module( new BaseModule( U( path ), container ) );
        const unsigned int answer = module->IsInstalledUpToDate();
        if ( asked )
            *asked = container->Asked();
        return answer;
    }

    ScratchFolder folder;
};

} // namespace

// A version is four 16-bit words, major first, so comparing the packed 64-bit numbers compares
// major, minor, build and revision in that order. 0x0001FFFFFFFFFFFF is below 0x00020005000A0014
// however high its lower words are, while 0x00020005000B0000 is above it on the build word
// although its revision is 0. NoVersionRequirement is matched exactly: one below it is already a
// version too high for the image.
TEST_F( BaseModuleTest, AnInstalledVersionAtLeastTheContainersIsUpToDate )
{
    // The image carries 2.5.10.20: 0x0002 0005 000A 0014.
    struct
    {
        const char *what;
        unsigned long long version;
        unsigned int upToDate;
    } const cases[] = {
        { "the same version", ImageVersion, 1 },
        { "no requirement", NoVersionRequirement, 1 },
        { "zero", 0, 1 },
        { "an older revision", 0x00020005000A0013ull, 1 },
        { "an older major with higher lower parts", 0x0001FFFFFFFFFFFFull, 1 },
        { "a newer revision", 0x00020005000A0015ull, 0 },
        { "a newer build (least significant word)", 0x00020005000B0000ull, 0 },
        { "a newer minor (most significant word)", 0x0002000600000000ull, 0 },
        { "a newer major", 0x0003000000000000ull, 0 },
        { "one below no requirement", NoVersionRequirement - 1, 0 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        std::string asked;
        EXPECT_EQ( IsUpToDate( L"release", BuildType::Unknown, c.version, &asked ), c.upToDate );
        // Both accessors are called in every case, build type first, even where neither makes a
        // demand.
        EXPECT_EQ( asked, "GetBuildType GetVersion " );
    }
}

// Release is what remains when the debug, private and special bits are all clear. Apart from
// otherflags, each image is paired with a type it must match and one it must not, so an answer
// that ignored the build type would fail.
TEST_F( BaseModuleTest, TheBuildTypeComesFromTheFileFlags )
{
    struct
    {
        const wchar_t *image;
        BuildType wanted;
        unsigned int upToDate;
    } const cases[] = {
        { L"release", BuildType::Release, 1 },
        { L"release", BuildType::Debug, 0 },
        { L"debug", BuildType::Debug, 1 },
        { L"debug", BuildType::Release, 0 },
        { L"private", BuildType::Private, 1 },
        { L"private", BuildType::Release, 0 },
        { L"special", BuildType::Special, 1 },
        { L"special", BuildType::Private, 0 },
        // The debug bit decides first, then the private-build bit.
        { L"debugprivatespecial", BuildType::Debug, 1 },
        { L"debugprivatespecial", BuildType::Private, 0 },
        { L"privatespecial", BuildType::Private, 1 },
        { L"privatespecial", BuildType::Special, 0 },
        // Prerelease, patched and info-inferred make no build type.
        { L"otherflags", BuildType::Release, 1 },
        // The flags count as they are, also outside the resource's mask.
        { L"debugunmasked", BuildType::Debug, 1 },
        { L"debugunmasked", BuildType::Release, 0 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( c.image ) + " against " + std::to_string( static_cast< unsigned int >( c.wanted ) ) );
        // The required version equals the images' own, so the build type alone decides.
        EXPECT_EQ( IsUpToDate( c.image, c.wanted, ImageVersion ), c.upToDate );
    }
    for ( const wchar_t *image : { L"release", L"debug", L"private", L"special", L"debugunmasked" } )
    {
        SCOPED_TRACE( Narrow( image ) + " against any build type" );
        EXPECT_EQ( IsUpToDate( image, BuildType::Unknown, ImageVersion ), 1u );
    }
}

// The first two calls each break one rule and keep the other: the right type with a revision one
// too high, then version 0 with the wrong type. The third meets both with an image newer than
// required.
TEST_F( BaseModuleTest, BothRulesMustHold )
{
    EXPECT_EQ( IsUpToDate( L"debug", BuildType::Debug, 0x00020005000A0015ull ), 0u );
    EXPECT_EQ( IsUpToDate( L"debug", BuildType::Release, 0 ), 0u );
    EXPECT_EQ( IsUpToDate( L"newer", BuildType::Release, ImageVersion ), 1u );
}

TEST_F( BaseModuleTest, AFileWithoutFixedVersionInformationIsNeverUpToDate )
{
    struct
    {
        const char *what;
        const wchar_t *image;
    } const cases[] = {
        { "no version resource", L"noversion" },
        // The system hands out the root block's value with a length of 0;
        // the fixed information is not there to read.
        { "a root block without fixed information", L"rootonlyversion" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        std::string asked;
        // Even with nothing required the answer is 0, so missing information is not treated as
        // version 0.
        EXPECT_EQ( IsUpToDate( c.image, BuildType::Unknown, NoVersionRequirement, &asked ), 0u );
        // The empty record shows that the file's information is read before the container is asked
        // anything.
        EXPECT_EQ( asked, "" );
    }
}

TEST_F( BaseModuleTest, AMissingFileIsNotUpToDate )
{
    const LPtrRef< Container > container = Container::Create( Attributes() );
    const LPtrRef< BaseModule > module( new BaseModule( U( folder / L"missing.dll" ), container ) );
    EXPECT_EQ( module->IsInstalledUpToDate(), 0u );
    EXPECT_EQ( container->Asked(), "" );
}

TEST_F( BaseModuleTest, InstallRewritesAModuleWithoutVersionEveryTime )
{
    const std::wstring path = folder / L"module.dll";
    Attributes attributes;
    attributes.body = ImageBytes( L"noversion" );
    const LPtrRef< BaseModule > module( new BaseModule( U( path ), Container::Create( attributes ) ) );
    EXPECT_EQ( module->Install( 0 ), InstallResult::Installed );
    // The second round shows that a rewrite does not make the file count as up to date either.
    for ( int i = 0; i < 2; ++i )
    {
        // Without the old time, a file left untouched would still carry the time from the install
        // before and pass the check below.
        StampTime( path, OldTime );
        EXPECT_EQ( module->Install( 0 ), InstallResult::Updated );
        EXPECT_EQ( ReadTimes( path ).lastWrite, ContainerTime );
        EXPECT_EQ( ScratchFolder::ReadFile( path ), attributes.body );
    }
}
