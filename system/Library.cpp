/*
 * Starts the library's services in a fixed order and ends them in reverse.
 */
#include "system/Library.h"

#include "foundation/MemoryManager.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "system/Manager.h"

namespace LCommon {
namespace System {

void InitializeLibrary( bool useNativeVersion )
{
    // Must precede GetRealVersion, which reads this flag until its first success and then answers
    // from its cache.
    SetUseNativeVersion( useNativeVersion );
    OSVERSIONINFOA real;
    if ( !GetRealVersion( &real ) )
        throw LBaseException();
    LLookUpDebuggerPresent();
    CreateMemoryManager();
    LInitializeApiLayer( real.dwPlatformId == VER_PLATFORM_WIN32_NT );
    Manager::CreateInstance();
}

void ShutdownLibrary()
{
    Manager::DeleteInstance();
    LShutdownApiLayer();
    DestroyMemoryManager();
}

} // namespace System
} // namespace LCommon
