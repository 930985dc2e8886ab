// The error tables of the registry keys: which Win32 codes each operation
// turns into which leaf of RegistryKey::Exception. For the key's own source
// and for the tests that hand a table codes the registry does not produce
// here; not part of the key's interface.
#pragma once

#include "foundation/Raise.h"
#include "system/RegistryKey.h"

namespace LCommon {
namespace System {
namespace RegistryKeyErrors {

// The leaves an operation tells apart; any code outside its set is the plain
// RegistryKey::Exception.
enum Leaves : unsigned int
{
    AccessDenied = 1,  // 5
    KeyNotFound = 2,   // 2
    ValueNotFound = 4  // 2
};

// The thrower of an operation whose table is the set of leaves.
template < unsigned int Set >
struct Table
{
    [[noreturn]] L_NOINLINE void operator()( unsigned long code, const char *function, unsigned int line,
                                             const char *call ) const
    {
        switch ( code )
        {
        case ERROR_ACCESS_DENIED:
            if ( Set & AccessDenied )
                LRaise::ThrowCode< RegistryKey::AccessDeniedException >( code, function, line, call );
            break;
        case ERROR_FILE_NOT_FOUND:
            if ( Set & KeyNotFound )
                LRaise::ThrowCode< RegistryKey::KeyNotFoundException >( code, function, line, call );
            if ( Set & ValueNotFound )
                LRaise::ThrowCode< RegistryKey::ValueNotFoundException >( code, function, line, call );
            break;
        default:
            break;
        }
        LRaise::ThrowCode< RegistryKey::Exception >( code, function, line, call );
    }
};

// 5 is AccessDeniedException everywhere; 2 a missing key or value where the
// operation looks for one, and the plain Exception elsewhere.
inline constexpr Table< AccessDenied | KeyNotFound > RaiseOpen{};
inline constexpr Table< AccessDenied | KeyNotFound > RaiseDelete{};
inline constexpr Table< AccessDenied | ValueNotFound > RaiseGetValue{};
inline constexpr Table< AccessDenied | ValueNotFound > RaiseDeleteValue{};
inline constexpr Table< AccessDenied > RaiseCreate{};
inline constexpr Table< AccessDenied > RaiseSetValue{};
inline constexpr Table< AccessDenied > RaiseGetChilds{};

} // namespace RegistryKeyErrors
} // namespace System
} // namespace LCommon
