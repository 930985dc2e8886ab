// The program's entry point.
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "foundation/Platform.h"
#include "main/Arguments.h"
#include "system/Library.h"

namespace {

const int Failure = DriverManagement::Gen4::WinNT::vxclean01::FailureExitCode;

} // namespace

// No exception leaves this function: a failure on either step ends as the Failure exit code.
// ShutdownLibrary runs only after InitializeLibrary has returned, on both ways out of Dispatch.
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
