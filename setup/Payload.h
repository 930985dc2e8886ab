// The images the kit carries, embedded in its own executable at build time
// (setup/CMakeLists.txt): the remover's executable and the five drivers.
#pragma once

#include "foundation/LBuffer.h"

namespace Setup {

class Payload
{
public:
    // A copy of the image with the resource identifier id (PayloadIds.h).
    // A missing resource throws WindowsErrorException with the system's code.
    static LBuffer Image( unsigned int id );
};

} // namespace Setup
