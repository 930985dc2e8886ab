/*
 * Runs application mode and hands its exit code back through Run. DoMain drops the program path
 * from the arguments and picks either the query or the message box. The singleton pointer is
 * shared without a lock, so creation, use and deletion must follow each other on one thread.
 */
#include "main/Application.h"

#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "main/Arguments.h"
#include "main/InstanceScope.h"
#include "system/Manager.h"

namespace Main {

namespace {

Application *g_instance = 0;

const UINT InformationStyle = MB_OK | MB_ICONINFORMATION; // 64

} // namespace

int Application::Run()
{
    InstanceScope< Application > instance;
    return instance.Get().DoMain();
}

void Application::CreateInstance()
{
    L_ASSERT( g_instance == 0 );
    g_instance = new Application;
}

Application &Application::Instance()
{
    L_ASSERT( g_instance != 0 );
    return *g_instance;
}

void Application::DeleteInstance()
{
    L_ASSERT( g_instance != 0 );
    Application *instance = g_instance;
    // Cleared before the delete, so the pointer is already null while the destructor runs.
    g_instance = 0;
    delete instance;
}

int Application::DoMain()
{
    LUnicodeStringArray arguments = GetArguments();
    L_ASSERT( arguments.Length() >= 1 );
    // With the path gone, the query word alone leaves a length of 1; one more argument makes it 2
    // and leads to the message box.
    arguments.Remove( 0 );
    if ( arguments.Length() == 1 &&
         arguments[ 0 ] == LUnicodeString( DriverManagement::Gen4::WinNT::vxclean01::QueryModeWord ) )
        return QueryCanRemoveNow();
    return ShowInformation();
}

int Application::QueryCanRemoveNow()
{
    try
    {
        // Objects go in reverse order: the remover first, then the guard.
        LCommon::System::Wow64FsRedirectionDisabler disabler;
        LPtrRef< DriverManagement::ProjectSpecific::vxclean01::SelfManager > self =
            DriverManagement::ProjectSpecific::vxclean01::MakeSelfManager();
        return self->IsExpired() ? 0 : 1;
    }
    catch ( const LBaseException & )
    {
        return DriverManagement::Gen4::WinNT::vxclean01::FailureExitCode;
    }
}

int Application::ShowInformation()
{
    using namespace DriverManagement::Gen4::WinNT::vxclean01;
    MessageBoxU( /*owner=*/0, Description, DisplayName, InformationStyle );
    return 1;
}

} // namespace Main
