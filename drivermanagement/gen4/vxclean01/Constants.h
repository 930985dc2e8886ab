// The remover's own service settings, shared by its registration, its log
// source and the program: its mode words, its service name, its texts and
// its failure exit code.
#pragma once

#include "BuildSettings.h"
#include "drivermanagement/gen4/vxclean01/Names.h"

namespace DriverManagement {
namespace Gen4 {
namespace WinNT {
namespace vxclean01 {

// Pieces that several constants below are joined from.
#define VXCLEAN01_EXECUTABLE L"%SystemRoot%\\system32\\" VXCLEAN01_FILE_NAME
#define VXCLEAN01_SERVICE_WORD L"svc"
#define VXCLEAN01_QUERY_WORD L"can-remove-now"

inline constexpr wchar_t ServiceName[] = VXCLEAN01_SERVICE_NAME;
inline constexpr wchar_t FileName[] = VXCLEAN01_FILE_NAME;
inline constexpr wchar_t DisplayName[] = VXCLEAN01_DISPLAY_NAME;
inline constexpr wchar_t Description[] =
    L"This service will automatically uninstall CV Valdrin drivers when you don't need them anymore to launch any "
    L"applications used them. After uninstalling the drivers, the service will also uninstall itself. If an "
    L"application requires CV Valdrin drivers, the drivers, as well as this service, will be reinstalled. This "
    L"service isn't constantly operating, and doesn't use memory. It is launched automatically on operational "
    L"system start and unloads itself from memory after completing all tasks described above. To view information "
    L"on CV Valdrin drivers, or to uninstall drivers manually, visit " VXCLEAN01_SUPPORT_LINK L".";
inline constexpr wchar_t ImagePath[] = VXCLEAN01_EXECUTABLE L" " VXCLEAN01_SERVICE_WORD;
inline constexpr wchar_t EventMessageFile[] = VXCLEAN01_EXECUTABLE;
inline constexpr wchar_t ServiceStartName[] = L"LocalSystem";
inline constexpr wchar_t LogName[] = L"Application";
inline constexpr wchar_t QueryArgument[] = L" " VXCLEAN01_QUERY_WORD;

// The program's mode words, compared without regard to letter case: the
// first argument that runs the service, the only argument that runs the
// query.
inline constexpr wchar_t ServiceModeWord[] = VXCLEAN01_SERVICE_WORD;
inline constexpr wchar_t QueryModeWord[] = VXCLEAN01_QUERY_WORD;
// The exit code of a failed start-up, of any exception that reaches the
// entry point and of a query that could not be answered.
inline constexpr int FailureExitCode = static_cast< int >( 0xFFFFFFFFu );

#undef VXCLEAN01_QUERY_WORD
#undef VXCLEAN01_SERVICE_WORD
#undef VXCLEAN01_EXECUTABLE

} // namespace vxclean01
} // namespace WinNT
} // namespace Gen4
} // namespace DriverManagement
