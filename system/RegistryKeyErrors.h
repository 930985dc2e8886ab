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

// The bits of the leaves in the sets of the operations.
enum LeafBits : unsigned int
{
    AccessDenied = 1,
    KeyNotFound = 2,
    ValueNotFound = 4
};

struct Family
{
    typedef RegistryKey::Exception Exception;
    static constexpr LRaise::Leaf Leaves[] = {
        { ERROR_ACCESS_DENIED, AccessDenied, LRaise::ThrowCode< RegistryKey::AccessDeniedException > },
        { ERROR_FILE_NOT_FOUND, KeyNotFound, LRaise::ThrowCode< RegistryKey::KeyNotFoundException > },
        { ERROR_FILE_NOT_FOUND, ValueNotFound, LRaise::ThrowCode< RegistryKey::ValueNotFoundException > },
    };
};

// 5 is AccessDeniedException everywhere; 2 a missing key or value where the
// operation looks for one, and the plain Exception elsewhere.
inline constexpr LRaise::Table< Family, AccessDenied | KeyNotFound > RaiseOpen{};
inline constexpr LRaise::Table< Family, AccessDenied | KeyNotFound > RaiseDelete{};
inline constexpr LRaise::Table< Family, AccessDenied | ValueNotFound > RaiseGetValue{};
inline constexpr LRaise::Table< Family, AccessDenied | ValueNotFound > RaiseDeleteValue{};
inline constexpr LRaise::Table< Family, AccessDenied > RaiseCreate{};
inline constexpr LRaise::Table< Family, AccessDenied > RaiseSetValue{};
inline constexpr LRaise::Table< Family, AccessDenied > RaiseGetChilds{};

} // namespace RegistryKeyErrors
} // namespace System
} // namespace LCommon
