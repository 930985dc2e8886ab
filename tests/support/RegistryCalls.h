// Counts the registry calls the test program makes while an object of
// RegistryCalls lives: it points the program's own import slots of those
// functions (and the late-bound table's NtDeleteKey) at counting ones and
// puts them back at the end. Only calls
// through the program's imports are seen (the core linked into it and the
// test itself), none that a system library makes for its own purposes.
//
//   VxTest::RegistryCalls calls;
//   object->Purge();
//   EXPECT_LE( calls.Count( VxTest::RegistryCalls::enumerateKey ), 51u );
#pragma once

#include "foundation/Platform.h"

namespace VxTest {

class RegistryCalls
{
public:
    enum Function
    {
        openKey,      // RegOpenKeyExW
        closeKey,     // RegCloseKey
        enumerateKey, // RegEnumKeyExW
        queryValue,   // RegQueryValueExW
        queryInfoKey, // RegQueryInfoKeyW
        deleteKey,    // NtDeleteKey, bound late (LLateBound())
        functionCount
    };

    RegistryCalls();
    ~RegistryCalls();
    RegistryCalls( const RegistryCalls & ) = delete;
    RegistryCalls &operator=( const RegistryCalls & ) = delete;

    // Calls of the function since the object was made.
    unsigned int Count( Function function ) const;
    static const char *Name( Function function );

private:
    // False for a second counter made while one counts: it changes nothing.
    bool m_active;
};

} // namespace VxTest
