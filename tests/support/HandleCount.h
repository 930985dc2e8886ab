// How many kernel handles the process holds (registry keys included), for
// tests that show a failed path left none behind. GetProcessHandleCount is
// a stub on Wine (it answers 0): the count is taken by asking each handle
// value in turn.
#pragma once

#include "foundation/Platform.h"

namespace VxTest {

inline unsigned int OpenHandles()
{
    // Handles are handed out from the lowest free value; a test program
    // holds far fewer than the 2,047 values below this bound.
    const UINT_PTR bound = 0x2000;
    unsigned int count = 0;
    DWORD flags = 0;
    for ( UINT_PTR value = 4; value < bound; value += 4 )
        if ( ::GetHandleInformation( reinterpret_cast< HANDLE >( value ), &flags ) )
            ++count;
    return count;
}

} // namespace VxTest
