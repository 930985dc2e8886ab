// The benchmarks' clock: seconds of the performance counter.
#pragma once

#include "foundation/Platform.h"

namespace Bench {

inline double Seconds()
{
    LARGE_INTEGER count, frequency;
    ::QueryPerformanceCounter( &count );
    ::QueryPerformanceFrequency( &frequency );
    return double( count.QuadPart ) / double( frequency.QuadPart );
}

}
