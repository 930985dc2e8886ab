// The kit's exit codes: what a script or a Windows Installer custom action
// reads (a custom action fails the install on any code but 0). The numbers
// are fixed from version 1.0 on; they stay below 256, so that shells that see
// only the low byte of an exit code read them the same.
#pragma once

namespace Setup {

enum class ExitCode : int
{
    // The machine is as asked; a file that waits for the restart counts.
    Done = 0,
    // A Windows error or another failure of the system; the message names it.
    // What was done before it stays, in a state the next run finishes.
    Failed = 1,
    // The command line is not understood: the usage text goes to stderr.
    Usage = 2,
    // A NAME, PATH or DRIVER that cannot be used; nothing was changed.
    BadInput = 3,
    // An image the kit carries fails its signature check; nothing was changed.
    BadImage = 4,
    // The management lock was not free within the wait; nothing was changed.
    Busy = 5,
    // A service entry waits for deletion at the next restart: restart first.
    RestartFirst = 6,
    // purge: the remover's run did not end within the wait.
    PurgeNotEnded = 7
};

} // namespace Setup
