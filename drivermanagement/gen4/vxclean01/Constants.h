// The remover's own service settings, shared by its registration, its log
// source and the information mode of the program.
#pragma once

#include "BuildSettings.h"
#include "drivermanagement/gen4/vxclean01/Names.h"

namespace DriverManagement {
namespace Gen4 {
namespace WinNT {
namespace vxclean01 {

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
inline constexpr wchar_t ImagePath[] = L"%SystemRoot%\\system32\\vxclean01.exe svc";
inline constexpr wchar_t EventMessageFile[] = L"%SystemRoot%\\system32\\vxclean01.exe";
inline constexpr wchar_t ServiceStartName[] = L"LocalSystem";
inline constexpr wchar_t LogName[] = L"Application";
inline constexpr wchar_t QueryArgument[] = L" can-remove-now";

} // namespace vxclean01
} // namespace WinNT
} // namespace Gen4
} // namespace DriverManagement
