// Files as managed objects against Wine's real file system: installing,
// writing the body and its time, removing (also at the next restart), and
// the Update, Uninstall and Purge built on them. Where a case needs an
// installed copy that is out of date, it uses a module, whose up-to-date test
// reads the version resource (BaseModuleTest has those rules).
#include "ModuleTestSupport.h"

#include "drivermanagement/BaseFile.h"
#include "drivermanagement/BaseModule.h"
#include "support/Assertions.h"
#include "system/File.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace DriverManagement;
using namespace ModuleTests;
using LCommon::System::File;

namespace {

class BaseFileTest : public testing::Test
{
protected:
    LPtrRef< BaseFile > MakeFile( const std::wstring &path, const Attributes &attributes )
    {
        m_container = Container::Create( attributes );
        return LPtrRef< BaseFile >( new BaseFile( U( path ), m_container ) );
    }
    LPtrRef< BaseFile > MakeModule( const std::wstring &path, const Attributes &attributes )
    {
        m_container = Container::Create( attributes );
        return LPtrRef< BaseFile >( new BaseModule( U( path ), m_container ) );
    }
    // The container of the object made last.
    const Container &LastContainer() const { return *m_container; }
    // module.dll in the folder: a copy of release.dll (2.5.10.20) stamped
    // with OldTime, or nothing.
    std::wstring PlaceModule( bool present )
    {
        const std::wstring path = folder / L"module.dll";
        ::DeleteFileW( path.c_str() );
        if ( present )
        {
            folder.MakeFile( L"module.dll", ImageBytes( L"release" ) );
            StampTime( path, OldTime );
        }
        return path;
    }

    ScratchFolder folder;
    LPtrRef< Container > m_container;
};

} // namespace

TEST_F( BaseFileTest, InstallWritesAMissingFileAndLeavesAPresentOneAlone )
{
    const std::wstring present = folder.MakeFile( L"present.bin", "what was there" );
    StampTime( present, OldTime );
    static const char bytes[] = "the body\0with a zero\xff\x80 and high bytes";
    const std::string body( bytes, sizeof( bytes ) - 1 );
    struct
    {
        const char *what;
        std::wstring path;
        std::string body;
        InstallResult result;
        std::string contents;
        std::string asked;
    } const cases[] = {
        { "missing file", folder / L"missing.bin", body, InstallResult::Installed, body, "GetBody GetTime " },
        { "missing file, empty body", folder / L"empty.bin", "", InstallResult::Installed, "", "GetBody GetTime " },
        // Any present file is up to date; the container is not even asked.
        { "present file", present, body, InstallResult::UpToDate, "what was there", "" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        Attributes attributes;
        attributes.body = c.body;
        const LPtrRef< BaseFile > file = MakeFile( c.path, attributes );
        EXPECT_EQ( file->Install( 0 ), c.result );
        EXPECT_EQ( LastContainer().Asked(), c.asked );
        ASSERT_TRUE( ScratchFolder::Exists( c.path ) );
        EXPECT_EQ( ScratchFolder::ReadFile( c.path ), c.contents );
        EXPECT_EQ( file->IsInstalled(), 1u );
        EXPECT_EQ( file->IsInstalledUpToDate(), 1u );
    }
    EXPECT_EQ( ReadTimes( present ).lastWrite, OldTime );
}

TEST_F( BaseFileTest, InstallAndUpdateRewriteAModuleOnlyWhenItIsNotUpToDate )
{
    const std::string installed = ImageBytes( L"release" ); // 2.5.10.20
    const std::string newer = ImageBytes( L"newer" );       // 3.0.0.0
    const unsigned long long newerVersion = 0x0003000000000000ull;
    struct
    {
        const char *what;
        bool present;
        unsigned long long version;
        InstallResult install;
        UpdateResult update;
    } const cases[] = {
        { "missing", false, newerVersion, InstallResult::Installed, UpdateResult::NotInstalled },
        { "outdated", true, newerVersion, InstallResult::Updated, UpdateResult::Updated },
        { "current", true, ImageVersion, InstallResult::UpToDate, UpdateResult::UpToDate },
    };
    for ( const auto &c : cases )
    {
        for ( const bool update : { false, true } )
        {
            SCOPED_TRACE( std::string( c.what ) + ( update ? ", Update" : ", Install" ) );
            const std::wstring path = PlaceModule( c.present );
            Attributes attributes;
            attributes.body = newer;
            attributes.version = c.version;
            const LPtrRef< BaseFile > module = MakeModule( path, attributes );
            bool written = false;
            if ( update )
            {
                EXPECT_EQ( module->Update( 0 ), c.update );
                written = c.update == UpdateResult::Updated;
            }
            else
            {
                EXPECT_EQ( module->Install( 0 ), c.install );
                written = c.install != InstallResult::UpToDate;
            }
            if ( !written )
            {
                // Nothing written: the file as it was, or still none.
                EXPECT_EQ( ScratchFolder::Exists( path ), c.present );
                if ( c.present )
                {
                    EXPECT_EQ( ScratchFolder::ReadFile( path ), installed );
                    EXPECT_EQ( ReadTimes( path ).lastWrite, OldTime );
                }
                continue;
            }
            EXPECT_EQ( ScratchFolder::ReadFile( path ), newer );
            EXPECT_EQ( ReadTimes( path ).lastWrite, ContainerTime );
            // What was written is current now: a second install writes nothing.
            StampTime( path, OldTime );
            EXPECT_EQ( module->Install( 0 ), InstallResult::UpToDate );
            EXPECT_EQ( ReadTimes( path ).lastWrite, OldTime );
        }
    }
}

TEST_F( BaseFileTest, WriteBodyStampsTheContainersTimeAsAllThreeTimes )
{
    const std::wstring path = folder / L"stamped.bin";
    Attributes attributes;
    attributes.body = "stamped";
    ASSERT_EQ( MakeFile( path, attributes )->Install( 0 ), InstallResult::Installed );
    const FileTimes times = ReadTimes( path );
    EXPECT_EQ( times.lastAccess, ContainerTime );
    EXPECT_EQ( times.lastWrite, ContainerTime );
    // Windows keeps the creation time that was stamped. Wine keeps none of
    // its own and reports the last-write time there (see the file tests), so
    // on Wine this shows only that it reads back as the stamped time too.
    EXPECT_EQ( times.creation, ContainerTime );
}

TEST_F( BaseFileTest, InstallRewritesAReadOnlyCopy )
{
    // A copy without a version resource is never current, so it is rewritten.
    const std::wstring path = folder.MakeFile( L"readonly.dll", ImageBytes( L"noversion" ) );
    ASSERT_TRUE( ::SetFileAttributesW( path.c_str(), FILE_ATTRIBUTE_READONLY ) );
    Attributes attributes;
    attributes.body = ImageBytes( L"release" );
    EXPECT_EQ( MakeModule( path, attributes )->Install( 0 ), InstallResult::Updated );
    EXPECT_EQ( ScratchFolder::ReadFile( path ), attributes.body );
    const DWORD written = ReadAttributes( path );
    ASSERT_NE( written, INVALID_FILE_ATTRIBUTES );
    EXPECT_EQ( written & FILE_ATTRIBUTE_READONLY, 0u );
    EXPECT_EQ( ReadTimes( path ).lastWrite, ContainerTime );
}

TEST_F( BaseFileTest, InstallPassesOnWhatStopsTheWrite )
{
    const std::wstring held = folder.MakeFile( L"held.dll", "held" );
    // Open as another program would hold it, sharing nothing.
    HANDLE holder = ::CreateFileW( held.c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( holder, INVALID_HANDLE_VALUE );
    const std::wstring sub = folder.MakeFolder( L"folder.dll" );
    struct
    {
        const char *what;
        std::wstring path;
        FileTests::Leaf leaf;
        unsigned int code;
    } const cases[] = {
        // The attribute reset ignores the missing folder; the open does not.
        { "missing folder", folder / L"nofolder\\module.dll", FileTests::Leaf::PathNotFound, 3 },
        { "file held open", held, FileTests::Leaf::SharingViolation, 32 },
        { "folder at the path", sub, FileTests::Leaf::AccessDenied, 5 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        Attributes attributes;
        attributes.body = "new body";
        const LPtrRef< BaseFile > module = MakeModule( c.path, attributes );
        EXPECT_TRUE( FileTests::ThrowsLeaf( c.leaf, [ & ] { module->Install( 0 ); }, c.code ) );
        // The open raised it, not the attribute reset before it.
        try
        {
            module->Install( 0 );
        }
        catch ( const File::Exception &e )
        {
            EXPECT_NE( std::string( e.GetFunction() ).find( "File::File(" ), std::string::npos ) << e.GetFunction();
        }
    }
    ::CloseHandle( holder );
    EXPECT_EQ( ScratchFolder::ReadFile( held ), "held" );
    EXPECT_FALSE( ScratchFolder::Exists( folder / L"nofolder" ) );
}

TEST_F( BaseFileTest, RemoveDeletesWhatIsThere )
{
    const std::wstring plain = folder.MakeFile( L"plain.dll", "plain" );
    const std::wstring readOnly = folder.MakeFile( L"readonly.dll", "read-only" );
    ASSERT_TRUE( ::SetFileAttributesW( readOnly.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE ) );
    struct
    {
        const char *what;
        std::wstring path;
        RemoveResult result;
    } const cases[] = {
        { "plain file", plain, RemoveResult::Removed },
        // The system refuses to delete a read-only file (5); the flag goes first.
        { "read-only file", readOnly, RemoveResult::Removed },
        { "missing file", folder / L"missing.dll", RemoveResult::NotInstalled },
        { "missing folder", folder / L"nofolder\\missing.dll", RemoveResult::NotInstalled },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const LPtrRef< BaseFile > file = MakeFile( c.path, Attributes() );
        EXPECT_EQ( file->Remove( 0 ), c.result );
        EXPECT_FALSE( ScratchFolder::Exists( c.path ) );
        EXPECT_EQ( Narrow( FileTests::PendingTarget( L"\\??\\" + c.path ) ), "(none)" );
        // A failing case leaves the value as it found it.
        FileTests::ForgetPending( L"\\??\\" + c.path );
        EXPECT_EQ( LastContainer().Asked(), "" );
    }
}

TEST_F( BaseFileTest, RemoveOfALoadedImageDeletesItAtTheNextRestart )
{
    LoadedImage image( folder, L"loaded.dll" );
    ASSERT_FALSE( ::DeleteFileW( image.Path().c_str() ) );
    ASSERT_EQ( ::GetLastError(), static_cast< DWORD >( ERROR_ACCESS_DENIED ) );

    const LPtrRef< BaseFile > file = MakeFile( image.Path(), Attributes() );
    EXPECT_EQ( file->Remove( 0 ), RemoveResult::RemovedNeedReboot );
    // A deletion: the path with an empty target.
    EXPECT_EQ( Narrow( FileTests::PendingTarget( image.PendingSource() ) ), "" );
    EXPECT_TRUE( ScratchFolder::Exists( image.Path() ) );
    EXPECT_EQ( LastContainer().Asked(), "" );
}

TEST_F( BaseFileTest, RemovePassesASharingViolationOn )
{
    const std::wstring held = folder.MakeFile( L"held.dll", "held" );
    // Open without delete sharing, as another program would hold it.
    HANDLE holder = ::CreateFileW( held.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( holder, INVALID_HANDLE_VALUE );
    const LPtrRef< BaseFile > file = MakeFile( held, Attributes() );
    EXPECT_TRUE( VxTest::RaisesWindowsError< File::SharingViolationException >( [ & ] { file->Remove( 0 ); }, 32 ) );
    ::CloseHandle( holder );
    EXPECT_EQ( ScratchFolder::ReadFile( held ), "held" );
    EXPECT_EQ( Narrow( FileTests::PendingTarget( L"\\??\\" + held ) ), "(none)" );
    FileTests::ForgetPending( L"\\??\\" + held );
}

TEST_F( BaseFileTest, UninstallAndPurgeRemove )
{
    LoadedImage image( folder, L"loaded.dll" );
    const std::function< unsigned int( BaseFile & ) > operations[] = {
        []( BaseFile &file ) { return static_cast< unsigned int >( file.Uninstall( 0 ) ); },
        []( BaseFile &file ) { return static_cast< unsigned int >( file.Purge( 0 ) ); },
    };
    for ( const auto &operation : operations )
    {
        const std::wstring present = folder.MakeFile( L"present.dll", "present" );
        struct
        {
            const char *what;
            std::wstring path;
            unsigned int result; // the same numbers for Uninstall and Purge
        } const cases[] = {
            { "present", present, static_cast< unsigned int >( UninstallResult::Uninstalled ) },
            { "missing", folder / L"missing.dll", static_cast< unsigned int >( UninstallResult::NotInstalled ) },
            { "loaded", image.Path(), static_cast< unsigned int >( UninstallResult::UninstalledNeedReboot ) },
        };
        for ( const auto &c : cases )
        {
            SCOPED_TRACE( c.what );
            const LPtrRef< BaseFile > file = MakeFile( c.path, Attributes() );
            EXPECT_EQ( operation( *file ), c.result );
        }
        EXPECT_FALSE( ScratchFolder::Exists( present ) );
        EXPECT_EQ( Narrow( FileTests::PendingTarget( image.PendingSource() ) ), "" );
        FileTests::ForgetPending( image.PendingSource() );
    }
}

// --- a file left for deletion at the next restart ------------------------------------

namespace {

// The restart operations that name path as their source or their target
// (replace marks and "\??\" kept), in their order, as "source>target" lines.
std::string OperationsOn( const std::wstring &path )
{
    const std::vector< std::wstring > strings = FileTests::PendingOperations();
    std::string lines;
    for ( size_t i = 0; i + 1 < strings.size(); i += 2 )
        if ( strings[ i ].find( path ) != std::wstring::npos || strings[ i + 1 ].find( path ) != std::wstring::npos )
            lines += Narrow( strings[ i ] + L">" + strings[ i + 1 ] ) + "\n";
    return lines;
}

void ForgetOperationsOn( const std::wstring &path )
{
    FileTests::ForgetPending( L"\\??\\" + path );
    FileTests::ForgetPending( L"\\??\\" + path + BaseFile::RestoreSuffix );
}

} // namespace

TEST_F( BaseFileTest, InstallKeepsAFileThatWaitsForDeletionThroughTheRestart )
{
    const std::string body = "the new body";
    struct
    {
        const char *what;
        // The file there before, or none; and whether it waits for deletion.
        const char *before;
        bool pending;
        InstallResult result;
        // What is at the path and in the copy after Install (null: no copy).
        std::string contents;
        const char *copy;
    } const cases[] = {
        // The deletion stays; the copy goes back once it has run.
        { "missing, deletion pending", 0, true, InstallResult::Installed, body, "the new body" },
        // Up to date, so not written: the copy is of the file as it is.
        { "present, deletion pending", "what was there", true, InstallResult::UpToDate, "what was there",
          "what was there" },
        { "present, nothing pending", "what was there", false, InstallResult::UpToDate, "what was there", 0 },
        { "missing, nothing pending", 0, false, InstallResult::Installed, body, 0 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const std::wstring path = folder / L"kept.bin";
        const std::wstring copy = path + BaseFile::RestoreSuffix;
        ::DeleteFileW( path.c_str() );
        ::DeleteFileW( copy.c_str() );
        if ( c.before )
            folder.MakeFile( L"kept.bin", c.before );
        if ( c.pending )
        {
            ASSERT_TRUE( ::MoveFileExW( path.c_str(), 0, MOVEFILE_DELAY_UNTIL_REBOOT ) ) << ::GetLastError();
        }
        Attributes attributes;
        attributes.body = body;
        const LPtrRef< BaseFile > file = MakeFile( path, attributes );
        EXPECT_EQ( file->Install( 0 ), c.result );
        EXPECT_EQ( ScratchFolder::ReadFile( path ), c.contents );
        EXPECT_EQ( ScratchFolder::Exists( copy ), c.copy != 0 );
        if ( c.copy )
        {
            EXPECT_EQ( ScratchFolder::ReadFile( copy ), c.copy );
        }
        const std::string deletion = "\\??\\" + Narrow( path ) + ">\n";
        const std::string restore = "\\??\\" + Narrow( copy ) + ">!\\??\\" + Narrow( path ) + "\n";
        EXPECT_EQ( OperationsOn( path ), c.pending ? deletion + restore : "" );
        // Whatever was pending, the restart leaves a file at the path.
        EXPECT_EQ( File::IsGoneAfterReboot( U( path ) ), 0u );

        // Installed again before the restart: the copy is brought up to date
        // and nothing more is registered.
        if ( c.pending )
        {
            folder.MakeFile( L"kept.bin", "newer still" );
            EXPECT_EQ( file->Install( 0 ), InstallResult::UpToDate );
            EXPECT_EQ( ScratchFolder::ReadFile( copy ), "newer still" );
            EXPECT_EQ( OperationsOn( path ), deletion + restore );
        }
        ForgetOperationsOn( path );
    }
}

TEST_F( BaseFileTest, RemoveAfterAKeepingInstallBringsNothingBack )
{
    const std::wstring path = folder.MakeFile( L"kept.bin", "installed" );
    const std::wstring copy = path + BaseFile::RestoreSuffix;
    ASSERT_TRUE( ::MoveFileExW( path.c_str(), 0, MOVEFILE_DELAY_UNTIL_REBOOT ) );
    const LPtrRef< BaseFile > file = MakeFile( path, Attributes() );
    EXPECT_EQ( file->Install( 0 ), InstallResult::UpToDate );
    ASSERT_TRUE( ScratchFolder::Exists( copy ) );
    // The file itself can be deleted at once; the copy goes with it, so the
    // registered move finds nothing to put back.
    EXPECT_EQ( file->Remove( 0 ), RemoveResult::Removed );
    EXPECT_FALSE( ScratchFolder::Exists( path ) );
    EXPECT_FALSE( ScratchFolder::Exists( copy ) );
    ForgetOperationsOn( path );
}
