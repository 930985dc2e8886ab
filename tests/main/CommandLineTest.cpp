// The command line on real processes: the built program is started with a
// crafted command line (CreateProcessW hands it over byte for byte) and the
// mode it chose is read from its exit code.
//
// These runs have no display: information mode's message box returns at
// once (on Wine; on Windows it would wait for a person) and the program ends
// with 1.
#include "support/ChildProcess.h"
#include "TestPaths.h"

#include "foundation/UApi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using VxTest::RunProgram;

const DWORD InformationMode = 1;
// Query mode's answer on the test machine, where none of the drivers is
// registered: every driver's use has ended.
const DWORD QueryMode = 0;

// Replaces every '$' of the pattern with the path.
std::wstring Line( const wchar_t *pattern, const std::wstring &path )
{
    std::wstring line;
    for ( const wchar_t *p = pattern; *p; ++p )
    {
        if ( *p == L'$' )
            line += path;
        else
            line += *p;
    }
    return line;
}

struct Case
{
    const wchar_t *pattern;
    DWORD exitCode;
};

void RunCases( const std::wstring &program, const Case *begin, const Case *end )
{
    for ( const Case *c = begin; c != end; ++c )
    {
        const std::wstring line = Line( c->pattern, program );
        SCOPED_TRACE( testing::Message() << "command line [" << line.c_str() << "]" );
        EXPECT_EQ( c->exitCode, RunProgram( program, line ) );
    }
}

TEST( MainCommandLine, ModeChosenFromTheCommandLine )
{
    const Case cases[] = {
        { L"\"$\"", InformationMode },
        { L"$", InformationMode },
        { L"", InformationMode },
        { L"\"$\" can-remove-now", QueryMode },
        { L"$ can-remove-now", QueryMode },
        { L"\"$\" Can-Remove-Now", QueryMode },
        { L"\"$\" CAN-REMOVE-NOW", QueryMode },
        { L"\"$\" can-remove-now ", QueryMode },
        // Tabs and repeated blanks separate without making empty arguments.
        { L"\"$\"\tcan-remove-now", QueryMode },
        { L"\"$\" \t  can-remove-now \t ", QueryMode },
        // A leading blank makes an empty first token: the first word is
        // argument 1, and a quoted path after it is an argument of its own.
        { L" can-remove-now", QueryMode },
        { L"\tcan-remove-now", QueryMode },
        { L" \"$\" can-remove-now", InformationMode },
        // The first token need not be the program's path.
        { L"x can-remove-now", QueryMode },
        // Quotes: part of a later argument, or binding the word to the path.
        { L"\"$\" \"can-remove-now\"", InformationMode },
        { L"\"$\"can-remove-now", InformationMode },
        { L"\"$ can-remove-now\"", InformationMode },
        // Whole words only, and only as the single argument.
        { L"\"$\" can-remove-now extra", InformationMode },
        { L"\"$\" can-remove-now\textra", InformationMode },
        { L"\"$\" extra can-remove-now", InformationMode },
        { L"\"$\" can-remove-nowx", InformationMode },
        { L"\"$\" can-remove", InformationMode },
        // Started by hand, not by the service control manager: service mode
        // falls back to the information box, whatever follows "svc".
        { L"\"$\" svc", InformationMode },
        { L"\"$\" SVC", InformationMode },
        { L"\"$\" svc extra", InformationMode },
        { L"\"$\" svc can-remove-now", InformationMode },
        { L" svc", InformationMode },
    };
    RunCases( VX_PROGRAM_PATH, cases, cases + sizeof( cases ) / sizeof( cases[ 0 ] ) );
}

// The program copied into a folder whose name has blanks.
class MainCommandLineBlanks : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        wchar_t temp[ MAX_PATH + 1 ] = {};
        ASSERT_NE( 0u, ::GetTempPathW( MAX_PATH, temp ) );
        s_folder = std::wstring( temp ) + L"MainCommandLineBlanks folder with blanks";
        s_program = s_folder + L"\\vxclean01.exe";
        ASSERT_TRUE( ::CreateDirectoryW( s_folder.c_str(), 0 ) || ::GetLastError() == ERROR_ALREADY_EXISTS );
        ASSERT_TRUE( ::CopyFileW( VX_PROGRAM_PATH, s_program.c_str(), /*failIfExists=*/FALSE ) )
            << ::GetLastError();
    }
    static void TearDownTestSuite()
    {
        DeleteFileU( s_program.c_str() );
        ::RemoveDirectoryW( s_folder.c_str() );
    }

    static std::wstring s_folder;
    static std::wstring s_program;
};

std::wstring MainCommandLineBlanks::s_folder;
std::wstring MainCommandLineBlanks::s_program;

TEST_F( MainCommandLineBlanks, QuotedPathIsOneToken )
{
    ASSERT_NE( std::wstring::npos, s_program.find( L' ' ) );
    const Case cases[] = {
        { L"\"$\"", InformationMode },
        { L"\"$\" can-remove-now", QueryMode },
        { L"\"$\"\tCan-Remove-Now", QueryMode },
        // Unquoted, the path breaks at its first blank and its pieces become
        // arguments.
        { L"$ can-remove-now", InformationMode },
        { L"\"$\" svc", InformationMode },
    };
    RunCases( s_program, cases, cases + sizeof( cases ) / sizeof( cases[ 0 ] ) );

    // Quotes around only the part with the blanks still make one token.
    const std::wstring partly = L"\"" + s_folder + L"\"\\vxclean01.exe can-remove-now";
    SCOPED_TRACE( testing::Message() << "command line [" << partly.c_str() << "]" );
    EXPECT_EQ( QueryMode, RunProgram( s_program, partly ) );
}

} // namespace
