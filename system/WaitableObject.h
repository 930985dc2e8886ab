// Anything with a waitable kernel handle: an event, a process, a thread, a
// mutex. The handle is shared through its LPtrRef and closed when the last
// reference goes.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "system/Handle.h"

namespace LCommon {
namespace System {

class WaitableObject : public LRefObject
{
public:
    explicit WaitableObject( LPtrRef< Handle > handle ) : m_handle( handle ) {}

    LPtrRef< Handle > GetHandle() const { return m_handle; }

    // Waits for this object alone (a Waiter on it): true when it was
    // signalled (or, for a mutex, abandoned), false when the time-out
    // elapsed. timeout 0xFFFFFFFF waits without limit; alertable non-zero
    // lets asynchronous procedure calls run during the wait, which goes on
    // after them. Throws the Waiter's exceptions.
    unsigned int Wait( unsigned int timeout, unsigned int alertable );

protected:
    // For a class that opens its handle in its own constructor.
    WaitableObject() {}
    void SetHandle( LPtrRef< Handle > handle ) { m_handle = handle; }

private:
    LPtrRef< Handle > m_handle;
};

} // namespace System
} // namespace LCommon
