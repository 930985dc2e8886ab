#include "drivermanagement/Lock.h"

#include "foundation/Raise.h"
#include "system/SecurityDescriptor.h"

namespace DriverManagement {

using LCommon::System::Event;
using LCommon::System::SecurityDescriptor;
using LCommon::System::SynchronizationEvent;

namespace {

const wchar_t LockName[] = L"Corvane Drivers Management Lock";
const unsigned int Infinite = 0xFFFFFFFFu;

} // namespace

Lock::Lock() : m_entranceCount( 0 )
{
    // A null DACL on purpose: installers that run with fewer rights open the
    // same event through CreateEventW, which asks for all access; any
    // narrower DACL would shut them out of the lock.
    const LPtrRef< SecurityDescriptor > descriptor = SecurityDescriptor::Create();
    descriptor->SetNullDacl();
    m_event = LPtrRef< SynchronizationEvent >(
        new SynchronizationEvent( LockName, Event::NsType::Global, /*inheritHandle=*/0, descriptor ) );
}

Lock::~Lock() noexcept( false )
{
    LTerminateHook::Unregister( this );
}

void Lock::Enter()
{
    L_ASSERT( m_entranceCount >= 0 );
    if ( m_entranceCount == 0 )
    {
        m_event->Wait( Infinite, /*alertable=*/0 );
        LTerminateHook::Register( this );
    }
    ++m_entranceCount;
}

void Lock::Leave()
{
    --m_entranceCount;
    L_ASSERT( m_entranceCount >= 0 );
    if ( m_entranceCount == 0 )
    {
        LTerminateHook::Unregister( this );
        m_event->Set();
    }
}

void Lock::Run() noexcept
{
    ::SetEvent( m_event->GetHandle()->Get() );
}

Locker::Locker( LPtrRef< Lock > lock ) : m_lock( lock )
{
    if ( m_lock.Valid() )
        m_lock->Enter();
}

Locker::~Locker() noexcept( false )
{
    if ( m_lock.Valid() )
        m_lock->Leave();
}

} // namespace DriverManagement
