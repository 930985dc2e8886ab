// The resources of the built program, read back from vxclean01.exe: its
// version resource through the core's own module test and through the
// system's version functions, and its message table through FormatMessageW
// (both real under Wine).
#include "TestPaths.h"
#include "drivermanagement/ModuleTestSupport.h"

#include "BuildSettings.h"
#include "Messages.h"
#include "drivermanagement/BaseModule.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "main/RunAccount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DriverManagement::BuildType;
using ModuleTests::Attributes;
using ModuleTests::Container;
using ModuleTests::Narrow;

// The version setting's text, parsed here on its own: the four parts from
// most to least significant, packed as the core packs a file version.
unsigned long long SettingVersion()
{
    const std::wstring text = VXCLEAN01_VERSION_TEXT;
    unsigned long long version = 0;
    size_t start = 0;
    for ( int part = 0; part < 4; ++part )
    {
        const size_t end = text.find( L'.', start );
        version = ( version << 16 ) | std::stoul( text.substr( start, end - start ) );
        start = end + 1;
    }
    return version;
}

TEST( MainResources, TheCoreFindsTheSettingsVersionAndAReleaseBuild )
{
    const unsigned long long version = SettingVersion();
    struct Case
    {
        BuildType buildType;
        unsigned long long version;
        unsigned int upToDate;
    };
    // The version is at least the setting's but not the next one: it is the
    // setting's. Only Release (and any build type) matches the build type.
    const Case cases[] = {
        { BuildType::Release, version, 1 },     { BuildType::Unknown, version, 1 },
        { BuildType::Release, version + 1, 0 }, { BuildType::Debug, version, 0 },
        { BuildType::Private, version, 0 },     { BuildType::Special, version, 0 },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "build type " << static_cast< unsigned int >( c.buildType ) << ", version "
                                         << std::hex << c.version );
        Attributes attributes;
        attributes.buildType = c.buildType;
        attributes.version = c.version;
        LPtrRef< DriverManagement::BaseModule > module(
            new DriverManagement::BaseModule( VX_PROGRAM_PATH, Container::Create( attributes ) ) );
        EXPECT_EQ( c.upToDate, module->IsInstalledUpToDate() );
    }
}

// The version resource through the system's version functions.
class MainVersionResource : public testing::Test
{
protected:
    void SetUp() override
    {
        DWORD handle = 0;
        const DWORD size = ::GetFileVersionInfoSizeW( VX_PROGRAM_PATH, &handle );
        ASSERT_NE( 0u, size ) << "no version resource: " << ::GetLastError();
        m_block.resize( size );
        ASSERT_TRUE( ::GetFileVersionInfoW( VX_PROGRAM_PATH, 0, size, m_block.data() ) ) << ::GetLastError();
    }

    // The value of a sub-block, or null.
    const void *Query( const std::wstring &subBlock, UINT &length )
    {
        void *value = 0;
        length = 0;
        if ( !::VerQueryValueW( m_block.data(), subBlock.c_str(), &value, &length ) )
            return 0;
        return value;
    }

    std::vector< unsigned char > m_block;
};

TEST_F( MainVersionResource, FixedInformationIsTheSettingsVersionOfAReleaseApplication )
{
    UINT length = 0;
    const VS_FIXEDFILEINFO *fixed = static_cast< const VS_FIXEDFILEINFO * >( Query( L"\\", length ) );
    ASSERT_TRUE( fixed );
    ASSERT_EQ( sizeof( VS_FIXEDFILEINFO ), length );
    const unsigned long long version = SettingVersion();
    EXPECT_EQ( 0xFEEF04BDu, fixed->dwSignature );
    EXPECT_EQ( DWORD( version >> 32 ), fixed->dwFileVersionMS );
    EXPECT_EQ( DWORD( version ), fixed->dwFileVersionLS );
    EXPECT_EQ( DWORD( version >> 32 ), fixed->dwProductVersionMS );
    EXPECT_EQ( DWORD( version ), fixed->dwProductVersionLS );
    // Every flag valid and none set: no debug, prerelease, patched, private
    // or special build.
    EXPECT_EQ( DWORD( VS_FFI_FILEFLAGSMASK ), fixed->dwFileFlagsMask );
    EXPECT_EQ( 0u, fixed->dwFileFlags );
    EXPECT_EQ( DWORD( VOS_NT_WINDOWS32 ), fixed->dwFileOS );
    EXPECT_EQ( DWORD( VFT_APP ), fixed->dwFileType );
}

TEST_F( MainVersionResource, TextsNameTheRemoverItsMakerAndTheVersion )
{
    UINT length = 0;
    const WORD *translation = static_cast< const WORD * >( Query( L"\\VarFileInfo\\Translation", length ) );
    ASSERT_TRUE( translation );
    ASSERT_EQ( 4u, length );
    EXPECT_EQ( 0x409, translation[ 0 ] );
    EXPECT_EQ( 1200, translation[ 1 ] );

    struct Case
    {
        const wchar_t *name;
        std::wstring value;
    };
    const Case cases[] = {
        // The name the service is registered and shown with.
        { L"FileDescription", DriverManagement::Gen4::WinNT::vxclean01::DisplayName },
        { L"CompanyName", L"Corvane" },
        { L"ProductName", L"Corvane Protection" },
        { L"OriginalFilename", L"vxclean01.exe" },
        { L"InternalName", L"vxclean01" },
        { L"FileVersion", VXCLEAN01_VERSION_TEXT },
        { L"ProductVersion", VXCLEAN01_VERSION_TEXT },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( Narrow( c.name ) );
        const wchar_t *value =
            static_cast< const wchar_t * >( Query( std::wstring( L"\\StringFileInfo\\040904B0\\" ) + c.name, length ) );
        ASSERT_TRUE( value );
        // The length counts the terminating zero.
        EXPECT_EQ( Narrow( c.value ), Narrow( std::wstring( value, length ? length - 1 : 0 ) ) );
    }
}

// The message table: each kind of event is its insertion strings in order,
// without any text of its own; no other message is there.
TEST( MainMessageTable, EachEventIsItsInsertionStringsAndNothingElse )
{
    HMODULE program = ::LoadLibraryExW( VX_PROGRAM_PATH, 0, LOAD_LIBRARY_AS_DATAFILE );
    ASSERT_TRUE( program ) << ::GetLastError();
    std::vector< std::wstring > inserts;
    for ( unsigned int i = 1; i <= Main::RunAccount::StringCount; ++i )
        inserts.push_back( L"<" + std::to_wstring( i ) + L">" );
    std::vector< DWORD_PTR > arguments;
    for ( const std::wstring &insert : inserts )
        arguments.push_back( reinterpret_cast< DWORD_PTR >( insert.c_str() ) );

    struct Case
    {
        DWORD id;
        unsigned int strings;
    };
    const Case cases[] = {
        { VXCLEAN01_EVENT_RUN, Main::RunAccount::StringCount },
        { VXCLEAN01_EVENT_ENDED_EARLY, Main::RunAccount::StringCount },
        // An identifier outside the table: none.
        { 0x40000003, 0 },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( testing::Message() << std::hex << c.id );
        wchar_t text[ 1024 ] = {};
        const DWORD length =
            ::FormatMessageW( FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, program, c.id,
                              MAKELANGID( LANG_ENGLISH, SUBLANG_ENGLISH_US ), text, 1024,
                              reinterpret_cast< va_list * >( arguments.data() ) );
        const DWORD error = ::GetLastError();
        if ( !c.strings )
        {
            EXPECT_EQ( 0u, length );
            EXPECT_EQ( DWORD( ERROR_MR_MID_NOT_FOUND ), error );
            continue;
        }
        std::wstring expected;
        for ( unsigned int i = 0; i < c.strings; ++i )
            expected += inserts[ i ];
        EXPECT_EQ( Narrow( expected ), Narrow( std::wstring( text, length ) ) ) << "error " << error;
    }
    // The severity of each kind, as the event log files it.
    EXPECT_EQ( 1u, VXCLEAN01_EVENT_RUN >> 30 );
    EXPECT_EQ( 2u, VXCLEAN01_EVENT_ENDED_EARLY >> 30 );
    ::FreeLibrary( program );
}

} // namespace
