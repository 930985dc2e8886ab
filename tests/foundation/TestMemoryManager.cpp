/*
 * Counts each Allocate, Reallocate and Free, runs the probe, applies the failure switches, and
 * only then passes the call to the manager that was installed before. Managers therefore stack,
 * and have to be destroyed in the reverse order of their construction. The lock helpers share
 * g_waiters: a thread started while the lock is held can end only after that manager call returns,
 * so JoinLockWaiters belongs outside it.
 */
#include "TestMemoryManager.h"

#include "foundation/Platform.h"

#include <string.h>

namespace {

std::vector< HANDLE > g_waiters;

DWORD WINAPI EnterMemoryLock( void * )
{
    GetMemoryManager();
    return 0;
}

HANDLE StartLockWaiter()
{
    return ::CreateThread( 0, 0, EnterMemoryLock, 0, 0, 0 );
}

} // namespace

// m_previous is the last member declared, so the counters and switches have their values before
// this manager is installed.
TestMemoryManager::TestMemoryManager() : m_previous( SetMemoryManager( this ) )
{
}

TestMemoryManager::~TestMemoryManager()
{
    SetMemoryManager( m_previous );
}

void TestMemoryManager::Probe()
{
    if ( probe )
        probe();
}

bool TestMemoryManager::ResizeInPlace( void *block, unsigned int size )
{
    return m_previous->ResizeInPlace( block, size );
}

void *TestMemoryManager::Allocate( unsigned int size )
{
    ++allocations;
    lastSize = size;
    Probe();
    // The count has already gone up, so failAllocation 1 hits the first call, and 0 matches none.
    if ( failAllocate || allocations == failAllocation )
        return 0;
    void *block = m_previous->Allocate( size );
    if ( block && fill >= 0 )
        memset( block, fill, size );
    return block;
}

void *TestMemoryManager::Reallocate( void *block, unsigned int size )
{
    ++reallocations;
    lastSize = size;
    Probe();
    if ( failReallocate )
        return 0;
    if ( poison < 0 || !block )
        return m_previous->Reallocate( block, size );
    // Poisoning: the block always moves, and the old one is overwritten.
    void *fresh = m_previous->Allocate( size );
    if ( !fresh )
        return 0;
    // The smaller size is copied: growing from 8 to 16 bytes copies 8, shrinking from 16 to 8 also
    // 8. The tail of a grown block is not filled.
    const unsigned int old = m_previous->GetSize( block );
    memcpy( fresh, block, old < size ? old : size );
    memset( block, poison, old );
    m_previous->Free( block );
    return fresh;
}

unsigned int TestMemoryManager::GetSize( void *block )
{
    return m_previous->GetSize( block );
}

void TestMemoryManager::Free( void *block )
{
    ++frees;
    Probe();
    // The size has to be asked for before the block is freed.
    if ( block && poison >= 0 )
        memset( block, poison, m_previous->GetSize( block ) );
    m_previous->Free( block );
}

bool AnotherThreadWaitsForMemoryLock()
{
    HANDLE thread = StartLockWaiter();
    if ( !thread )
        return false;
    g_waiters.push_back( thread );
    return ::WaitForSingleObject( thread, 200 ) == WAIT_TIMEOUT;
}

bool JoinLockWaiters()
{
    bool all = true;
    for ( HANDLE thread : g_waiters )
    {
        // The wait stands left of &&, so each thread is waited for even after an earlier one
        // failed.
        all = ::WaitForSingleObject( thread, 10000 ) == WAIT_OBJECT_0 && all;
        ::CloseHandle( thread );
    }
    g_waiters.clear();
    return all;
}

bool MemoryLockIsFree()
{
    HANDLE thread = StartLockWaiter();
    if ( !thread )
        return false;
    const bool ended = ::WaitForSingleObject( thread, 10000 ) == WAIT_OBJECT_0;
    ::CloseHandle( thread );
    return ended;
}

unsigned int ForEachFailedAllocation( const std::function< void() > &operation,
                                      const std::function< void( unsigned int ) > &check )
{
    // An operation with two allocations fails in runs 1 and 2, passes in run 3, and the answer is
    // 2.
    for ( unsigned int number = 1;; ++number )
    {
        bool failed = false;
        {
            TestMemoryManager manager;
            manager.failAllocation = number;
            try
            {
                operation();
            }
            catch ( const std::bad_alloc & )
            {
                failed = true;
            }
        }
        check( failed ? number : 0 );
        if ( !failed )
            return number - 1;
    }
}
