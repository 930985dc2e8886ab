/*
 * Runs other programs for the tests under a time limit and ends what still runs when its owner
 * goes. RunProgram covers the whole life of one process through a local ChildProcess. For second
 * runs of the test program, the parent builds the command line with OwnImage and ChildCommandLine,
 * and the child reads it with ChildArgument and ends with FinishChild.
 */
#include "support/ChildProcess.h"

#include "foundation/UApi.h"

#include <gtest/gtest.h>

#include <vector>

namespace VxTest {

ChildProcess::~ChildProcess()
{
    // Kill needs hProcess, so it comes before the handles are closed.
    Kill();
    if ( m_information.hThread )
        ::CloseHandle( m_information.hThread );
    if ( m_information.hProcess )
        ::CloseHandle( m_information.hProcess );
}

bool ChildProcess::Start( const std::wstring &application, const std::wstring &commandLine )
{
    // CreateProcessW may write into the command line.
    std::vector< wchar_t > line( commandLine.begin(), commandLine.end() );
    line.push_back( 0 );
    STARTUPINFOW startup = {};
    startup.cb = sizeof( startup );
    if ( !CreateProcessU( application.c_str(), line.data(), /*processSecurity=*/0, /*threadSecurity=*/0,
                          /*inheritHandles=*/FALSE, /*flags=*/0, /*environment=*/0, /*currentDirectory=*/0,
                          &startup, &m_information ) )
    {
        // Read at once, before another call can replace the last error.
        m_startError = ::GetLastError();
        m_information = PROCESS_INFORMATION();
        return false;
    }
    return true;
}

bool ChildProcess::WaitForEnd( DWORD milliseconds )
{
    // Also false when no process was started, so false alone does not mean that one runs.
    return m_information.hProcess && ::WaitForSingleObject( m_information.hProcess, milliseconds ) == WAIT_OBJECT_0;
}

DWORD ChildProcess::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if ( m_information.hProcess )
        ::GetExitCodeProcess( m_information.hProcess, &code );
    return code;
}

// TerminateProcess does not wait for the end, hence the wait after it, for at most ProgramTimeout.
// A process ended here has NoExitCode as its exit code.
void ChildProcess::Kill()
{
    if ( !m_information.hProcess || WaitForEnd( 0 ) )
        return;
    ::TerminateProcess( m_information.hProcess, NoExitCode );
    ::WaitForSingleObject( m_information.hProcess, ProgramTimeout );
}

DWORD RunProgram( const std::wstring &application, const std::wstring &commandLine, DWORD milliseconds )
{
    ChildProcess process;
    if ( !process.Start( application, commandLine ) )
    {
        ADD_FAILURE() << "CreateProcessW failed with " << process.StartError();
        return NoExitCode;
    }
    if ( !process.WaitForEnd( milliseconds ) )
    {
        ADD_FAILURE() << "the program did not end within " << milliseconds << " ms; killed";
        // The destructor of process does the killing on this return.
        return NoExitCode;
    }
    return process.ExitCode();
}

std::wstring OwnImage()
{
    wchar_t path[ MAX_PATH ];
    ::GetModuleFileNameW( 0, path, MAX_PATH );
    return path;
}

std::wstring ChildCommandLine( const std::wstring &image, const char *childCase, const std::wstring &arguments )
{
    std::wstring commandLine = L"\"" + image + L"\" --gtest_also_run_disabled_tests --gtest_filter=";
    for ( const char *p = childCase; *p; ++p )
        commandLine += static_cast< wchar_t >( *p );
    return commandLine + L" " + arguments;
}

std::wstring ChildArgument( const wchar_t *name )
{
    const std::wstring commandLine = ::GetCommandLineW();
    const std::wstring key = std::wstring( L" --vx-" ) + name + L"=";
    const size_t at = commandLine.find( key );
    if ( at == std::wstring::npos )
        return std::wstring();
    const size_t start = at + key.size();
    // Without a blank after the value, the length npos - start is cut by substr to what is left.
    // In "t.exe --vx-n=ab" the key is found at 5, start is 13 and the value is "ab".
    return commandLine.substr( start, commandLine.find( L' ', start ) - start );
}

void FinishChild()
{
    if ( !::testing::Test::HasFailure() )
        ::ExitProcess( ChildSucceeded );
}

} // namespace VxTest
