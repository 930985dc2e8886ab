/*
 * Waits on a single object through a temporary Waiter, whose counted reference keeps the object
 * alive until the wait ends.
 */
#include "system/WaitableObject.h"

#include "system/Waiter.h"

namespace LCommon {
namespace System {

unsigned int WaitableObject::Wait( unsigned int timeout, unsigned int alertable )
{
    const LPtrRef< Waiter > waiter = Waiter::Create( LPtrRef< WaitableObject >( this, /*addReference=*/true ) );
    return waiter->WaitAll( timeout, alertable );
}

} // namespace System
} // namespace LCommon
