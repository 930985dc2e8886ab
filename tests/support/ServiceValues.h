// The values below a service's registry key, read with the plain registry
// functions, for tests that check what reached the service control manager.
#pragma once

#include "foundation/Platform.h"

#include <string>

namespace VxTest {

// Whether the value is there, its type and every code unit of its data,
// terminators included.
struct RegistryValue
{
    bool present;
    DWORD type;
    std::wstring units;
};

// The value name of HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\service.
inline RegistryValue ReadServiceValue( const std::wstring &service, const wchar_t *name )
{
    RegistryValue result = { false, 0, std::wstring() };
    HKEY key = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, ( L"System\\CurrentControlSet\\Services\\" + service ).c_str(), 0,
                          KEY_QUERY_VALUE, &key ) )
        return result;
    wchar_t data[ 2048 ];
    DWORD size = sizeof( data );
    if ( ::RegQueryValueExW( key, name, 0, &result.type, reinterpret_cast< BYTE * >( data ), &size ) == ERROR_SUCCESS )
    {
        result.present = true;
        result.units.assign( data, size / sizeof( wchar_t ) );
    }
    ::RegCloseKey( key );
    return result;
}

} // namespace VxTest
