// A memory manager for the tests. Installed with SetMemoryManager for its
// lifetime (the manager it replaced comes back at the end), it counts the calls
// it receives and hands them to the manager it replaced. It can be told to
// answer null, to fill fresh and freed blocks with a byte, and to run a probe inside
// each call, while the memory lock is held.
#pragma once

#include "foundation/MemoryManager.h"

#include <functional>
#include <vector>

class TestMemoryManager : public MemoryManager
{
public:
    TestMemoryManager();
    ~TestMemoryManager() override;

    bool ResizeInPlace( void *block, unsigned int size ) override;
    void *Allocate( unsigned int size ) override;
    void *Reallocate( void *block, unsigned int size ) override;
    unsigned int GetSize( void *block ) override;
    void Free( void *block ) override;

    unsigned int allocations = 0;
    unsigned int reallocations = 0;
    unsigned int frees = 0;
    unsigned int lastSize = 0;
    // Allocate (or Reallocate) answers null instead of a block.
    bool failAllocate = false;
    bool failReallocate = false;
    // When not 0, the Allocate call with this number (counted by allocations,
    // from 1) answers null, and only that one.
    unsigned int failAllocation = 0;
    // When not negative, fresh blocks are filled with this byte.
    int fill = -1;
    // When not negative, blocks are overwritten with this byte when they go,
    // and a reallocated block always moves.
    int poison = -1;
    // Runs inside every Allocate, Reallocate and Free while set.
    std::function< void() > probe;

private:
    TestMemoryManager( const TestMemoryManager & ) = delete;
    TestMemoryManager &operator=( const TestMemoryManager & ) = delete;

    void Probe();

    MemoryManager *m_previous;
};

// Starts a thread that enters the memory lock (through GetMemoryManager) and
// answers whether it is still waiting after a while: called from inside a
// manager's call, this tells that the call runs under the lock. The threads
// it starts are kept for JoinLockWaiters.
bool AnotherThreadWaitsForMemoryLock();
// Waits for the threads AnotherThreadWaitsForMemoryLock started; true when
// each of them got the lock and ended.
bool JoinLockWaiters();
// True when another thread can enter the memory lock now.
bool MemoryLockIsFree();

// Runs operation again and again with one of its allocations failing: the
// first run fails the first Allocate, the next run the second, and so on,
// until a run gets every block it asks for. A run that ends in
// std::bad_alloc counts as failed; any other exception passes through.
// After each run (its manager gone) check( number ) is called with the
// number of the allocation that failed, 0 for the last run. Answers how
// many runs failed.
unsigned int ForEachFailedAllocation( const std::function< void() > &operation,
                                      const std::function< void( unsigned int ) > &check );
