/*
 * Answers operating-system questions through a single Manager instance, with the version taken
 * from a file-level cache that GetRealVersion fills once. SetUseNativeVersion has to run before
 * the first successful GetRealVersion, since the origin of the version is not chosen again
 * afterwards. The Manager constructor copies the version and looks up the WOW64 functions at run
 * time. Wow64FsRedirectionDisabler wraps the disable and restore pair around a scope and reaches
 * the Manager at both ends, so the instance must outlive it.
 */
#include "system/Manager.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "foundation/WindowsErrorException.h"

#include <string.h>

namespace LCommon {
namespace System {

namespace {

Manager *g_instance = 0;

OSVERSIONINFOA g_realVersion;
bool g_realVersionFilled = false;
bool g_useNativeVersion = false;

const auto Raise = LRaise::ThrowCode< WindowsErrorException >;

typedef void( WINAPI *RtlGetNtVersionNumbersFunction )( LPDWORD, LPDWORD, LPDWORD );
typedef LONG( WINAPI *RtlGetVersionFunction )( OSVERSIONINFOW * );

// Answers null when the module does not export the name, so a result has to be tested before it is
// called.
template < class F >
F Find( HMODULE module, const char *name )
{
    return reinterpret_cast< F >( reinterpret_cast< void * >( ::GetProcAddress( module, name ) ) );
}

} // namespace

bool GetRealVersion( OSVERSIONINFOA *version )
{
    if ( !g_realVersionFilled )
    {
        // GetModuleHandle adds no reference to the module, so there is nothing to free. Without
        // the native setting the handle stays null and the GetVersionExA branch runs.
        HMODULE ntdll = g_useNativeVersion ? GetModuleHandleU( L"ntdll.dll" ) : 0;
        bool asked = false;
        if ( ntdll )
        {
            if ( RtlGetNtVersionNumbersFunction numbers = Find< RtlGetNtVersionNumbersFunction >( ntdll, "RtlGetNtVersionNumbers" ) )
            {
                DWORD major = 0, minor = 0, build = 0;
                numbers( &major, &minor, &build );
                memset( &g_realVersion, 0, sizeof( g_realVersion ) );
                g_realVersion.dwOSVersionInfoSize = sizeof( g_realVersion );
                g_realVersion.dwMajorVersion = major;
                g_realVersion.dwMinorVersion = minor;
                // The upper bits of this number carry build-type flags; the mask keeps the build
                // itself. For example, 0xF0001DB1 becomes 0x1DB1, which is 7601.
                g_realVersion.dwBuildNumber = build & 0xFFFF;
                g_realVersion.dwPlatformId = VER_PLATFORM_WIN32_NT;
                asked = true;
            }
            else if ( RtlGetVersionFunction get = Find< RtlGetVersionFunction >( ntdll, "RtlGetVersion" ) )
            {
                OSVERSIONINFOW wide;
                memset( &wide, 0, sizeof( wide ) );
                wide.dwOSVersionInfoSize = sizeof( wide );
                // RtlGetVersion answers an NTSTATUS, where 0 is success. A failure returns before
                // the cache is marked as filled, so the next call asks again.
                if ( get( &wide ) != 0 )
                    return false;
                memset( &g_realVersion, 0, sizeof( g_realVersion ) );
                g_realVersion.dwOSVersionInfoSize = sizeof( g_realVersion );
                g_realVersion.dwMajorVersion = wide.dwMajorVersion;
                g_realVersion.dwMinorVersion = wide.dwMinorVersion;
                g_realVersion.dwBuildNumber = wide.dwBuildNumber;
                g_realVersion.dwPlatformId = wide.dwPlatformId;
                asked = true;
            }
        }
        // Reached without the native setting, or when ntdll offers neither function. GetVersionExA
        // may report an older version to a program whose manifest does not name the running one.
        if ( !asked )
        {
            OSVERSIONINFOA shown;
            memset( &shown, 0, sizeof( shown ) );
            shown.dwOSVersionInfoSize = sizeof( shown );
            L_DEPRECATED_CALL_BEGIN
            if ( !::GetVersionExA( &shown ) )
                return false;
            L_DEPRECATED_CALL_END
            g_realVersion = shown;
        }
        // Set only after the record is complete; every failure path has returned by now.
        g_realVersionFilled = true;
    }
    // A null pointer is accepted and merely fills the cache.
    if ( version )
        *version = g_realVersion;
    return true;
}

void SetUseNativeVersion( bool useNativeVersion )
{
    g_useNativeVersion = useNativeVersion;
}

void *Wow64FsRedirectionState::GetState() const
{
    L_ASSERT( m_supported );
    return m_state;
}

Manager::Manager()
{
    OSVERSIONINFOW shown;
    memset( &shown, 0, sizeof( shown ) );
    shown.dwOSVersionInfoSize = sizeof( shown );
    L_CHECK_BOOL( Raise, GetVersionExU( &shown ) );

    OSVERSIONINFOA real;
    // GetRealVersion reports failure only as false, so a fixed code is raised here instead of a
    // last error.
    if ( !GetRealVersion( &real ) )
        L_RAISE( Raise, 1 );
    m_notNt = real.dwPlatformId != VER_PLATFORM_WIN32_NT;
    m_majorVersion = real.dwMajorVersion;
    m_minorVersion = real.dwMinorVersion;
    m_build = real.dwBuildNumber;

    HMODULE kernel = L_CHECK_HANDLE( Raise, GetModuleHandleU( L"kernel32.dll" ) );
    m_getNativeSystemInfo = Find< GetNativeSystemInfoFunction >( kernel, "GetNativeSystemInfo" );
    m_isWow64Process = Find< IsWow64ProcessFunction >( kernel, "IsWow64Process" );
    m_wow64DisableWow64FsRedirection = Find< Wow64DisableFunction >( kernel, "Wow64DisableWow64FsRedirection" );
    m_wow64RevertWow64FsRedirection = Find< Wow64RevertFunction >( kernel, "Wow64RevertWow64FsRedirection" );
    // The two functions are kept as a pair or not at all. DisableWow64FsRedirection tests only the
    // disable pointer, and a state it reports as supported can then be reverted without another
    // test.
    if ( !m_wow64DisableWow64FsRedirection || !m_wow64RevertWow64FsRedirection )
    {
        m_wow64DisableWow64FsRedirection = 0;
        m_wow64RevertWow64FsRedirection = 0;
    }
}

void Manager::CreateInstance()
{
    L_ASSERT( g_instance == 0 );
    // The pointer is assigned once the constructor has finished, so an exception from it leaves
    // g_instance null and CreateInstance may be called again.
    g_instance = new Manager;
}

Manager &Manager::Instance()
{
    L_ASSERT( g_instance != 0 );
    return *g_instance;
}

void Manager::DeleteInstance()
{
    Manager *instance = g_instance;
    // Cleared before the delete, so Instance asserts from here on. With no instance the whole
    // method does nothing.
    g_instance = 0;
    delete instance;
}

bool Manager::IsNt5OrLater() const
{
    return !m_notNt && m_majorVersion >= 5;
}

unsigned int Manager::IsProcessUnderWow64( void *process ) const
{
    // A system without IsWow64Process is answered as not running under WOW64, not as an error.
    if ( !m_isWow64Process )
        return 0;
    BOOL under = FALSE;
    L_CHECK_BOOL( Raise, m_isWow64Process( process, &under ) );
    return under ? 1 : 0;
}

LPtrRef< Wow64FsRedirectionState > Manager::DisableWow64FsRedirection() const
{
    // Outside WOW64, or without the function pair, the caller still gets a valid object, marked
    // unsupported, which RestoreWow64FsRedirection ignores.
    if ( IsProcessUnderWow64( ::GetCurrentProcess() ) && m_wow64DisableWow64FsRedirection )
    {
        void *state = 0;
        L_CHECK_BOOL( Raise, m_wow64DisableWow64FsRedirection( &state ) );
        return LPtrRef< Wow64FsRedirectionState >( new Wow64FsRedirectionState( 1, state ) );
    }
    return LPtrRef< Wow64FsRedirectionState >( new Wow64FsRedirectionState( 0, 0 ) );
}

void Manager::RestoreWow64FsRedirection( LPtrRef< Wow64FsRedirectionState > state ) const
{
    if ( !state.Valid() || !state->IsSupported() )
        return;
    // Windows keeps redirection per thread, so this has to run on the thread that disabled it.
    L_CHECK_BOOL( Raise, m_wow64RevertWow64FsRedirection( state->GetState() ) );
}

unsigned long long Manager::GetSystemTime() const
{
    SYSTEMTIME now;
    ::GetSystemTime( &now );
    FILETIME time;
    L_CHECK_BOOL( Raise, ::SystemTimeToFileTime( &now, &time ) );
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 2 give 4294967298.
    return ( static_cast< unsigned long long >( time.dwHighDateTime ) << 32 ) | time.dwLowDateTime;
}

LUnicodeString Manager::GetWindowsDirectory() const
{
    return QueryText( GetWindowsDirectoryU, Raise );
}

LUnicodeString Manager::GetSystemDirectory() const
{
    return QueryText( GetSystemDirectoryU, Raise );
}

LUnicodeString Manager::GetDriversDirectory() const
{
    if ( !m_notNt )
        return AddTrailingBackslash( GetSystemDirectory() ) + L"drivers";
    return AddTrailingBackslash( GetWindowsDirectory() ) + L"system32\\drivers";
}

LUnicodeString Manager::GetErrorText( unsigned int code ) const
{
    wchar_t text[ 512 ];
    DWORD length = FormatSystemMessageU( code, text, sizeof( text ) / sizeof( text[ 0 ] ) );
    // The system's texts end in a line break; some hold one inside.
    LUnicodeString line;
    // Line-break characters are dropped, and a space is added only at the last one of a run that
    // has text on both sides. "One\r\nTwo\r\n" becomes "One Two": the first \r is followed by \n
    // and adds nothing, that \n is followed by T and adds the space, and the final pair adds
    // nothing.
    for ( DWORD i = 0; i < length; ++i )
        if ( text[ i ] != L'\r' && text[ i ] != L'\n' )
            line += text[ i ];
        else if ( i + 1 < length && text[ i + 1 ] != L'\r' && text[ i + 1 ] != L'\n' && line.Length() )
            line += L' ';
    // Trailing spaces go one at a time; a text of spaces alone ends up empty.
    while ( line.Length() && line[ line.Length() - 1 ] == L' ' )
        line = LUnicodeString( line.Data(), line.Length() - 1 );
    return line;
}

unsigned int Manager::GetDriveType( LUnicodeString path ) const
{
    // GetDriveType expects a root with its trailing backslash, such as "C:\" rather than "C:".
    return GetDriveTypeU( AddTrailingBackslash( path ).Data() );
}

Wow64FsRedirectionDisabler::Wow64FsRedirectionDisabler()
    : m_state( Manager::Instance().DisableWow64FsRedirection() )
{
}

Wow64FsRedirectionDisabler::~Wow64FsRedirectionDisabler() noexcept( false )
{
    // The state moves to a local pointer first, so m_state is already empty if the restore throws,
    // and the local pointer releases the state either way.
    LPtrRef< Wow64FsRedirectionState > state( m_state );
    m_state = LPtrRef< Wow64FsRedirectionState >();
    Manager::Instance().RestoreWow64FsRedirection( state );
}

} // namespace System
} // namespace LCommon
