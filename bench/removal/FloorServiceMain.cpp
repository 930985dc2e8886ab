// Floor (a) of a service run: the own-process service BenchFloorService,
// which reports running and then stopped, linked as the remover is.
#include "FloorService.h"

int WINAPI WinMain( HINSTANCE, HINSTANCE, LPSTR, int )
{
    return Floor::RunService( L"BenchFloorService", 0 );
}
