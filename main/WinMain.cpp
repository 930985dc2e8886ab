// The program's entry point.
#include "foundation/Platform.h"
#include "main/Arguments.h"
#include "system/Library.h"

namespace {

const int Failure = static_cast< int >( 0xFFFFFFFFu );

} // namespace

int WINAPI WinMain( HINSTANCE, HINSTANCE, LPSTR, int )
{
    try
    {
        LCommon::System::InitializeLibrary( /*useNativeVersion=*/true );
    }
    catch ( ... )
    {
        return Failure;
    }
    int result;
    try
    {
        result = Main::Dispatch();
    }
    catch ( ... )
    {
        LCommon::System::ShutdownLibrary();
        return Failure;
    }
    LCommon::System::ShutdownLibrary();
    return result;
}
