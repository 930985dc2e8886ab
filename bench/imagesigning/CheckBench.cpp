// One whole signature check of a file by path, as the signature gate runs
// it (PeValidator::IsSignatureValid with the test key), and what it cost:
// the time, and the peak working set and peak private bytes of the process
// (GetProcessMemoryInfo), which before the check hold only the program.
// Usage: imagesigning_check_bench.exe PATH
#include "bench/Clock.h"
#include "drivermanagement/imagesigning/PeValidator.h"
#include "foundation/Platform.h"
#include "system/Library.h"

#include <psapi.h>
#include <stdio.h>
#include <string.h>

namespace {

PROCESS_MEMORY_COUNTERS Memory()
{
    PROCESS_MEMORY_COUNTERS counters;
    memset( &counters, 0, sizeof( counters ) );
    counters.cb = sizeof( counters );
    ::GetProcessMemoryInfo( ::GetCurrentProcess(), &counters, sizeof( counters ) );
    return counters;
}

} // namespace

int wmain( int argc, wchar_t **argv )
{
    if ( argc != 2 )
    {
        fprintf( stderr, "usage: imagesigning_check_bench.exe PATH\n" );
        return 2;
    }
    LCommon::System::InitializeLibrary( /*useNativeVersion=*/true );
    const PROCESS_MEMORY_COUNTERS before = Memory();
    const double start = Bench::Seconds();
    unsigned int valid = 0;
    const char *outcome = "answered";
    try
    {
        valid = DriverManagement::ImageSigning1::PeValidator::IsSignatureValid( argv[ 1 ] );
    }
    catch ( const std::exception &e )
    {
        outcome = e.what();
    }
    catch ( ... )
    {
        outcome = "an exception of the library";
    }
    const double seconds = Bench::Seconds() - start;
    const PROCESS_MEMORY_COUNTERS after = Memory();
    const double mib = 1024.0 * 1024.0;
    printf( "check: %s, valid %u, %.2f s\n", outcome, valid, seconds );
    printf( "peak working set: %.1f MiB (%.1f MiB before the check)\n", after.PeakWorkingSetSize / mib,
            before.PeakWorkingSetSize / mib );
    printf( "peak private bytes: %.1f MiB (%.1f MiB before the check)\n", after.PeakPagefileUsage / mib,
            before.PeakPagefileUsage / mib );
    LCommon::System::ShutdownLibrary();
    return 0;
}
