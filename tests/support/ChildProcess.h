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

} // namespace VxTest
