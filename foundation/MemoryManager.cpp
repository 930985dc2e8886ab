/*
 * Routes the program's allocations through one replaceable manager, guarded by one lock.
 * AllocateMemory, ReallocateMemory and FreeMemory enter the lock, call the manager set at that
 * moment and leave; the first two turn a null answer into LBadAllocation. CreateMemoryManager or
 * SetMemoryManager has to come first, since without a manager allocation throws and freeing does
 * nothing.
 */
#include "foundation/MemoryManager.h"

#include "foundation/Platform.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The memory lock. Initialised before ordinary static initialisers run, and
// deleted at process exit.
class MemoryLock
{
public:
    MemoryLock() { ::InitializeCriticalSection( &m_section ); }
    ~MemoryLock() { ::DeleteCriticalSection( &m_section ); }
    void Enter() { ::EnterCriticalSection( &m_section ); }
    void Leave() { ::LeaveCriticalSection( &m_section ); }

private:
    CRITICAL_SECTION m_section;
};

MemoryLock g_memoryLock L_EARLY_INIT;
MemoryManager *g_memoryManager = 0;

// Holds the memory lock for a scope, so that a return or an exception also leaves it.
class Holder
{
public:
    Holder() { g_memoryLock.Enter(); }
    ~Holder() { g_memoryLock.Leave(); }
};

// Managers take 32-bit sizes; a larger request is refused before the cast could cut it down to a
// small one.
const size_t MaximumBlock = 0xFFFFFFFFu;

} // namespace

const char *LBadAllocation::what() const noexcept
{
    return "bad allocation";
}

MemoryManager::~MemoryManager()
{
    // The manager's own page; a manager built elsewhere (a test's) is not
    // VirtualAlloc'd memory and the call fails harmlessly.
    ::VirtualFree( this, 0, MEM_RELEASE );
}

bool MemoryManager::ResizeInPlace( void *, unsigned int )
{
    return false;
}

void *MemoryManager::Reallocate( void *block, unsigned int size )
{
    if ( !block )
        return size ? Allocate( size ) : 0;
    if ( ResizeInPlace( block, size ) )
        return block;
    void *fresh = 0;
    if ( size )
    {
        fresh = Allocate( size );
        // On failure the old block is neither freed nor changed, so the caller still owns it.
        if ( !fresh )
            return 0;
        unsigned int old = GetSize( block );
        memcpy( fresh, block, old < size ? old : size );
    }
    Free( block );
    return fresh;
}

unsigned int MemoryManager::GetSize( void * )
{
    return 0xFFFFFFFFu;
}

bool MemoryManager::Check()
{
    return true;
}

bool MsMemoryManager::ResizeInPlace( void *block, unsigned int size )
{
    return block && _expand( block, size ) == block;
}

void *MsMemoryManager::Allocate( unsigned int size )
{
    return malloc( size );
}

void *MsMemoryManager::Reallocate( void *block, unsigned int size )
{
    return realloc( block, size );
}

unsigned int MsMemoryManager::GetSize( void *block )
{
    return static_cast< unsigned int >( _msize( block ) );
}

void MsMemoryManager::Free( void *block )
{
    free( block );
}

bool MsMemoryManager::Check()
{
    return _heapchk() == _HEAPOK;
}

void CreateMemoryManager()
{
    // The manager lives in a page of its own, so creating it needs no working allocator.
    void *page = ::VirtualAlloc( 0, sizeof( MsMemoryManager ), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE );
    Holder hold;
    g_memoryManager = page ? new ( page ) MsMemoryManager : 0;
}

void DestroyMemoryManager()
{
    MemoryManager *manager;
    {
        // The pointer is cleared under the lock before the manager is destroyed, so a later caller
        // finds null and not a dying object.
        Holder hold;
        manager = g_memoryManager;
        g_memoryManager = 0;
    }
    if ( manager )
        manager->~MemoryManager();
}

MemoryManager *GetMemoryManager()
{
    Holder hold;
    return g_memoryManager;
}

MemoryManager *SetMemoryManager( MemoryManager *manager )
{
    Holder hold;
    // The previous manager is returned, not destroyed. FreeMemory passes a block to whichever
    // manager is current, so blocks taken from the previous one should be freed before the switch
    // or after it is put back.
    MemoryManager *previous = g_memoryManager;
    g_memoryManager = manager;
    return previous;
}

void *AllocateMemory( size_t size )
{
    void *block = 0;
    {
        Holder hold;
        if ( g_memoryManager && size <= MaximumBlock )
            block = g_memoryManager->Allocate( static_cast< unsigned int >( size ) );
    }
    // Thrown after the inner scope has ended, so the lock is no longer held while the exception
    // travels.
    if ( !block )
        throw LBadAllocation();
    return block;
}

void *ReallocateMemory( void *block, size_t size )
{
    void *fresh = 0;
    {
        Holder hold;
        if ( g_memoryManager && size <= MaximumBlock )
            fresh = g_memoryManager->Reallocate( block, static_cast< unsigned int >( size ) );
    }
    if ( !fresh )
        throw LBadAllocation();
    return fresh;
}

void FreeMemory( void *block )
{
    Holder hold;
    if ( g_memoryManager )
        g_memoryManager->Free( block );
}
