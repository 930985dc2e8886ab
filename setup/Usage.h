// The kit's usage text, shown by --help and, on stderr, for a command line
// that is not understood.
#pragma once

namespace Setup {

// Holds the whole help page as one wide string, which the compiler joins from adjacent literals.
// The entry point prints it after the error message when the command line is not valid, and then
// returns the usage exit code. Nothing here is generated from the code that parses or runs the
// verbs, so a change to a verb, an option, a driver name, a limit, the default wait or an exit
// code has to be repeated by hand. Lines end in a carriage return and a line feed, and backslashes
// are doubled for the compiler: four in the source print as two.
inline constexpr wchar_t UsageText[] =
    L"Usage:\r\n"
    L"  vxsetup install --app NAME --file PATH [--wait SECONDS] [DRIVER ...]\r\n"
    L"      Installs or updates the remover and each DRIVER (all five when none\r\n"
    L"      is named), and records NAME, whose installed file is PATH, as a user\r\n"
    L"      of each DRIVER.\r\n"
    L"  vxsetup detach --app NAME [--wait SECONDS] [DRIVER ...]\r\n"
    L"      Deletes NAME's records (of all five drivers when none is named). The\r\n"
    L"      remover removes what nobody uses any more at the next system start.\r\n"
    L"  vxsetup purge [--wait SECONDS]\r\n"
    L"      Runs the installed remover now and waits until it has ended.\r\n"
    L"  vxsetup status [--json]\r\n"
    L"      Shows the drivers, their records and the remover; changes nothing.\r\n"
    L"  vxsetup --help       This text.\r\n"
    L"  vxsetup --version    The kit's version.\r\n"
    L"\r\n"
    L"NAME    one name per installed product (for Windows Installer its\r\n"
    L"        ProductCode): 1 to 255 characters, no backslash.\r\n"
    L"PATH    the full path of the application's installed file (X:\\... or\r\n"
    L"        \\\\server\\share\\...); it must exist.\r\n"
    L"DRIVER  vxlnk03 vxlnk04 vxvol02 vxaid02 vxenv01\r\n"
    L"SECONDS how long to wait for the management lock (purge: for the\r\n"
    L"        remover's run; install: also for the end of a remover's run\r\n"
    L"        that has just removed the remover), 0 to 86400; 120 when not\r\n"
    L"        given.\r\n"
    L"\r\n"
    L"Exit codes:\r\n"
    L"  0  done\r\n"
    L"  1  failed: a Windows error, named in the message\r\n"
    L"  2  the command line is not understood\r\n"
    L"  3  a NAME, PATH or DRIVER that cannot be used; nothing changed\r\n"
    L"  4  an image the kit carries fails its signature check; nothing changed\r\n"
    L"  5  the management lock was not free within the wait; nothing changed\r\n"
    L"  6  restart first: a service entry waits for deletion at the next restart\r\n"
    L"  7  purge: the remover's run did not end within the wait\r\n";

} // namespace Setup
