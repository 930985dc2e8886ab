// The container over an image an installer carries: what it reads from the
// image, checked on the module images of the tests (tests/standins/modules),
// and that a module file written from it is up to date against it, as an
// installed copy of the same image must be.
#include "ModuleTestSupport.h"

#include "drivermanagement/BasePeModule.h"
#include "drivermanagement/ImagePeModuleContainer.h"
#include "drivermanagement/imagesigning/InvalidImageException.h"

#include <gtest/gtest.h>

using namespace DriverManagement;
using namespace ModuleTests;
using LCommon::System::Manager;

namespace {

LBuffer Bytes( const std::string &text )
{
    return LBuffer( text.data(), static_cast< unsigned int >( text.size() ) );
}

const unsigned long long Version2 = PackFileVersion( 0x00020005, 0x000A0014 ); // 2.5.10.20

} // namespace

TEST( ImagePeModuleContainerTest, ReadsTheImagesAttributes )
{
    struct
    {
        const wchar_t *image;
        BuildType buildType;
        unsigned long long version;
        Manager::MachineType machine;
        unsigned long long osVersion;
    } const cases[] = {
        { L"release", BuildType::Release, Version2, Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"debug", BuildType::Debug, Version2, Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"private", BuildType::Private, Version2, Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"special", BuildType::Special, Version2, Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"privatespecial", BuildType::Private, Version2, Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"newer", BuildType::Release, PackFileVersion( 0x00030000, 0 ), Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"release32", BuildType::Release, Version2, Manager::I386, PackOsVersion( 5, 1 ) },
        // No fixed information to read: no build type and no version asked.
        { L"noversion", BuildType::Unknown, NoVersionRequirement, Manager::Amd64, PackOsVersion( 6, 1 ) },
        { L"rootonlyversion", BuildType::Unknown, NoVersionRequirement, Manager::Amd64, PackOsVersion( 6, 1 ) },
    };
    ScratchFolder folder;
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( c.image ) );
        const std::string image = ImageBytes( c.image );
        const LPtrRef< ImagePeModuleContainer > container = ImagePeModuleContainer::Create( Bytes( image ), 1234 );
        EXPECT_EQ( container->GetBuildType(), c.buildType );
        EXPECT_EQ( container->GetVersion(), c.version );
        EXPECT_EQ( container->GetTargetMachineType(), c.machine );
        EXPECT_EQ( container->GetTargetOsVersion(), c.osVersion );
        EXPECT_EQ( container->GetTime(), 1234u );
        EXPECT_EQ( std::string( reinterpret_cast< const char * >( container->GetBody().Data() ),
                                container->GetBody().Size() ),
                   image );

        // Written by a module from this container, the copy passes the
        // module's own test against it; an image without a version resource
        // never does (the module reads none).
        const LPtrRef< BasePeModule > module(
            new BasePeModule( U( folder / ( std::wstring( c.image ) + L".dll" ) ), container ) );
        EXPECT_EQ( module->Install( 0 ), InstallResult::Installed );
        EXPECT_EQ( module->IsInstalledUpToDate(), c.version != NoVersionRequirement ? 1u : 0u );
    }
}

TEST( ImagePeModuleContainerTest, SomethingThatIsNoImageIsRefused )
{
    const std::string image = ImageBytes( L"release" );
    const std::string cases[] = { "", "MZ", "not an image at all, but long enough to hold a header of sixty-four bytes",
                                  image.substr( 0, 200 ) };
    for ( const std::string &bytes : cases )
    {
        SCOPED_TRACE( bytes.size() );
        EXPECT_THROW( ImagePeModuleContainer::Create( Bytes( bytes ), 0 ), ImageSigning1::InvalidImageException );
    }
}
