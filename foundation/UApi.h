// The program reaches Windows through these functions, named after the
// Windows function with U appended and taking its wide-character arguments.
// On the NT family (every system a 64-bit program runs on) the layer is in
// wide mode and each U function calls the W function unchanged, null
// pointers included.
//
// Functions that older systems lack are bound late, by name, at library
// start-up; those of setupapi.dll at the first use of one of them or of the
// table. When one is missing its U function sets the last error to 120
// (ERROR_CALL_NOT_IMPLEMENTED) and returns its failure value.
#pragma once

#include "foundation/Platform.h"

// The late-bound function table; an entry is null when the function could
// not be found.
struct LLateBoundFunctions
{
    BOOL( WINAPI *MoveFileExW )( LPCWSTR, LPCWSTR, DWORD );
    BOOL( WINAPI *GetVolumePathNameW )( LPCWSTR, LPWSTR, DWORD );
    BOOL( WINAPI *QueryServiceConfig2W )( SC_HANDLE, DWORD, LPBYTE, DWORD, LPDWORD );
    BOOL( WINAPI *ChangeServiceConfig2W )( SC_HANDLE, DWORD, LPVOID );
    BOOL( WINAPI *ShellExecuteExW )( void * );
    BOOL( WINAPI *SetupDiClassGuidsFromNameW )( PCWSTR, LPGUID, DWORD, PDWORD );
    HDEVINFO( WINAPI *SetupDiGetClassDevsW )( const GUID *, PCWSTR, HWND, DWORD );
    BOOL( WINAPI *SetupDiDestroyDeviceInfoList )( HDEVINFO );
    BOOL( WINAPI *SetupDiEnumDeviceInfo )( HDEVINFO, DWORD, PSP_DEVINFO_DATA );
    BOOL( WINAPI *SetupDiGetDeviceRegistryPropertyW )( HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD );
    BOOL( WINAPI *SetupDiGetDeviceInstallParamsW )( HDEVINFO, PSP_DEVINFO_DATA, PSP_DEVINSTALL_PARAMS_W );
    BOOL( WINAPI *SetupDiCallClassInstaller )( DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA );
    LONG( WINAPI *NtDeleteKey )( HANDLE );
    ULONG( WINAPI *RtlNtStatusToDosError )( LONG );
};

// Library start-up: chooses the mode from the real platform and, in wide
// mode, fills the late-bound table but for the setupapi.dll entries, which
// are due: the first call of LLateBound() or of a SetupDi function loads the
// library and binds them (from one thread: the program removes device nodes
// on one thread only), all or none: with one of them missing, every one is
// left null.
void LInitializeApiLayer( bool ntFamily );
// Library shutdown: unloads setupapi.dll if it was loaded and clears the
// table.
void LShutdownApiLayer();
bool LIsWideMode();
// The table itself, bound in full; tests clear entries to stand for an
// older system.
LLateBoundFunctions &LLateBound();

DWORD GetFullPathNameU( LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *filePart );
UINT GetDriveTypeU( LPCWSTR root );

LONG RegCreateKeyExU( HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                      LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition );
LONG RegDeleteKeyU( HKEY key, LPCWSTR subKey );
// Deletes the key that the handle names (a registry link as the link itself,
// when it was opened with REG_OPTION_OPEN_LINK): ntdll's NtDeleteKey, with
// its status turned into the registry's error code (0 on success), like
// RegDeleteKeyU, which can only delete a key by its name and follows a
// link there. 120 when ntdll lacks either function.
LONG NtDeleteKeyU( HKEY key );
LONG RegEnumKeyExU( HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                    LPDWORD classSize, PFILETIME lastWrite );
LONG RegDeleteValueU( HKEY key, LPCWSTR name );
LONG RegQueryInfoKeyU( HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                       LPDWORD longestSubKey, LPDWORD longestClass, LPDWORD values, LPDWORD longestValueName,
                       LPDWORD longestValue, LPDWORD securitySize, PFILETIME lastWrite );
LONG RegOpenKeyExU( HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result );
LONG RegQueryValueExU( HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size );
LONG RegSetValueExU( HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size );

SC_HANDLE OpenSCManagerU( LPCWSTR machine, LPCWSTR database, DWORD access );
SC_HANDLE OpenServiceU( SC_HANDLE manager, LPCWSTR name, DWORD access );
SC_HANDLE CreateServiceU( SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                          DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                          LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password );
BOOL QueryServiceConfigU( SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed );
BOOL ChangeServiceConfigU( SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                           LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                           LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName );
BOOL StartServiceU( SC_HANDLE service, DWORD argumentCount, LPCWSTR *arguments );
BOOL StartServiceCtrlDispatcherU( const SERVICE_TABLE_ENTRYW *table );
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerU( LPCWSTR name, LPHANDLER_FUNCTION handler );
BOOL ChangeServiceConfig2U( SC_HANDLE service, DWORD infoLevel, LPVOID info );

BOOL MoveFileExU( LPCWSTR from, LPCWSTR to, DWORD flags );
BOOL GetVolumePathNameU( LPCWSTR name, LPWSTR buffer, DWORD size );

BOOL SetupDiClassGuidsFromNameU( PCWSTR className, LPGUID guids, DWORD size, PDWORD required );
// Answers INVALID_HANDLE_VALUE when it fails or is missing.
HDEVINFO SetupDiGetClassDevsU( const GUID *classGuid, PCWSTR enumerator, HWND parent, DWORD flags );
BOOL SetupDiDestroyDeviceInfoListU( HDEVINFO set );
BOOL SetupDiEnumDeviceInfoU( HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data );
BOOL SetupDiGetDeviceRegistryPropertyU( HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                        PBYTE buffer, DWORD size, PDWORD required );
BOOL SetupDiCallClassInstallerU( DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data );

BOOL GetVersionExU( LPOSVERSIONINFOW info );
HMODULE LoadLibraryU( LPCWSTR name );
HANDLE CreateFileU( LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                    DWORD flags, HANDLE templateFile );
DWORD GetFileAttributesU( LPCWSTR name );
BOOL SetFileAttributesU( LPCWSTR name, DWORD attributes );
BOOL DeleteFileU( LPCWSTR name );
HANDLE FindFirstFileU( LPCWSTR name, LPWIN32_FIND_DATAW data );
HMODULE GetModuleHandleU( LPCWSTR name );
HANDLE CreateEventU( LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name );
HANDLE CreateFileMappingU( HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                           DWORD sizeLow, LPCWSTR name );
UINT GetSystemDirectoryU( LPWSTR buffer, UINT size );
UINT GetWindowsDirectoryU( LPWSTR buffer, UINT size );
DWORD GetEnvironmentVariableU( LPCWSTR name, LPWSTR buffer, DWORD size );
BOOL CreateProcessU( LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                     LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD flags, LPVOID environment,
                     LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information );
HANDLE RegisterEventSourceU( LPCWSTR server, LPCWSTR source );
BOOL ReportEventU( HANDLE source, WORD type, WORD category, DWORD eventId, PSID user, WORD stringCount,
                   DWORD dataSize, LPCWSTR *strings, LPVOID data );
// The system's own text of a Win32 error code, in the user's language where
// there is one, without inserts; the number of characters written, 0 on
// failure.
DWORD FormatSystemMessageU( DWORD code, LPWSTR buffer, DWORD size );
// Loads user32.dll when called (it stays loaded); the program links no window function.
int MessageBoxU( HWND owner, LPCWSTR text, LPCWSTR caption, UINT style );
