// Process-wide facts about the operating system: the real Windows version,
// WOW64 and its file-system redirection, the system time, the Windows,
// system and drivers directories, and drive types.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/Platform.h"
#include "foundation/Raise.h"

namespace LCommon {
namespace System {

// Saved redirection state, from DisableWow64FsRedirection to RestoreWow64FsRedirection.
class Wow64FsRedirectionState : public LRefObject
{
public:
    Wow64FsRedirectionState( unsigned int supported, void *state ) : m_supported( supported ), m_state( state ) {}

    unsigned int IsSupported() const { return m_supported; }
    // Asserts "m_supported".
    void *GetState() const;

private:
    unsigned int m_supported;
    void *m_state;
};

class Manager : public LObject
{
public:
    enum MachineType
    {
        Unknown = 0,
        I386 = 1,
        Amd64 = 2,
        Ia64 = 3
    };

    // Asserts "g_instance == 0"; a constructor that throws leaves no instance.
    static void CreateInstance();
    // Asserts "g_instance != 0".
    static Manager &Instance();
    static void DeleteInstance();

    bool IsNt5OrLater() const;
    // Throws WindowsErrorException when IsWow64Process fails.
    unsigned int IsProcessUnderWow64( void *process ) const;
    LPtrRef< Wow64FsRedirectionState > DisableWow64FsRedirection() const;
    void RestoreWow64FsRedirection( LPtrRef< Wow64FsRedirectionState > state ) const;
    // Current UTC time as a FILETIME count.
    unsigned long long GetSystemTime() const;
    LUnicodeString GetWindowsDirectory() const;
    LUnicodeString GetSystemDirectory() const;
    LUnicodeString GetDriversDirectory() const;
    // The system's text of a Win32 error code, one line without its final
    // line break; empty where the system has none. Throws nothing but what
    // building a string throws.
    LUnicodeString GetErrorText( unsigned int code ) const;
    // The Windows drive type of the path's root, without exceptions.
    unsigned int GetDriveType( LUnicodeString path ) const;

    unsigned int GetMajorVersion() const { return m_majorVersion; }
    unsigned int GetMinorVersion() const { return m_minorVersion; }
    unsigned int GetBuild() const { return m_build; }

private:
    Manager();

    typedef void( WINAPI *GetNativeSystemInfoFunction )( LPSYSTEM_INFO );
    typedef BOOL( WINAPI *IsWow64ProcessFunction )( HANDLE, PBOOL );
    typedef BOOL( WINAPI *Wow64DisableFunction )( PVOID * );
    typedef BOOL( WINAPI *Wow64RevertFunction )( PVOID );

    unsigned int m_notNt;
    unsigned int m_majorVersion;
    unsigned int m_minorVersion;
    unsigned int m_build;
    GetNativeSystemInfoFunction m_getNativeSystemInfo;
    IsWow64ProcessFunction m_isWow64Process;
    Wow64DisableFunction m_wow64DisableWow64FsRedirection;
    Wow64RevertFunction m_wow64RevertWow64FsRedirection;
};

// Switches file-system redirection off for its lifetime.
class Wow64FsRedirectionDisabler : public LObject
{
public:
    Wow64FsRedirectionDisabler();
    ~Wow64FsRedirectionDisabler() noexcept( false ) override;

private:
    Wow64FsRedirectionDisabler( const Wow64FsRedirectionDisabler & ) = delete;
    Wow64FsRedirectionDisabler &operator=( const Wow64FsRedirectionDisabler & ) = delete;

    LPtrRef< Wow64FsRedirectionState > m_state;
};

// Asks a Windows function that writes a text into a caller's buffer and
// answers, for a room of n characters, the length it wrote when the text fits
// (less than n), the room the text needs with its terminator when it does not,
// and 0 on failure: GetWindowsDirectoryW, GetSystemDirectoryW,
// GetEnvironmentVariableW, GetCurrentDirectoryW and the like. The first room
// is MAX_PATH characters; a longer text is asked for again with the room the
// function reports, so it always comes whole. query( buffer, room ) makes the
// call; a 0 answer goes to thrower with the last error, read at once.
template < class Query, class Thrower >
LUnicodeString QueryText( Query query, Thrower thrower )
{
    unsigned int room = MAX_PATH;
    for ( ;; )
    {
        LUnicodeString result;
        wchar_t *buffer = result.LockText( room );
        const unsigned int length = static_cast< unsigned int >( query( buffer, room ) );
        const unsigned long error = ::GetLastError();
        result.UnlockText();
        if ( length == 0 )
            L_RAISE( thrower, error );
        if ( length < room )
            return result;
        room = length;
    }
}

// The real operating-system version, asked once and then answered from a
// cache: ntdll's RtlGetNtVersionNumbers or RtlGetVersion when the native
// version is wanted, else GetVersionExA. Copies the record out when asked.
bool GetRealVersion( OSVERSIONINFOA *version );
// Whether GetRealVersion asks ntdll; set by library start-up.
void SetUseNativeVersion( bool useNativeVersion );

} // namespace System
} // namespace LCommon
