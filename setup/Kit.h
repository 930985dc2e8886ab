// The kit's verbs: what an installer calls to install the drivers and the
// remover for its application, to give up its use of them, to run the
// remover now, and to read the machine's state (Status.h).
//
// Every verb that changes the machine holds the management lock for the
// whole change, waiting at most the command line's wait for it; purge holds
// nothing itself, since the remover it starts takes the lock. Bad input is
// refused before anything is changed or locked. A library exception ends the
// verb with ExitCode::Failed and a message that names it; what was done
// before it stays, as a state that the next run of the kit or the remover
// finishes.
#pragma once

#include "setup/CommandLine.h"
#include "setup/ExitCode.h"

namespace Setup {

class Kit
{
public:
    static ExitCode Run( const CommandLine &line );

    // Whether NAME can be a record's key name: 1 to 255 characters, no
    // backslash.
    static bool IsUsableName( const LUnicodeString &name );
    // Whether PATH is a full path: a drive letter, a colon and a backslash,
    // or two backslashes (a network or device path).
    static bool IsFullPath( const LUnicodeString &path );

private:
    static ExitCode Install( const CommandLine &line );
    static ExitCode Detach( const CommandLine &line );
    static ExitCode Purge( const CommandLine &line );
};

} // namespace Setup
