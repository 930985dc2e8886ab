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

template < unsigned int Set >
[[noreturn]] L_NOINLINE void RaiseWith( unsigned long code, const char *function, unsigned int line, const char *call )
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

// 5 is AccessDeniedException everywhere; 2 a missing key or value where the
// operation looks for one, and the plain Exception elsewhere.
const auto RaiseOpen = RaiseWith< AccessDenied | KeyNotFound >;
const auto RaiseDelete = RaiseWith< AccessDenied | KeyNotFound >;
const auto RaiseGetValue = RaiseWith< AccessDenied | ValueNotFound >;
const auto RaiseDeleteValue = RaiseWith< AccessDenied | ValueNotFound >;
const auto RaiseCreate = RaiseWith< AccessDenied >;
const auto RaiseSetValue = RaiseWith< AccessDenied >;
const auto RaiseGetChilds = RaiseWith< AccessDenied >;

} // namespace RegistryKeyErrors
} // namespace System
} // namespace LCommon
