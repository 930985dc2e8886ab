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
// A process that the language ends while it holds the lock (an exception
// out of a thread, a noexcept function or a destructor during unwinding:
// foundation/Terminate.cpp) gives it back first, through its terminate
// hook, so that nobody waits for it until the next system start; a killed
// process cannot, and leaves the event unsignalled while another holder of
// a handle keeps it.
//
// The constructor throws the exceptions of SecurityDescriptor and Event; Enter
// throws those of the wait. An unbalanced Leave, and any Enter after it, is
// the assertion "m_entranceCount >= 0"; the event is not touched then.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LTerminateHook.h"
#include "system/Event.h"

namespace DriverManagement {

class Lock : public LRefObject, private LTerminateHook
{
public:
    // Creates the event, or opens it (keeping its state) when another holder
    // has created it already.
    Lock();
    // A lock still held (an object released without its Leave) no longer
    // gives the event back at a terminate.
    ~Lock() noexcept( false ) override;

    void Enter();
    void Leave();

private:
    Lock( const Lock & ) = delete;
    Lock &operator=( const Lock & ) = delete;

    // Sets the event: the process ends holding the lock.
    void Run() noexcept override;

    LPtrRef< LCommon::System::SynchronizationEvent > m_event;
    int m_entranceCount;
};

// Holds a lock for its own lifetime: enters it on construction and leaves it
// on destruction. A null lock is neither entered nor left.
class Locker : public LObject
{
public:
    explicit Locker( LPtrRef< Lock > lock );
    ~Locker() noexcept( false ) override;

private:
    Locker( const Locker & ) = delete;
    Locker &operator=( const Locker & ) = delete;

    LPtrRef< Lock > m_lock;
};

} // namespace DriverManagement
