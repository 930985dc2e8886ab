// The program-wide memory manager. Every allocation and release of the
// program passes through AllocateMemory, ReallocateMemory and FreeMemory,
// serialised by one critical section, the memory lock.
#pragma once

#include <new>
#include <stddef.h>

// The standard out-of-memory exception, with the text "bad allocation".
class LBadAllocation : public std::bad_alloc
{
public:
    const char *what() const noexcept override;
};

// Allocator interface. Sizes are 32-bit.
class MemoryManager
{
public:
    MemoryManager() {}
    // Returns the manager's own page (see CreateMemoryManager) to the system.
    virtual ~MemoryManager();

    // True when the block now has the requested size without moving.
    virtual bool ResizeInPlace( void *block, unsigned int size );
    virtual void *Allocate( unsigned int size ) = 0;
    virtual void *Reallocate( void *block, unsigned int size );
    // Usable size of a block; 0xFFFFFFFF when it cannot be told.
    virtual unsigned int GetSize( void *block );
    virtual void Free( void *block ) = 0;
    // True when the heap is consistent.
    virtual bool Check();

    // Managers live in their own pages, never on the heap they manage.
    static void *operator new( size_t, void *place ) noexcept { return place; }
    static void operator delete( void *, void * ) noexcept {}
    static void operator delete( void * ) noexcept {}

private:
    MemoryManager( const MemoryManager & ) = delete;
    MemoryManager &operator=( const MemoryManager & ) = delete;
};

// The C run-time heap.
class MsMemoryManager : public MemoryManager
{
public:
    bool ResizeInPlace( void *block, unsigned int size ) override;
    void *Allocate( unsigned int size ) override;
    void *Reallocate( void *block, unsigned int size ) override;
    unsigned int GetSize( void *block ) override;
    void Free( void *block ) override;
    bool Check() override;
};

// Library start-up: reserves and commits a page of its own with VirtualAlloc
// and builds the MsMemoryManager there. Leaves no manager when VirtualAlloc fails.
void CreateMemoryManager();
// Library shutdown: destroys the manager; later releases do nothing.
void DestroyMemoryManager();
// The current manager, or null.
MemoryManager *GetMemoryManager();
// Replaces the current manager and answers the previous one (tests wrap the
// manager this way; the caller owns both).
MemoryManager *SetMemoryManager( MemoryManager *manager );

// Never returns null: throws LBadAllocation when there is no manager or the
// manager has no memory. The memory lock is left on every path.
void *AllocateMemory( size_t size );
void *ReallocateMemory( void *block, size_t size );
// Does nothing without a manager.
void FreeMemory( void *block );
