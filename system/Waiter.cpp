/*
 * Collects objects, copies their handles into a local array and waits on them together, mapping
 * the system's result back to an object by its index. WaitAll is the same wait reduced to 1 or 0.
 * Objects stay in the list after a wait, so one Waiter can wait repeatedly.
 */
#include "system/Waiter.h"

#include "foundation/Raise.h"

namespace LCommon {
namespace System {

namespace {

const DWORD Infinite = INFINITE;

} // namespace

Waiter::Waiter( LPtrRef< WaitableObject > object )
{
    Add( object );
}

void Waiter::Add( LPtrRef< WaitableObject > object )
{
    L_ASSERT( object.Valid() );
    m_objects.Append( object );
}

LPtrRef< WaitableObject > Waiter::Wait( unsigned int timeout, unsigned int waitAll, unsigned int alertable )
{
    const DWORD count = m_objects.Length();
    if ( count == 0 )
        L_THROW( NoObjectsException );
    // The bound also keeps the copy loop below inside handles.
    if ( count > MaximumObjects )
        L_THROW( TooMuchObjectsException );

    HANDLE handles[ MaximumObjects ];
    for ( DWORD i = 0; i < count; ++i )
        handles[ i ] = m_objects[ i ]->GetHandle()->Get();

    DWORD result;
    if ( !alertable )
        result = ::WaitForMultipleObjectsEx( count, handles, waitAll, timeout, FALSE );
    else if ( timeout == Infinite )
    {
        do
            result = ::WaitForMultipleObjectsEx( count, handles, waitAll, Infinite, TRUE );
        while ( result == WAIT_IO_COMPLETION );
    }
    else
    {
        // Each procedure call ends the wait early: wait again for the time
        // that remains, counted in ticks that may wrap around.
        const DWORD start = ::GetTickCount();
        DWORD remaining = timeout;
        for ( ;; )
        {
            result = ::WaitForMultipleObjectsEx( count, handles, waitAll, remaining, TRUE );
            if ( result != WAIT_IO_COMPLETION )
                break;
            // Unsigned subtraction survives the wrap: start 0xFFFFFFF0 and a count of 0x10 now
            // give 32, so a timeout of 100 leaves 68.
            const DWORD elapsed = ::GetTickCount() - start;
            if ( elapsed >= timeout )
            {
                result = WAIT_TIMEOUT;
                break;
            }
            remaining = timeout - elapsed;
        }
    }
    // Read before anything else can change it; used only when the wait failed.
    const DWORD error = ::GetLastError();

    if ( result < WAIT_OBJECT_0 + count )
        return m_objects[ result - WAIT_OBJECT_0 ];
    if ( result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count )
        return m_objects[ result - WAIT_ABANDONED_0 ];
    if ( result == WAIT_TIMEOUT )
        return LPtrRef< WaitableObject >();
    L_THROW_CODE( Exception, error );
}

unsigned int Waiter::WaitAll( unsigned int timeout, unsigned int alertable )
{
    // Add asserts a valid object, so an invalid answer here means the time-out.
    return Wait( timeout, /*waitAll=*/1, alertable ).Valid() ? 1 : 0;
}

} // namespace System
} // namespace LCommon
