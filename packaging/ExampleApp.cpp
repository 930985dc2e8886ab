// The example application of the package in this folder: the program that
// an application's installer puts into Program Files beside the kit, and
// whose path its usage records name, so that a record that no uninstall
// deleted expires once this file is gone. It only says what it is.
#include <cstdio>

int main()
{
    std::puts( "Example application (installed with the Corvane drivers by vxsetup.exe)" );
    return 0;
}
