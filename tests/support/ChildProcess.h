// A program started by a test. The process is killed when the object goes
// while it still runs, so that a failing test leaves nothing behind.
#pragma once

#include "foundation/Platform.h"

#include <string>

namespace VxTest {

class ChildProcess
{
public:
    ChildProcess() {}
    ~ChildProcess();

    // Starts application with commandLine as it stands: CreateProcessW hands
    // it to the program unchanged. False, with the error in StartError(),
    // when the process cannot be created.
    bool Start( const std::wstring &application, const std::wstring &commandLine );
    DWORD StartError() const { return m_startError; }

    // True when the process has ended within the time.
    bool WaitForEnd( DWORD milliseconds );
    bool HasEnded() { return WaitForEnd( 0 ); }
    // STILL_ACTIVE while it runs.
    DWORD ExitCode() const;
    DWORD Id() const { return m_information.dwProcessId; }
    // Ends a process that still runs and waits until it has.
    void Kill();

private:
    ChildProcess( const ChildProcess & ) = delete;
    ChildProcess &operator=( const ChildProcess & ) = delete;

    PROCESS_INFORMATION m_information = {};
    DWORD m_startError = 0;
};

// The exit code RunProgram answers when the program did not start or did not end.
const DWORD NoExitCode = 0xDEADDEADu;
const DWORD ProgramTimeout = 60000;

// Runs the program to its end and answers its exit code. A program that
// cannot be started or does not end in time (it is killed) is a test failure.
DWORD RunProgram( const std::wstring &application, const std::wstring &commandLine,
                  DWORD milliseconds = ProgramTimeout );

// Second processes that are the test program itself, started again on one of
// its disabled cases. The case reads its arguments back with ChildArgument
// and ends with FinishChild, whose exit code ChildSucceeded tells the parent
// that it passed.
const DWORD ChildSucceeded = 0x600D;

// The running program's own image.
std::wstring OwnImage();
// The command line that runs image again for the one disabled case childCase
// ("Suite.DISABLED_Name"), followed by arguments ("--vx-NAME=VALUE ...").
std::wstring ChildCommandLine( const std::wstring &image, const char *childCase, const std::wstring &arguments );
// The value of --vx-NAME= on the command line, up to the next blank; empty
// when it is not there.
std::wstring ChildArgument( const wchar_t *name );
// The end of a child's case: exits with ChildSucceeded unless the case has
// failed (then the test program ends as usual, with its failure).
void FinishChild();

} // namespace VxTest
