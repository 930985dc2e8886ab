// Shared pieces of the lifetime tests: raw registry access by path, the clock
// as the core reads it, and a caller that may read but not write a protected
// key. Set-up and checks use raw Win32
// calls, never the classes under test.
#pragma once

#include "foundation/LUnicodeString.h"
#include "foundation/Platform.h"
#include "support/Assertions.h"
#include "support/FileTestSupport.h"

#include <sddl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

namespace LifeTimeTests {

const wchar_t ServicesPath[] = L"System\\CurrentControlSet\\Services\\";
// 30 days in 100-nanosecond units.
const unsigned long long ThirtyDays = 30ull * 86400 * 10000000;

using FileTests::Narrow;
using FileTests::ScratchFolder;
using FileTests::U;

// The running test's name, usable in a key, service or file name.
inline std::wstring TestName()
{
    std::wstring name;
    for ( const char *c = testing::UnitTest::GetInstance()->current_test_info()->name(); *c; ++c )
        name += ( *c == '/' ) ? L'_' : static_cast< wchar_t >( *c );
    return name;
}

// A name of the running test's own: prefix, then the test's name.
inline std::wstring OwnName( const wchar_t *prefix )
{
    return prefix + TestName();
}

// The call threw E, that class exactly, with a raise site (for the core's
// exceptions, which carry no code).
template < class E, class Call >
::testing::AssertionResult Raises( Call call )
{
    try
    {
        call();
    }
    catch ( const LMessageException &e )
    {
        return ::testing::AssertionFailure() << "an assertion: " << e.GetText();
    }
    catch ( const LBaseException &e )
    {
        if ( typeid( e ) != typeid( E ) )
            return ::testing::AssertionFailure() << "class " << typeid( e ).name() << ", expected " << typeid( E ).name();
        return VxTest::HasRaiseSite( e );
    }
    return ::testing::AssertionFailure() << "nothing thrown, expected " << typeid( E ).name();
}

// The current UTC time as the core reads it: SYSTEMTIME to FILETIME, whole
// milliseconds.
inline unsigned long long Now()
{
    SYSTEMTIME now;
    ::GetSystemTime( &now );
    FILETIME time;
    ::SystemTimeToFileTime( &now, &time );
    return ( static_cast< unsigned long long >( time.dwHighDateTime ) << 32 ) | time.dwLowDateTime;
}

inline std::vector< unsigned char > TimeBytes( unsigned long long time, size_t size = 8 )
{
    std::vector< unsigned char > bytes( size );
    for ( size_t i = 0; i < size && i < 8; ++i )
        bytes[ i ] = static_cast< unsigned char >( time >> ( 8 * i ) );
    return bytes;
}

inline unsigned long long TimeOf( const std::vector< unsigned char > &bytes )
{
    unsigned long long time = 0;
    for ( size_t i = bytes.size(); i-- > 0; )
        time = ( time << 8 ) | bytes[ i ];
    return time;
}

// Keys and values of HKEY_LOCAL_MACHINE by path.
namespace Registry {

inline bool HasKey( const std::wstring &path )
{
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key ) != ERROR_SUCCESS )
        return false;
    ::RegCloseKey( key );
    return true;
}

inline void CreateKey( const std::wstring &path )
{
    HKEY key = 0;
    ASSERT_EQ( ERROR_SUCCESS, ::RegCreateKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, 0, KEY_ALL_ACCESS, 0, &key, 0 ) )
        << Narrow( path );
    ::RegCloseKey( key );
}

inline void DeleteTree( const std::wstring &path )
{
    const LONG status = ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, path.c_str() );
    EXPECT_TRUE( status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ) << Narrow( path ) << ": " << status;
}

inline void Set( const std::wstring &path, const wchar_t *name, DWORD type, const void *data, size_t size )
{
    ASSERT_EQ( ERROR_SUCCESS,
               ::RegSetKeyValueW( HKEY_LOCAL_MACHINE, path.c_str(), name, type, data, static_cast< DWORD >( size ) ) )
        << Narrow( path ) << " " << Narrow( name );
}

inline void SetBytes( const std::wstring &path, const wchar_t *name, DWORD type, const std::vector< unsigned char > &bytes )
{
    Set( path, name, type, bytes.empty() ? 0 : bytes.data(), bytes.size() );
}

inline void SetNumber( const std::wstring &path, const wchar_t *name, DWORD number )
{
    Set( path, name, REG_DWORD, &number, sizeof( number ) );
}

inline void SetText( const std::wstring &path, const wchar_t *name, const std::wstring &text, DWORD type = REG_SZ )
{
    Set( path, name, type, text.c_str(), ( text.size() + 1 ) * sizeof( wchar_t ) );
}

inline void SetTime( const std::wstring &path, const wchar_t *name, unsigned long long time )
{
    SetBytes( path, name, REG_BINARY, TimeBytes( time ) );
}

// The value's type and bytes; false when the key or value is missing.
inline bool Get( const std::wstring &path, const wchar_t *name, DWORD &type, std::vector< unsigned char > &bytes )
{
    DWORD size = 0;
    if ( ::RegGetValueW( HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, 0, &size ) !=
         ERROR_SUCCESS )
        return false;
    bytes.resize( size );
    const LONG status = ::RegGetValueW( HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                                        bytes.empty() ? 0 : bytes.data(), &size );
    bytes.resize( size );
    return status == ERROR_SUCCESS;
}

inline bool HasValue( const std::wstring &path, const wchar_t *name )
{
    DWORD type = 0;
    std::vector< unsigned char > bytes;
    return Get( path, name, type, bytes );
}

// A REG_DWORD; -1 when the value is missing or of another type.
inline long long Number( const std::wstring &path, const wchar_t *name )
{
    DWORD type = 0;
    std::vector< unsigned char > bytes;
    if ( !Get( path, name, type, bytes ) || type != REG_DWORD || bytes.size() != 4 )
        return -1;
    return static_cast< long long >( TimeOf( bytes ) );
}

// A REG_SZ without its terminator; "?" when missing or of another type.
inline std::wstring Text( const std::wstring &path, const wchar_t *name )
{
    DWORD type = 0;
    std::vector< unsigned char > bytes;
    if ( !Get( path, name, type, bytes ) || type != REG_SZ )
        return L"?";
    std::wstring text( reinterpret_cast< const wchar_t * >( bytes.data() ), bytes.size() / sizeof( wchar_t ) );
    while ( !text.empty() && text.back() == 0 )
        text.pop_back();
    return text;
}

// The 8 bytes of a REG_BINARY time; 0 when missing or of another form.
inline unsigned long long Time( const std::wstring &path, const wchar_t *name )
{
    DWORD type = 0;
    std::vector< unsigned char > bytes;
    if ( !Get( path, name, type, bytes ) || type != REG_BINARY || bytes.size() != 8 )
        return 0;
    return TimeOf( bytes );
}

// Everything below the key, as text: each key's path relative to it, then
// each value's name, type and bytes; "" when the key is missing. Two dumps
// are equal when nothing changed.
inline std::wstring Dump( const std::wstring &path, const std::wstring &relative = L"" )
{
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key ) != ERROR_SUCCESS )
        return std::wstring();
    std::wstring text = L"[" + relative + L"]\n";
    std::vector< std::wstring > childs;
    wchar_t name[ 16384 ];
    std::vector< unsigned char > data( 65536 );
    for ( DWORD index = 0;; ++index )
    {
        DWORD nameSize = 16384;
        DWORD type = 0;
        DWORD size = static_cast< DWORD >( data.size() );
        if ( ::RegEnumValueW( key, index, name, &nameSize, 0, &type, data.data(), &size ) != ERROR_SUCCESS )
            break;
        text += std::wstring( name, nameSize ) + L"=" + std::to_wstring( type ) + L":";
        for ( DWORD i = 0; i < size; ++i )
        {
            wchar_t hex[ 4 ];
            std::swprintf( hex, 4, L"%02x", data[ i ] );
            text += hex;
        }
        text += L"\n";
    }
    for ( DWORD index = 0;; ++index )
    {
        DWORD nameSize = 16384;
        if ( ::RegEnumKeyExW( key, index, name, &nameSize, 0, 0, 0, 0 ) != ERROR_SUCCESS )
            break;
        childs.push_back( std::wstring( name, nameSize ) );
    }
    ::RegCloseKey( key );
    for ( const std::wstring &child : childs )
        text += Dump( path + L"\\" + child, relative + L"\\" + child );
    return text;
}

// The sub-key names of a key, in the registry's order.
inline std::vector< std::wstring > Childs( const std::wstring &path )
{
    std::vector< std::wstring > names;
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key ) != ERROR_SUCCESS )
        return names;
    wchar_t name[ 256 ];
    for ( DWORD index = 0;; ++index )
    {
        DWORD size = 256;
        if ( ::RegEnumKeyExW( key, index, name, &size, 0, 0, 0, 0 ) != ERROR_SUCCESS )
            break;
        names.push_back( std::wstring( name, size ) );
    }
    ::RegCloseKey( key );
    return names;
}

} // namespace Registry

// A sub-key "\0hidden", whose name begins with a zero character (or another
// name with a zero character in it), made
// through the native API as an administrator or a driver can make it:
// RegEnumKeyExW lists it with that name, which reads as empty, and no call
// that takes a name as text reaches it. On Wine, RegDeleteTreeW of a key
// above it never returns (nor does the service manager's deletion of a
// service whose key holds it): it is deleted through its own handle before
// anything deletes the tree above it, and Remove clears one that an
// interrupted run left. Its parent must never be a service's key.
class NamelessKey
{
public:
    // name: the counted name of the key, a zero character anywhere in it.
    explicit NamelessKey( const std::wstring &parent, const std::wstring &name = std::wstring( L"\0hidden", 7 ) )
        : m_key( Open( parent, name, /*create=*/true ) )
    {
        EXPECT_TRUE( m_key != 0 ) << "making a nameless key below " << Narrow( parent );
    }
    ~NamelessKey() { Delete( m_key ); }
    NamelessKey( const NamelessKey & ) = delete;
    NamelessKey &operator=( const NamelessKey & ) = delete;

    static void Remove( const std::wstring &parent, const std::wstring &name = std::wstring( L"\0hidden", 7 ) )
    {
        Delete( Open( parent, name, /*create=*/false ) );
    }

private:
    typedef LONG( NTAPI *CreateKey )( PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG );
    typedef LONG( NTAPI *OpenKey )( PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES );
    typedef LONG( NTAPI *DeleteKey )( HANDLE );

    static void *Native( const char *name )
    {
        return reinterpret_cast< void * >( ::GetProcAddress( ::GetModuleHandleW( L"ntdll.dll" ), name ) );
    }

    // The key name below parent, or 0 when it (or parent) is missing.
    static HANDLE Open( const std::wstring &parent, const std::wstring &name, bool create )
    {
        HKEY key = 0;
        if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_ALL_ACCESS, &key ) != ERROR_SUCCESS )
            return 0;
        std::wstring text( name );
        UNICODE_STRING counted;
        counted.Buffer = &text[ 0 ];
        counted.Length = counted.MaximumLength = static_cast< USHORT >( text.size() * sizeof( wchar_t ) );
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes( &attributes, &counted, OBJ_CASE_INSENSITIVE, key, 0 );
        HANDLE nameless = 0;
        const LONG status =
            create ? reinterpret_cast< CreateKey >( Native( "NtCreateKey" ) )( &nameless, KEY_ALL_ACCESS, &attributes, 0, 0, 0, 0 )
                   : reinterpret_cast< OpenKey >( Native( "NtOpenKey" ) )( &nameless, KEY_ALL_ACCESS, &attributes );
        ::RegCloseKey( key );
        return status == 0 ? nameless : 0;
    }

    static void Delete( HANDLE key )
    {
        if ( !key )
            return;
        EXPECT_EQ( 0, reinterpret_cast< DeleteKey >( Native( "NtDeleteKey" ) )( key ) ) << "deleting the nameless key";
        ::CloseHandle( key );
    }

    HANDLE m_key;
};

// While it lives, the key has the DACL given (SDDL); the destructor puts its
// former DACL back.
class KeyDacl
{
public:
    KeyDacl( const std::wstring &path, const wchar_t *dacl ) : m_path( path ), m_saved( 0 )
    {
        HKEY key = Open();
        if ( !key )
            return;
        DWORD size = 0;
        ::RegGetKeySecurity( key, DACL_SECURITY_INFORMATION, 0, &size );
        m_descriptor.resize( size );
        if ( ::RegGetKeySecurity( key, DACL_SECURITY_INFORMATION, m_descriptor.data(), &size ) == ERROR_SUCCESS )
            m_saved = 1;
        PSECURITY_DESCRIPTOR replacement = 0;
        EXPECT_TRUE(
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW( dacl, SDDL_REVISION_1, &replacement, 0 ) );
        EXPECT_EQ( ERROR_SUCCESS, ::RegSetKeySecurity( key, DACL_SECURITY_INFORMATION, replacement ) ) << Narrow( path );
        ::LocalFree( replacement );
        ::RegCloseKey( key );
    }
    ~KeyDacl()
    {
        HKEY key = m_saved ? Open() : 0;
        if ( !key )
            return;
        EXPECT_EQ( ERROR_SUCCESS, ::RegSetKeySecurity( key, DACL_SECURITY_INFORMATION, m_descriptor.data() ) );
        ::RegCloseKey( key );
    }
    KeyDacl( const KeyDacl & ) = delete;
    KeyDacl &operator=( const KeyDacl & ) = delete;

private:
    HKEY Open() const
    {
        HKEY key = 0;
        const LONG status = ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, m_path.c_str(), 0, READ_CONTROL | WRITE_DAC, &key );
        EXPECT_EQ( ERROR_SUCCESS, status ) << "changing the DACL of " << Narrow( m_path );
        return status == ERROR_SUCCESS ? key : 0;
    }

    std::wstring m_path;
    std::vector< unsigned char > m_descriptor;
    unsigned int m_saved;
};

// While it lives, the key lets administrators and the system write it and
// everyone else only read it.
class WriteProtection : public KeyDacl
{
public:
    explicit WriteProtection( const std::wstring &path )
        : KeyDacl( path, L"D:P(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;WD)" )
    {
    }
};

// While it lives, nobody may read the key's values, so that it cannot be
// opened for reading.
class ReadDenial : public KeyDacl
{
public:
    explicit ReadDenial( const std::wstring &path ) : KeyDacl( path, L"D:(D;;0x1;;;WD)(A;;KA;;;WD)" ) {}
};

// While it lives, the calling thread impersonates its own process token with
// the Administrators group for denial only: it keeps everything the token
// has except what only administrators are granted, so a key under
// WriteProtection opens for reading and refuses writing. Other processes,
// the driver host among them, keep their full rights. On Wine every process
// has the same elevated token and this is how a caller with fewer rights is
// made; Wine honours deny-only groups in a thread's token when it checks a
// key's DACL (restricting SIDs it ignores).
class RestrictedCaller
{
public:
    RestrictedCaller() : m_impersonating( false )
    {
        HANDLE process = 0;
        HANDLE restricted = 0;
        PSID administrators = 0;
        if ( !::OpenProcessToken( ::GetCurrentProcess(), TOKEN_ALL_ACCESS, &process ) ||
             !::ConvertStringSidToSidW( L"BA", &administrators ) )
        {
            ADD_FAILURE() << "token or SID: " << ::GetLastError();
            return;
        }
        SID_AND_ATTRIBUTES denyOnly = { administrators, 0 };
        if ( ::CreateRestrictedToken( process, 0, 1, &denyOnly, 0, 0, 0, 0, &restricted ) )
            m_impersonating = ::ImpersonateLoggedOnUser( restricted ) != 0;
        EXPECT_TRUE( m_impersonating ) << "impersonating a restricted token: " << ::GetLastError();
        ::LocalFree( administrators );
        if ( restricted )
            ::CloseHandle( restricted );
        ::CloseHandle( process );
    }
    ~RestrictedCaller()
    {
        if ( m_impersonating )
            ::RevertToSelf();
    }
    RestrictedCaller( const RestrictedCaller & ) = delete;
    RestrictedCaller &operator=( const RestrictedCaller & ) = delete;

    // The registry's answer to this thread's open of the key for all access.
    static LONG OpenForAll( const std::wstring &path )
    {
        HKEY key = 0;
        const LONG status = ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key );
        if ( status == ERROR_SUCCESS )
            ::RegCloseKey( key );
        return status;
    }

private:
    bool m_impersonating;
};

} // namespace LifeTimeTests
