// Helpers of the registry, event-log and environment tests.
//
// Keys are arranged and checked with the plain Win32 registry functions, not
// with the classes under test, so that a fault of a class cannot hide itself.
#pragma once

#include "foundation/LBaseException.h"
#include "foundation/LUnicodeString.h"
#include "foundation/Platform.h"
#include "foundation/WindowsErrorException.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace RegistryTest {

inline std::wstring Text( const LUnicodeString &string )
{
    return string.Data() ? std::wstring( string.Data(), string.Length() ) : std::wstring();
}

inline std::wstring Widen( const char *text )
{
    std::wstring result;
    for ( ; *text; ++text )
        result += ( *text == '/' ) ? L'_' : static_cast< wchar_t >( *text );
    return result;
}

// The running test's name, usable in a key or variable name.
inline std::wstring TestName()
{
    return Widen( ::testing::UnitTest::GetInstance()->current_test_info()->name() );
}

// Runs call and checks that it throws exactly the class expected, with the
// code expected and the raise site recorded. Answers the exception's cause
// pointer (only to compare with null: the cause is gone by now).
inline const LBaseException *ExpectThrown( const std::function< void() > &call, const std::type_info &expected,
                                           unsigned int code )
{
    try
    {
        call();
    }
    catch ( const LCommon::System::WindowsErrorException &e )
    {
        EXPECT_EQ( std::string( expected.name() ), std::string( typeid( e ).name() ) );
        EXPECT_EQ( code, e.GetWindowsError() );
        EXPECT_NE( nullptr, e.GetFunction() );
        EXPECT_NE( 0u, e.GetLine() );
        return e.GetCause();
    }
    catch ( const LMessageException &e )
    {
        ADD_FAILURE() << "assertion instead of " << expected.name() << ": " << e.GetText();
        return nullptr;
    }
    catch ( const LBaseException &e )
    {
        ADD_FAILURE() << typeid( e ).name() << " instead of " << expected.name();
        return nullptr;
    }
    ADD_FAILURE() << "nothing thrown, expected " << expected.name();
    return nullptr;
}

// Runs call and answers the text of the assertion it raised ("" when none).
inline std::string AssertionText( const std::function< void() > &call )
{
    try
    {
        call();
    }
    catch ( const LMessageException &e )
    {
        return e.GetText();
    }
    return std::string();
}

// A tree of HKEY_LOCAL_MACHINE that one test owns. The constructor removes
// what an earlier, interrupted run left and creates the root; the destructor
// lifts the denials made through Deny and deletes the tree. Paths given to
// the members are relative to the root ("" is the root itself).
class OwnedTree
{
public:
    explicit OwnedTree( const std::wstring &path ) : m_path( path )
    {
        Remove();
        CreateKey( L"" );
    }
    ~OwnedTree()
    {
        LiftDenials();
        Remove();
    }
    OwnedTree( const OwnedTree & ) = delete;
    OwnedTree &operator=( const OwnedTree & ) = delete;

    // The path below HKEY_LOCAL_MACHINE of a key of the tree.
    std::wstring Path( const std::wstring &relative = L"" ) const
    {
        return relative.empty() ? m_path : m_path + L"\\" + relative;
    }

    void CreateKey( const std::wstring &relative )
    {
        HKEY key = 0;
        const LONG status = ::RegCreateKeyExW( HKEY_LOCAL_MACHINE, Path( relative ).c_str(), 0, 0, 0, KEY_ALL_ACCESS,
                                               0, &key, 0 );
        ASSERT_EQ( ERROR_SUCCESS, status ) << "creating " << Path( relative );
        ::RegCloseKey( key );
    }

    bool HasKey( const std::wstring &relative ) const
    {
        HKEY key = 0;
        if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, Path( relative ).c_str(), 0, KEY_READ, &key ) != ERROR_SUCCESS )
            return false;
        ::RegCloseKey( key );
        return true;
    }

    void SetValue( const std::wstring &relative, const wchar_t *name, DWORD type, const void *data, DWORD size )
    {
        const LONG status = ::RegSetKeyValueW( HKEY_LOCAL_MACHINE, Path( relative ).c_str(), name, type, data, size );
        ASSERT_EQ( ERROR_SUCCESS, status ) << "setting " << name << " of " << Path( relative );
    }

    void SetNumber( const std::wstring &relative, const wchar_t *name, DWORD number )
    {
        SetValue( relative, name, REG_DWORD, &number, sizeof( number ) );
    }

    void SetText( const std::wstring &relative, const wchar_t *name, DWORD type, const std::wstring &text )
    {
        SetValue( relative, name, type, text.c_str(), static_cast< DWORD >( ( text.size() + 1 ) * sizeof( wchar_t ) ) );
    }

    bool HasValue( const std::wstring &relative, const wchar_t *name ) const
    {
        HKEY key = 0;
        if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, Path( relative ).c_str(), 0, KEY_READ, &key ) != ERROR_SUCCESS )
            return false;
        const LONG status = ::RegQueryValueExW( key, name, 0, 0, 0, 0 );
        ::RegCloseKey( key );
        return status == ERROR_SUCCESS;
    }

    // The value's bytes and type as the registry answers them; empty and
    // REG_NONE, with a test failure, when it cannot be read.
    std::vector< unsigned char > Value( const std::wstring &relative, const wchar_t *name, DWORD *type = 0 ) const
    {
        const std::wstring path = Path( relative );
        DWORD kind = REG_NONE;
        std::vector< unsigned char > data;
        HKEY key = 0;
        LONG status = ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key );
        if ( status == ERROR_SUCCESS )
        {
            DWORD size = 0;
            status = ::RegQueryValueExW( key, name, 0, &kind, 0, &size );
            data.resize( size );
            if ( status == ERROR_SUCCESS && size )
                status = ::RegQueryValueExW( key, name, 0, &kind, data.data(), &size );
            data.resize( size );
            ::RegCloseKey( key );
        }
        EXPECT_EQ( ERROR_SUCCESS, status ) << "reading " << name << " of " << path;
        if ( status != ERROR_SUCCESS )
        {
            data.clear();
            kind = REG_NONE;
        }
        if ( type )
            *type = kind;
        return data;
    }

    // Denies the access bits given to everyone on one key, allowing the rest.
    void Deny( const std::wstring &relative, DWORD access )
    {
        wchar_t dacl[ 64 ];
        swprintf( dacl, 64, L"D:(D;;0x%lx;;;WD)(A;;KA;;;WD)", static_cast< unsigned long >( access ) );
        m_denied.push_back( relative );
        SetDacl( relative, dacl );
    }

    // Allows everything again on the keys that Deny changed.
    void LiftDenials()
    {
        for ( const std::wstring &relative : m_denied )
            SetDacl( relative, L"D:(A;;KA;;;WD)" );
        m_denied.clear();
    }

private:
    void SetDacl( const std::wstring &relative, const wchar_t *sddl )
    {
        // The owner may always change the DACL, whatever it denies.
        HKEY key = 0;
        LONG status = ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, Path( relative ).c_str(), 0, WRITE_DAC, &key );
        if ( status == ERROR_FILE_NOT_FOUND )
            return;
        ASSERT_EQ( ERROR_SUCCESS, status ) << "opening " << Path( relative ) << " to change its DACL";
        PSECURITY_DESCRIPTOR descriptor = 0;
        ASSERT_TRUE( ::ConvertStringSecurityDescriptorToSecurityDescriptorW( sddl, SDDL_REVISION_1, &descriptor, 0 ) );
        status = ::RegSetKeySecurity( key, DACL_SECURITY_INFORMATION, descriptor );
        ::LocalFree( descriptor );
        ::RegCloseKey( key );
        ASSERT_EQ( ERROR_SUCCESS, status ) << "changing the DACL of " << Path( relative );
    }

    void Remove()
    {
        const LONG status = ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, m_path.c_str() );
        EXPECT_TRUE( status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND )
            << "deleting " << m_path << ": " << status;
    }

    std::wstring m_path;
    std::vector< std::wstring > m_denied;
};

} // namespace RegistryTest
