// Floor (a) of a start: a static Windows program that starts and ends, linked
// as the remover is (GUI subsystem, static run time, stripped).
#include "foundation/Platform.h"

int WINAPI WinMain( HINSTANCE, HINSTANCE, LPSTR, int )
{
    return 0;
}
