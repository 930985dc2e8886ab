/*
 * Counts the registry calls of the program by redirecting them while a RegistryCalls object lives.
 * The constructor finds the pointer through which each function is called, saves it and puts a
 * counting function in its place; that function adds one and passes the call on to the saved
 * pointer. The destructor puts the saved pointers back. Counts, slots and saved pointers are
 * shared by the whole program, so one object at a time may do this.
 */
#include "RegistryCalls.h"

#include "foundation/UApi.h"

#include <gtest/gtest.h>

#include <string.h>

namespace VxTest {

namespace {

// Set to zero when an object begins to count, not when it ends.
unsigned int counts[ RegistryCalls::functionCount ];
// The program's import slot of each function (for NtDeleteKey, its entry
// of the late-bound table) and what it held before.
ULONG_PTR *slots[ RegistryCalls::functionCount ];
ULONG_PTR originals[ RegistryCalls::functionCount ];
bool counting = false;

// Counts before the call is made, so calls that fail count too. F has to be the exact pointer type
// of the function, calling convention included, because the saved address carries no type.
template < class F >
F Original( RegistryCalls::Function function )
{
    ++counts[ function ];
    return reinterpret_cast< F >( originals[ function ] );
}

// Here and in the functions below, the real function is named only inside decltype, which takes
// its type and calls nothing. A direct call would go through the replaced slot and come back here
// without end.
LONG WINAPI CountedOpenKey( HKEY key, LPCWSTR name, DWORD options, REGSAM access, PHKEY result )
{
    return Original< decltype( &::RegOpenKeyExW ) >( RegistryCalls::openKey )( key, name, options, access, result );
}

LONG WINAPI CountedCloseKey( HKEY key )
{
    return Original< decltype( &::RegCloseKey ) >( RegistryCalls::closeKey )( key );
}

LONG WINAPI CountedEnumerateKey( HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                                 LPDWORD classSize, PFILETIME lastWrite )
{
    return Original< decltype( &::RegEnumKeyExW ) >( RegistryCalls::enumerateKey )( key, index, name, nameSize, reserved,
                                                                                     keyClass, classSize, lastWrite );
}

LONG WINAPI CountedQueryValue( HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size )
{
    return Original< decltype( &::RegQueryValueExW ) >( RegistryCalls::queryValue )( key, name, reserved, type, data,
                                                                                      size );
}

LONG WINAPI CountedQueryInfoKey( HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                                 LPDWORD longestSubKey, LPDWORD longestClass, LPDWORD values, LPDWORD longestValueName,
                                 LPDWORD longestValue, LPDWORD securitySize, PFILETIME lastWrite )
{
    return Original< decltype( &::RegQueryInfoKeyW ) >( RegistryCalls::queryInfoKey )(
        key, keyClass, classSize, reserved, subKeys, longestSubKey, longestClass, values, longestValueName, longestValue,
        securitySize, lastWrite );
}

LONG WINAPI CountedDeleteKey( HANDLE key )
{
    return Original< decltype( LLateBoundFunctions::NtDeleteKey ) >( RegistryCalls::deleteKey )( key );
}

struct Entry
{
    const char *name;
    ULONG_PTR counted;
};

// Indexed by RegistryCalls::Function, so the order must be that of the enumeration. The first five
// names are also what FindSlot looks for; the last serves only for messages.
const Entry entries[ RegistryCalls::functionCount ] = {
    { "RegOpenKeyExW", reinterpret_cast< ULONG_PTR >( &CountedOpenKey ) },
    { "RegCloseKey", reinterpret_cast< ULONG_PTR >( &CountedCloseKey ) },
    { "RegEnumKeyExW", reinterpret_cast< ULONG_PTR >( &CountedEnumerateKey ) },
    { "RegQueryValueExW", reinterpret_cast< ULONG_PTR >( &CountedQueryValue ) },
    { "RegQueryInfoKeyW", reinterpret_cast< ULONG_PTR >( &CountedQueryInfoKey ) },
    { "NtDeleteKey", reinterpret_cast< ULONG_PTR >( &CountedDeleteKey ) },
};

// The import slot of the named function in the program's image, or null.
ULONG_PTR *FindSlot( const char *function )
{
    // A null name gives the image of the executable. Other modules call through import tables of
    // their own, so their calls are not counted.
    BYTE *const image = reinterpret_cast< BYTE * >( ::GetModuleHandleW( 0 ) );
    const IMAGE_NT_HEADERS *nt =
        reinterpret_cast< const IMAGE_NT_HEADERS * >( image + reinterpret_cast< const IMAGE_DOS_HEADER * >( image )->e_lfanew );
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[ IMAGE_DIRECTORY_ENTRY_IMPORT ];
    if ( directory.VirtualAddress == 0 )
        return 0;
    for ( const IMAGE_IMPORT_DESCRIPTOR *library =
              reinterpret_cast< const IMAGE_IMPORT_DESCRIPTOR * >( image + directory.VirtualAddress );
          library->Name; ++library )
    {
        // After loading, FirstThunk holds addresses, so the names can be read only from this
        // second table.
        if ( !library->OriginalFirstThunk )
            continue;
        const IMAGE_THUNK_DATA *names = reinterpret_cast< const IMAGE_THUNK_DATA * >( image + library->OriginalFirstThunk );
        IMAGE_THUNK_DATA *bound = reinterpret_cast< IMAGE_THUNK_DATA * >( image + library->FirstThunk );
        // Both tables run in step: the name at one index belongs to the address at the same index,
        // and a zero entry ends them.
        for ( ; names->u1.AddressOfData; ++names, ++bound )
        {
            // An import by ordinal has no name to compare.
            if ( IMAGE_SNAP_BY_ORDINAL( names->u1.Ordinal ) )
                continue;
            const IMAGE_IMPORT_BY_NAME *byName =
                reinterpret_cast< const IMAGE_IMPORT_BY_NAME * >( image + names->u1.AddressOfData );
            // The library is not compared: the first import of that name in any of them is taken.
            if ( strcmp( reinterpret_cast< const char * >( byName->Name ), function ) == 0 )
                return reinterpret_cast< ULONG_PTR * >( &bound->u1.Function );
        }
    }
    return 0;
}

// The page of a slot may be read-only, so it is made writable for the one write and then gets its
// former protection back. If that is refused, the slot keeps its value and the test fails.
void Store( ULONG_PTR *slot, ULONG_PTR value )
{
    DWORD protection = 0;
    if ( !::VirtualProtect( slot, sizeof( *slot ), PAGE_READWRITE, &protection ) )
    {
        ADD_FAILURE() << "VirtualProtect of an import slot: " << ::GetLastError();
        return;
    }
    *slot = value;
    ::VirtualProtect( slot, sizeof( *slot ), protection, &protection );
}

} // namespace

// A second object while one counts fails the test and changes nothing. Otherwise it would save the
// counting functions as the originals, and each would then call itself.
RegistryCalls::RegistryCalls() : m_active( !counting )
{
    if ( !m_active )
    {
        ADD_FAILURE() << "RegistryCalls counts already";
        return;
    }
    counting = true;
    for ( int f = 0; f < functionCount; ++f )
    {
        counts[ f ] = 0;
        // Keys are deleted through a handle of their own, by the late-bound
        // NtDeleteKey: its slot is the entry of the late-bound table.
        slots[ f ] = f == deleteKey ? reinterpret_cast< ULONG_PTR * >( &LLateBound().NtDeleteKey )
                                    : FindSlot( entries[ f ].name );
        // A function the program does not import cannot be counted: every
        // count of it would read 0, whatever was called.
        if ( !slots[ f ] || !*slots[ f ] )
        {
            ADD_FAILURE() << "the program imports no " << entries[ f ].name;
            // Null tells the destructor that there is nothing to put back.
            slots[ f ] = 0;
            continue;
        }
        // Saved before the slot changes, since the counting function calls through it from then
        // on.
        originals[ f ] = *slots[ f ];
        Store( slots[ f ], entries[ f ].counted );
    }
}

RegistryCalls::~RegistryCalls()
{
    // The slots and the flag belong to the object that is counting, so an inactive one must leave
    // both alone.
    if ( !m_active )
        return;
    for ( int f = 0; f < functionCount; ++f )
        if ( slots[ f ] )
            Store( slots[ f ], originals[ f ] );
    counting = false;
}

unsigned int RegistryCalls::Count( Function function ) const
{
    return counts[ function ];
}

const char *RegistryCalls::Name( Function function )
{
    return entries[ function ].name;
}

} // namespace VxTest
