// The remover's service as an installer sees it: whether its use has ended
// is asked of the executable installed in the system directory, by its exit
// code. The executable here is a stand-in (tests/standins/query) placed as
// C:\windows\system32\vxclean01.exe, which exits with the code the test puts
// in its environment and writes down the command line it was given; it is
// removed again after each case.
#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/vxclean01/Manager.h"
#include "foundation/LBaseException.h"
#include "support/FileTestSupport.h"
#include "support/HandleCount.h"

#include "TestMemoryManager.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace {

using FileTests::Narrow;
using FileTests::ScratchFolder;
typedef DriverManagement::Gen4::WinNT::vxclean01::Manager RemoverManager;

const wchar_t StandIn[] = VX_BUILD_DIR L"\\tests\\standins\\query\\vxstandinquery.exe";
const wchar_t ExitCodeVariable[] = L"VX_STANDIN_EXIT_CODE";
const wchar_t CommandLineVariable[] = L"VX_STANDIN_COMMAND_LINE";
// The stand-in process ends by itself at once; this only covers a slow start.
const DWORD DeleteWaitMilliseconds = 10000;

std::wstring SystemDirectory()
{
    wchar_t directory[ MAX_PATH + 1 ] = {};
    const UINT length = ::GetSystemDirectoryW( directory, MAX_PATH );
    EXPECT_TRUE( length > 0 && length < MAX_PATH );
    return directory;
}

class RemoverManagerIsExpired : public testing::Test
{
protected:
    RemoverManagerIsExpired()
        : m_executable( SystemDirectory() + L"\\vxclean01.exe" ), m_folder(),
          m_commandLineFile( m_folder / L"command line.txt" )
    {
    }

    void SetUp() override
    {
        // A copy left by an interrupted run of this test goes first.
        ASSERT_TRUE( Delete() ) << "cannot remove " << Narrow( m_executable ) << ", error " << ::GetLastError();
        ::SetEnvironmentVariableW( CommandLineVariable, m_commandLineFile.c_str() );
    }

    void TearDown() override
    {
        ::SetEnvironmentVariableW( ExitCodeVariable, 0 );
        ::SetEnvironmentVariableW( CommandLineVariable, 0 );
        EXPECT_TRUE( Delete() ) << "the stand-in stays: " << Narrow( m_executable ) << ", error " << ::GetLastError();
    }

    void PlaceStandIn( DWORD exitCode )
    {
        ASSERT_TRUE( ::CopyFileW( StandIn, m_executable.c_str(), /*failIfExists=*/TRUE ) )
            << "CopyFileW " << Narrow( StandIn ) << " failed with " << ::GetLastError();
        ::SetEnvironmentVariableW( ExitCodeVariable, std::to_wstring( exitCode ).c_str() );
    }

    // Deletes the executable (or a folder of its name), waiting while a
    // process of it still ends.
    bool Delete()
    {
        for ( DWORD waited = 0;; waited += 50 )
        {
            if ( ::DeleteFileW( m_executable.c_str() ) || ::GetLastError() == ERROR_FILE_NOT_FOUND ||
                 ::RemoveDirectoryW( m_executable.c_str() ) )
                return true;
            if ( waited >= DeleteWaitMilliseconds )
                return false;
            ::Sleep( 50 );
        }
    }

    unsigned int IsExpired()
    {
        LPtrRef< RemoverManager > manager( new RemoverManager( DriverManagement::NullPeModuleContainer::Create() ) );
        return manager->IsExpired();
    }

    const std::wstring m_executable;
    ScratchFolder m_folder;
    const std::wstring m_commandLineFile;
};

// The query's answer decides; only 0 means that the drivers may go.
TEST_F( RemoverManagerIsExpired, AnswersFromTheExitCodeOfTheInstalledExecutable )
{
    struct Case
    {
        DWORD exitCode;
        unsigned int expired;
    };
    const Case cases[] = { { 0, 1 }, { 1, 0 }, { 0xFFFFFFFFu, 0 } };
    const std::string expectedLine = Narrow( L"\"" + m_executable + L"\" can-remove-now" );
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "exit code " << c.exitCode );
        PlaceStandIn( c.exitCode );
        ::DeleteFileW( m_commandLineFile.c_str() );
        try
        {
            EXPECT_EQ( c.expired, IsExpired() );
        }
        catch ( const LBaseException &e )
        {
            ADD_FAILURE() << "IsExpired threw " << typeid( e ).name();
        }
        EXPECT_EQ( expectedLine, ScratchFolder::ReadFile( m_commandLineFile ) );
        EXPECT_TRUE( Delete() ) << "error " << ::GetLastError();
    }
}

// With each allocation of the query failing in turn, the run ends in
// std::bad_alloc and leaves neither the query's process handle nor its
// thread handle open.
TEST_F( RemoverManagerIsExpired, RunningOutOfMemoryLeavesNoHandleOfTheQuery )
{
    PlaceStandIn( 1 );
    LPtrRef< RemoverManager > manager( new RemoverManager( DriverManagement::NullPeModuleContainer::Create() ) );
    const unsigned int before = VxTest::OpenHandles();
    const unsigned int failed = ForEachFailedAllocation( [&] { manager->IsExpired(); }, [&]( unsigned int number ) {
        EXPECT_EQ( before, VxTest::OpenHandles() ) << "allocation " << number << " failed (0: none)";
    } );
    EXPECT_GT( failed, 0u );
}

// A remover whose executable is gone counts as expired.
TEST_F( RemoverManagerIsExpired, TrueWithoutAnExceptionWhenTheExecutableIsMissing )
{
    ASSERT_FALSE( ScratchFolder::Exists( m_executable ) );
    unsigned int expired = 0;
    EXPECT_NO_THROW( expired = IsExpired() );
    EXPECT_EQ( 1u, expired );
    EXPECT_FALSE( ScratchFolder::Exists( m_commandLineFile ) );
}

// Every other failure to start the query is the caller's to handle, with
// the system's code: real failures of the start, with nothing run.
// The other answer that counts as expired, 3, Wine does not give for a path
// in the system directory: a missing folder on the way answers 2 there
// (Windows answers 3 for it).
TEST_F( RemoverManagerIsExpired, OtherStartFailuresAreWindowsErrorsWithTheirCode )
{
    struct Case
    {
        const char *name;
        DWORD error;
        // Leaves something under the executable's name that cannot be
        // started; answers a handle to close after the query, or null.
        HANDLE ( *place )( const std::wstring &executable );
    };
    const Case cases[] = {
        { "a file that is not an image", ERROR_BAD_EXE_FORMAT,
          []( const std::wstring &executable ) -> HANDLE {
              HANDLE file = ::CreateFileW( executable.c_str(), GENERIC_WRITE, 0, 0, CREATE_NEW, 0, 0 );
              EXPECT_NE( INVALID_HANDLE_VALUE, file ) << ::GetLastError();
              const char text[] = "not an image\r\n";
              DWORD written = 0;
              ::WriteFile( file, text, sizeof( text ) - 1, &written, 0 );
              ::CloseHandle( file );
              return 0;
          } },
        { "a folder of that name", ERROR_ACCESS_DENIED,
          []( const std::wstring &executable ) -> HANDLE {
              EXPECT_TRUE( ::CreateDirectoryW( executable.c_str(), 0 ) ) << ::GetLastError();
              return 0;
          } },
        { "the executable held open without sharing", ERROR_SHARING_VIOLATION,
          []( const std::wstring &executable ) -> HANDLE {
              EXPECT_TRUE( ::CopyFileW( StandIn, executable.c_str(), /*failIfExists=*/TRUE ) ) << ::GetLastError();
              HANDLE file = ::CreateFileW( executable.c_str(), GENERIC_READ, /*share=*/0, 0, OPEN_EXISTING, 0, 0 );
              EXPECT_NE( INVALID_HANDLE_VALUE, file ) << ::GetLastError();
              return file == INVALID_HANDLE_VALUE ? 0 : file;
          } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        ::DeleteFileW( m_commandLineFile.c_str() );
        const HANDLE held = c.place( m_executable );
        EXPECT_TRUE( VxTest::RaisesWindowsError< LCommon::System::WindowsErrorException >( [&] { IsExpired(); },
                                                                                           c.error ) );
        if ( held )
            ::CloseHandle( held );
        EXPECT_FALSE( ScratchFolder::Exists( m_commandLineFile ) );
        EXPECT_TRUE( Delete() ) << "error " << ::GetLastError();
    }
}

} // namespace
