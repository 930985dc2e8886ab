// A registry link below HKEY_LOCAL_MACHINE, for tests of what follows links
// and what does not: a key made with REG_OPTION_CREATE_LINK whose
// REG_LINK value "SymbolicLinkValue" names the target's native path. Wine
// makes, opens (REG_OPTION_OPEN_LINK) and deletes them as Windows does.
// The link goes with the object, as the link: through its own handle and
// NtDeleteKey (RegDeleteKeyW and RegDeleteTreeW would follow it).
#pragma once

#include "foundation/Platform.h"

#include <gtest/gtest.h>

#include <string>

namespace VxTest {

class RegistryLink
{
public:
    // path and target are relative to HKEY_LOCAL_MACHINE.
    RegistryLink( const std::wstring &path, const std::wstring &target ) : m_path( path )
    {
        Remove();
        HKEY link = 0;
        EXPECT_EQ( ERROR_SUCCESS, ::RegCreateKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, 0,
                                                     REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS,
                                                     0, &link, 0 ) );
        const std::wstring native = L"\\Registry\\Machine\\" + target;
        EXPECT_EQ( ERROR_SUCCESS, ::RegSetValueExW( link, L"SymbolicLinkValue", 0, REG_LINK,
                                                    reinterpret_cast< const BYTE * >( native.c_str() ),
                                                    static_cast< DWORD >( native.size() * sizeof( wchar_t ) ) ) );
        ::RegCloseKey( link );
    }
    ~RegistryLink() { Remove(); }

    // Whether the link itself is still there.
    bool Exists() const
    {
        HKEY link = 0;
        if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, m_path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &link ) )
            return false;
        ::RegCloseKey( link );
        return true;
    }

private:
    RegistryLink( const RegistryLink & ) = delete;
    RegistryLink &operator=( const RegistryLink & ) = delete;

    void Remove() const
    {
        typedef LONG( WINAPI * DeleteKey )( HANDLE );
        const DeleteKey deleteKey = reinterpret_cast< DeleteKey >(
            reinterpret_cast< void * >( ::GetProcAddress( ::GetModuleHandleW( L"ntdll.dll" ), "NtDeleteKey" ) ) );
        HKEY link = 0;
        if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, m_path.c_str(), REG_OPTION_OPEN_LINK, DELETE, &link ) )
            return;
        EXPECT_EQ( 0, deleteKey( link ) );
        ::RegCloseKey( link );
    }

    std::wstring m_path;
};

} // namespace VxTest
