/*
 * Forwards the program's calls to the wide Windows functions and looks up by name, at run time,
 * those that may be missing. LInitializeApiLayer fills a shared table from modules already loaded,
 * LLateBound adds the setupapi.dll entries at their first use, and LShutdownApiLayer empties the
 * table again. The U functions that go through the table test their entry first and fail with
 * ERROR_CALL_NOT_IMPLEMENTED when it is null. Initialisation has to come before them, or they fail
 * as if the function did not exist.
 */
#include "foundation/UApi.h"

#include <string.h>

namespace {

bool g_wideMode = false;
// A null entry means that the function is not available, so an entry is tested before it is
// called.
LLateBoundFunctions g_lateBound;
HMODULE g_setupApi = 0;
// setupapi.dll is loaded at the first use of its entries, not at start-up:
// loading it (rpcrt4 with it) costs every start of the program several
// milliseconds, and only the removal of a device node calls it.
bool g_setupApiDue = false;

// A null module gives a null entry, so a missing DLL and a missing function look the same to the
// callers. The cast goes through void * because compilers may warn about a direct cast between
// unlike function types.
template < class F >
void Bind( F &entry, HMODULE module, const char *name )
{
    entry = module ? reinterpret_cast< F >( reinterpret_cast< void * >( ::GetProcAddress( module, name ) ) ) : 0;
}

// A late-bound function that is missing.
template < class R >
R NotAvailable( R failure )
{
    ::SetLastError( ERROR_CALL_NOT_IMPLEMENTED );
    // The caller chooses the value that the real function returns on failure, FALSE or
    // INVALID_HANDLE_VALUE, so that a check which then reads the last error treats both cases
    // alike.
    return failure;
}

} // namespace

void LInitializeApiLayer( bool ntFamily )
{
    memset( &g_lateBound, 0, sizeof( g_lateBound ) );
    g_wideMode = ntFamily;
    // The 8-bit forms of the U functions (the narrow mode of systems outside
    // the NT family) are not built: no 64-bit system lacks the W functions.
    if ( !g_wideMode )
        return;

    // GetModuleHandleU takes no reference on the module, so LShutdownApiLayer has nothing to
    // release for the modules looked up here.
    HMODULE kernel = GetModuleHandleU( L"kernel32.dll" );
    Bind( g_lateBound.MoveFileExW, kernel, "MoveFileExW" );
    Bind( g_lateBound.GetVolumePathNameW, kernel, "GetVolumePathNameW" );

    HMODULE advapi = GetModuleHandleU( L"advapi32.dll" );
    Bind( g_lateBound.QueryServiceConfig2W, advapi, "QueryServiceConfig2W" );
    Bind( g_lateBound.ChangeServiceConfig2W, advapi, "ChangeServiceConfig2W" );

    // These two are used as a pair by NtDeleteKeyU: one deletes the key, the other translates its
    // status.
    HMODULE ntdll = GetModuleHandleU( L"ntdll.dll" );
    Bind( g_lateBound.NtDeleteKey, ntdll, "NtDeleteKey" );
    Bind( g_lateBound.RtlNtStatusToDosError, ntdll, "RtlNtStatusToDosError" );

    // shell32 only if someone else loaded it.
    Bind( g_lateBound.ShellExecuteExW, GetModuleHandleU( L"shell32.dll" ), "ShellExecuteExW" );

    // Set in wide mode only; otherwise LLateBound finds the flag false and hands out a table that
    // is still empty.
    g_setupApiDue = true;
}

// The table is emptied before the library is freed, so that no entry is left pointing into
// unloaded code. Clearing the flag keeps a later LLateBound from loading setupapi.dll again; the
// late-bound wrappers then report ERROR_CALL_NOT_IMPLEMENTED.
void LShutdownApiLayer()
{
    memset( &g_lateBound, 0, sizeof( g_lateBound ) );
    g_setupApiDue = false;
    if ( g_setupApi )
        ::FreeLibrary( g_setupApi );
    g_setupApi = 0;
}

bool LIsWideMode()
{
    return g_wideMode;
}

// Callers after a setupapi.dll entry must come through here, since g_lateBound alone does not
// start the load. Later calls only return the table.
LLateBoundFunctions &LLateBound()
{
    if ( g_setupApiDue )
    {
        // Cleared before the attempt, so a failed load is not tried again: the module stays null,
        // and with it all seven entries.
        g_setupApiDue = false;
        g_setupApi = LoadLibraryU( L"setupapi.dll" );
        Bind( g_lateBound.SetupDiClassGuidsFromNameW, g_setupApi, "SetupDiClassGuidsFromNameW" );
        Bind( g_lateBound.SetupDiGetClassDevsW, g_setupApi, "SetupDiGetClassDevsW" );
        Bind( g_lateBound.SetupDiDestroyDeviceInfoList, g_setupApi, "SetupDiDestroyDeviceInfoList" );
        Bind( g_lateBound.SetupDiEnumDeviceInfo, g_setupApi, "SetupDiEnumDeviceInfo" );
        Bind( g_lateBound.SetupDiGetDeviceRegistryPropertyW, g_setupApi, "SetupDiGetDeviceRegistryPropertyW" );
        Bind( g_lateBound.SetupDiGetDeviceInstallParamsW, g_setupApi, "SetupDiGetDeviceInstallParamsW" );
        Bind( g_lateBound.SetupDiCallClassInstaller, g_setupApi, "SetupDiCallClassInstaller" );
        // They serve together: a list made by one function is destroyed by
        // another, so one missing counts as all missing.
        if ( !g_lateBound.SetupDiClassGuidsFromNameW || !g_lateBound.SetupDiGetClassDevsW ||
             !g_lateBound.SetupDiDestroyDeviceInfoList || !g_lateBound.SetupDiEnumDeviceInfo ||
             !g_lateBound.SetupDiGetDeviceRegistryPropertyW || !g_lateBound.SetupDiGetDeviceInstallParamsW ||
             !g_lateBound.SetupDiCallClassInstaller )
        {
            // The module itself stays loaded even when its entries are dropped; LShutdownApiLayer
            // releases it.
            g_lateBound.SetupDiClassGuidsFromNameW = 0;
            g_lateBound.SetupDiGetClassDevsW = 0;
            g_lateBound.SetupDiDestroyDeviceInfoList = 0;
            g_lateBound.SetupDiEnumDeviceInfo = 0;
            g_lateBound.SetupDiGetDeviceRegistryPropertyW = 0;
            g_lateBound.SetupDiGetDeviceInstallParamsW = 0;
            g_lateBound.SetupDiCallClassInstaller = 0;
        }
    }
    return g_lateBound;
}

// Like the other plain wrappers below, this one adds no step after the Windows call, so the result
// and the last error reach the caller as Windows left them.
DWORD GetFullPathNameU( LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *filePart )
{
    return ::GetFullPathNameW( name, size, buffer, filePart );
}

UINT GetDriveTypeU( LPCWSTR root )
{
    return ::GetDriveTypeW( root );
}

LONG RegCreateKeyExU( HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                      LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition )
{
    return ::RegCreateKeyExW( key, subKey, reserved, keyClass, options, access, security, result, disposition );
}

// Windows refuses to delete a key that still has subkeys, so a tree has to be removed from its
// leaves upwards.
LONG RegDeleteKeyU( HKEY key, LPCWSTR subKey )
{
    return ::RegDeleteKeyW( key, subKey );
}

// The result is an error code in the manner of the registry functions, so a missing entry is
// reported by the return value and not through the last error.
LONG NtDeleteKeyU( HKEY key )
{
    // Both entries are required before the key is touched; without the translator, a failed
    // deletion could not be reported. The table is read directly, as LLateBound could load
    // setupapi.dll for nothing.
    if ( !g_lateBound.NtDeleteKey || !g_lateBound.RtlNtStatusToDosError )
        return ERROR_CALL_NOT_IMPLEMENTED;
    const LONG status = g_lateBound.NtDeleteKey( key );
    // NT statuses are negative when they report an error. For example, 0xC0000022 (access denied)
    // is negative as a LONG and becomes the Win32 code 5, while 0 gives ERROR_SUCCESS.
    return status >= 0 ? ERROR_SUCCESS : static_cast< LONG >( g_lateBound.RtlNtStatusToDosError( status ) );
}

// nameSize goes in as the buffer's size in characters and comes back as the name's length without
// its terminator, so it has to be set again before each call of an enumeration.
LONG RegEnumKeyExU( HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                    LPDWORD classSize, PFILETIME lastWrite )
{
    return ::RegEnumKeyExW( key, index, name, nameSize, reserved, keyClass, classSize, lastWrite );
}

LONG RegDeleteValueU( HKEY key, LPCWSTR name )
{
    return ::RegDeleteValueW( key, name );
}

// The longest name lengths come back without the terminator: a longestSubKey of 10 needs a buffer
// of 11 characters for RegEnumKeyExU.
LONG RegQueryInfoKeyU( HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                       LPDWORD longestSubKey, LPDWORD longestClass, LPDWORD values, LPDWORD longestValueName,
                       LPDWORD longestValue, LPDWORD securitySize, PFILETIME lastWrite )
{
    return ::RegQueryInfoKeyW( key, keyClass, classSize, reserved, subKeys, longestSubKey, longestClass, values,
                               longestValueName, longestValue, securitySize, lastWrite );
}

LONG RegOpenKeyExU( HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result )
{
    return ::RegOpenKeyExW( key, subKey, options, access, result );
}

// size counts bytes, not characters, and stored text may lack its terminator, so the caller must
// not rely on finding one.
LONG RegQueryValueExU( HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size )
{
    return ::RegQueryValueExW( key, name, reserved, type, data, size );
}

// size is in bytes and for text includes the terminator: L"ab" takes 3 characters of 2 bytes, so
// 6.
LONG RegSetValueExU( HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size )
{
    return ::RegSetValueExW( key, name, reserved, type, data, size );
}

SC_HANDLE OpenSCManagerU( LPCWSTR machine, LPCWSTR database, DWORD access )
{
    return ::OpenSCManagerW( machine, database, access );
}

SC_HANDLE OpenServiceU( SC_HANDLE manager, LPCWSTR name, DWORD access )
{
    return ::OpenServiceW( manager, name, access );
}

// dependencies is a list of texts, each with its own terminator, closed by one more; a single
// ordinary text is not enough.
SC_HANDLE CreateServiceU( SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                          DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                          LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password )
{
    return ::CreateServiceW( manager, name, displayName, access, serviceType, startType, errorControl, binaryPathName,
                             loadOrderGroup, tagId, dependencies, serviceStartName, password );
}

// The texts that config points to lie in the same buffer behind the structure, so size must cover
// them too and the buffer must outlive their use.
BOOL QueryServiceConfigU( SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed )
{
    return ::QueryServiceConfigW( service, config, size, needed );
}

BOOL ChangeServiceConfigU( SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                           LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                           LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName )
{
    return ::ChangeServiceConfigW( service, serviceType, startType, errorControl, binaryPathName, loadOrderGroup, tagId,
                                   dependencies, serviceStartName, password, displayName );
}

BOOL StartServiceU( SC_HANDLE service, DWORD argumentCount, LPCWSTR *arguments )
{
    return ::StartServiceW( service, argumentCount, arguments );
}

// On success the call returns only when the process's services have stopped, so the calling thread
// is taken up until then.
BOOL StartServiceCtrlDispatcherU( const SERVICE_TABLE_ENTRYW *table )
{
    return ::StartServiceCtrlDispatcherW( table );
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerU( LPCWSTR name, LPHANDLER_FUNCTION handler )
{
    return ::RegisterServiceCtrlHandlerW( name, handler );
}

// The entry is null when advapi32.dll was not loaded at initialisation or lacks the function.
BOOL ChangeServiceConfig2U( SC_HANDLE service, DWORD infoLevel, LPVOID info )
{
    if ( !g_lateBound.ChangeServiceConfig2W )
        return NotAvailable< BOOL >( FALSE );
    return g_lateBound.ChangeServiceConfig2W( service, infoLevel, info );
}

// A null target together with MOVEFILE_DELAY_UNTIL_REBOOT asks for deletion at the next restart,
// so to may be null.
BOOL MoveFileExU( LPCWSTR from, LPCWSTR to, DWORD flags )
{
    if ( !g_lateBound.MoveFileExW )
        return NotAvailable< BOOL >( FALSE );
    return g_lateBound.MoveFileExW( from, to, flags );
}

BOOL GetVolumePathNameU( LPCWSTR name, LPWSTR buffer, DWORD size )
{
    if ( !g_lateBound.GetVolumePathNameW )
        return NotAvailable< BOOL >( FALSE );
    return g_lateBound.GetVolumePathNameW( name, buffer, size );
}

// The test may load setupapi.dll; the second LLateBound call then finds the flag cleared and only
// returns the table. The other SetupDi wrappers work the same way.
BOOL SetupDiClassGuidsFromNameU( PCWSTR className, LPGUID guids, DWORD size, PDWORD required )
{
    if ( !LLateBound().SetupDiClassGuidsFromNameW )
        return NotAvailable< BOOL >( FALSE );
    return LLateBound().SetupDiClassGuidsFromNameW( className, guids, size, required );
}

// Failure is INVALID_HANDLE_VALUE, so null is the wrong test for it. A set that was obtained must
// go back through SetupDiDestroyDeviceInfoListU.
HDEVINFO SetupDiGetClassDevsU( const GUID *classGuid, PCWSTR enumerator, HWND parent, DWORD flags )
{
    if ( !LLateBound().SetupDiGetClassDevsW )
        return NotAvailable< HDEVINFO >( INVALID_HANDLE_VALUE );
    return LLateBound().SetupDiGetClassDevsW( classGuid, enumerator, parent, flags );
}

// Sets have to be destroyed before LShutdownApiLayer, after which this call finds no entry and
// fails.
BOOL SetupDiDestroyDeviceInfoListU( HDEVINFO set )
{
    if ( !LLateBound().SetupDiDestroyDeviceInfoList )
        return NotAvailable< BOOL >( FALSE );
    return LLateBound().SetupDiDestroyDeviceInfoList( set );
}

// The caller sets data->cbSize first and counts index up from 0 until the call fails with
// ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInfoU( HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data )
{
    if ( !LLateBound().SetupDiEnumDeviceInfo )
        return NotAvailable< BOOL >( FALSE );
    return LLateBound().SetupDiEnumDeviceInfo( set, index, data );
}

BOOL SetupDiGetDeviceRegistryPropertyU( HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                        PBYTE buffer, DWORD size, PDWORD required )
{
    if ( !LLateBound().SetupDiGetDeviceRegistryPropertyW )
        return NotAvailable< BOOL >( FALSE );
    return LLateBound().SetupDiGetDeviceRegistryPropertyW( set, data, property, type, buffer, size, required );
}

BOOL SetupDiCallClassInstallerU( DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data )
{
    if ( !LLateBound().SetupDiCallClassInstaller )
        return NotAvailable< BOOL >( FALSE );
    return LLateBound().SetupDiCallClassInstaller( function, set, data );
}

// The caller must set dwOSVersionInfoSize before the call; Windows uses it to tell which form of
// the structure it was given.
BOOL GetVersionExU( LPOSVERSIONINFOW info )
{
    L_DEPRECATED_CALL_BEGIN
    return ::GetVersionExW( info );
    // This only restores the warning state for the code that follows, so it takes effect although
    // it stands after the return.
    L_DEPRECATED_CALL_END
}

HMODULE LoadLibraryU( LPCWSTR name )
{
    return ::LoadLibraryW( name );
}

HANDLE CreateFileU( LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                    DWORD flags, HANDLE templateFile )
{
    return ::CreateFileW( name, access, share, security, creation, flags, templateFile );
}

// Failure is INVALID_FILE_ATTRIBUTES, which has every bit set: it must be ruled out before a
// single attribute is tested, or a missing file would pass for a directory.
DWORD GetFileAttributesU( LPCWSTR name )
{
    return ::GetFileAttributesW( name );
}

BOOL SetFileAttributesU( LPCWSTR name, DWORD attributes )
{
    return ::SetFileAttributesW( name, attributes );
}

BOOL DeleteFileU( LPCWSTR name )
{
    return ::DeleteFileW( name );
}

// The handle is a search handle, closed with FindClose and not with CloseHandle.
HANDLE FindFirstFileU( LPCWSTR name, LPWIN32_FIND_DATAW data )
{
    return ::FindFirstFileW( name, data );
}

HMODULE GetModuleHandleU( LPCWSTR name )
{
    return ::GetModuleHandleW( name );
}

// Failure is null here, unlike CreateFileU. A name already in use still yields a valid handle,
// with ERROR_ALREADY_EXISTS as the last error, so a caller that cares must read it at once.
HANDLE CreateEventU( LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name )
{
    return ::CreateEventW( security, manualReset, initialState, name );
}

HANDLE CreateFileMappingU( HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                           DWORD sizeLow, LPCWSTR name )
{
    return ::CreateFileMappingW( file, security, protect, sizeHigh, sizeLow, name );
}

// Sizes are in characters. For C:\Windows\system32, 19 characters long, a buffer of 20 gives 19,
// while a buffer of 19 is too small and gives the needed 20; a result not below size therefore
// means no text was delivered.
UINT GetSystemDirectoryU( LPWSTR buffer, UINT size )
{
    return ::GetSystemDirectoryW( buffer, size );
}

UINT GetWindowsDirectoryU( LPWSTR buffer, UINT size )
{
    return ::GetWindowsDirectoryW( buffer, size );
}

// 0 can mean an empty variable as well as a failure; ERROR_ENVVAR_NOT_FOUND marks one that does
// not exist.
DWORD GetEnvironmentVariableU( LPCWSTR name, LPWSTR buffer, DWORD size )
{
    return ::GetEnvironmentVariableW( name, buffer, size );
}

// commandLine must be a writable buffer, never a literal, because CreateProcessW may modify it. On
// success the caller owns the process and thread handles in information.
BOOL CreateProcessU( LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                     LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD flags, LPVOID environment,
                     LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information )
{
    return ::CreateProcessW( application, commandLine, processSecurity, threadSecurity, inheritHandles, flags,
                             environment, currentDirectory, startup, information );
}

HANDLE RegisterEventSourceU( LPCWSTR server, LPCWSTR source )
{
    return ::RegisterEventSourceW( server, source );
}

BOOL ReportEventU( HANDLE source, WORD type, WORD category, DWORD eventId, PSID user, WORD stringCount,
                   DWORD dataSize, LPCWSTR *strings, LPVOID data )
{
    return ::ReportEventW( source, type, category, eventId, user, stringCount, dataSize, strings, data );
}

DWORD FormatSystemMessageU( DWORD code, LPWSTR buffer, DWORD size )
{
    // No arguments are passed, so inserts such as %1 must stay in the text as they are; without
    // the ignore flag Windows would try to fill them in.
    return ::FormatMessageW( FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, /*source=*/0, code,
                             /*language=*/0, buffer, size, /*arguments=*/0 );
}

int MessageBoxU( HWND owner, LPCWSTR text, LPCWSTR caption, UINT style )
{
    // user32 is loaded here rather than linked: a process that links it has
    // the window system set up at every start (tens of milliseconds on
    // Wine), and only the information mode shows a window. It stays loaded
    // until the process ends. Without it the box fails as MessageBoxW fails:
    // 0, with the loader's error.
    HMODULE user = LoadLibraryU( L"user32.dll" );
    int( WINAPI * messageBox )( HWND, LPCWSTR, LPCWSTR, UINT ) = 0;
    // With a null module Bind makes no further system call, which leaves the loader's error in
    // place for the caller.
    Bind( messageBox, user, "MessageBoxW" );
    // Each button has a nonzero result, so 0 tells the caller that no answer was obtained.
    return messageBox ? messageBox( owner, text, caption, style ) : 0;
}
