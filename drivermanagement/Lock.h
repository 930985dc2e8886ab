// The management lock: a machine-wide named event that serialises every
// program changing the drivers (the remover's service and the installers that
// bring the drivers along). It is free while the event is signalled; the
// automatic reset makes the wait that returns take it.
//
// A Lock counts its own nested entries, so a holder may enter again without
// blocking itself; only its first Enter waits, and only its last Leave frees
// the event. The count is not protected: one Lock object serves one thread.
// Two Lock objects, in one process or in two, are independent holders of the
// same event. The wait has no time limit.
//
// The constructor throws the exceptions of SecurityDescriptor and Event; Enter
// throws those of the wait. An unbalanced Leave, and any Enter after it, is
// the assertion "m_entranceCount >= 0"; the event is not touched then.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "system/Event.h"

namespace DriverManagement {

class Lock : public LRefObject
{
public:
    // Creates the event, or opens it (keeping its state) when another holder
    // has created it already.
    Lock();

    void Enter();
    // Enter with a time limit in milliseconds: 1 when entered, 0 when the
    // lock was not free within the time (nothing is held then). A nested
    // entry never waits.
    unsigned int Enter( unsigned int timeout );
    void Leave();

private:
    Lock( const Lock & ) = delete;
    Lock &operator=( const Lock & ) = delete;

    LPtrRef< LCommon::System::SynchronizationEvent > m_event;
    int m_entranceCount;
};

// Holds a lock for its own lifetime: enters it on construction and leaves it
// on destruction. A null lock is neither entered nor left.
class Locker : public LObject
{
public:
    explicit Locker( LPtrRef< Lock > lock );
    // Enters with a time limit (Lock::Enter( timeout )); IsHeld tells whether
    // it did. A locker that did not enter leaves nothing.
    Locker( LPtrRef< Lock > lock, unsigned int timeout );
    ~Locker() noexcept( false ) override;

    bool IsHeld() const { return m_lock.Valid(); }

private:
    Locker( const Locker & ) = delete;
    Locker &operator=( const Locker & ) = delete;

    LPtrRef< Lock > m_lock;
};

} // namespace DriverManagement
