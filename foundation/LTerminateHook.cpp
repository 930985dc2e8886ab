#include "foundation/LTerminateHook.h"

#include "foundation/Platform.h"

namespace {

// Read and changed atomically: a thread may give up while another one
// registers.
void *volatile g_hook = 0;

} // namespace

void LTerminateHook::Register( LTerminateHook *hook ) noexcept
{
    ::InterlockedExchangePointer( &g_hook, hook );
}

void LTerminateHook::Unregister( LTerminateHook *hook ) noexcept
{
    ::InterlockedCompareExchangePointer( &g_hook, 0, hook );
}

void LTerminateHook::RunRegistered() noexcept
{
    if ( LTerminateHook *hook = static_cast< LTerminateHook * >( ::InterlockedExchangePointer( &g_hook, 0 ) ) )
        hook->Run();
}
