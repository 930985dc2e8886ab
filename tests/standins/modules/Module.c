/* A module image that does nothing: what the file and module tests install,
   inspect, load and remove. Its version resource comes from Version.rc. */
#include <windows.h>

BOOL WINAPI DllMain( HINSTANCE instance, DWORD reason, LPVOID reserved )
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
