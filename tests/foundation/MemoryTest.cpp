// The program-wide memory manager: every allocation passes through the
// installed manager under the memory lock, a missing manager or memory is the
// standard out-of-memory exception, and the default reallocation algorithm.
#include "TestMemoryManager.h"

#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "foundation/MemoryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <typeinfo>

namespace {

// Calls expected to reach the manager in one case, in the order allocations, reallocations, frees.
struct Counts
{
    unsigned int allocations;
    unsigned int reallocations;
    unsigned int frees;
};

class Plain : public LObject
{
public:
    Plain() {}
};

// A member the constructor leaves unset, read out of line so that the
// compiler cannot see where the object came from.
class Unset : public LObject
{
public:
    // Has to stay empty: initializing a member here would hide whether the storage itself was
    // cleared.
    Unset() {}
    int number;
    void *pointer;
    char text[ 24 ];
};

// Compares the members and not the raw bytes, so padding and base class data have no say in the
// result.
L_NOINLINE bool IsAllZero( const Unset &object )
{
    if ( object.number != 0 || object.pointer != 0 )
        return false;
    for ( char c : object.text )
        if ( c != 0 )
            return false;
    return true;
}

// Answers whether call threw the standard out-of-memory exception of the
// program, exactly, with its text.
::testing::AssertionResult ThrowsBadAllocation( const std::function< void() > &call )
{
    try
    {
        call();
    }
    catch ( const std::bad_alloc &e )
    {
        // The handler also accepts the base class, so the exact type is compared here; a plain
        // std::bad_alloc counts as a failure.
        if ( typeid( e ) != typeid( LBadAllocation ) )
            return ::testing::AssertionFailure() << "class " << typeid( e ).name();
        if ( std::string( e.what() ) != "bad allocation" )
            return ::testing::AssertionFailure() << "text " << e.what();
        return ::testing::AssertionSuccess();
    }
    catch ( ... )
    {
        return ::testing::AssertionFailure() << "another exception";
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

// Takes the memory manager away for its lifetime.
class NoMemoryManager
{
public:
    // SetMemoryManager hands back the manager it replaces, and the destructor reinstalls it.
    // Nested scopes therefore have to end in reverse order.
    NoMemoryManager() : m_saved( SetMemoryManager( 0 ) ) {}
    ~NoMemoryManager() { SetMemoryManager( m_saved ); }

private:
    MemoryManager *m_saved;
};

} // namespace

// The manager runs the probe inside its calls, and the probe asks whether another thread has to
// wait for the memory lock at that moment. One answer is stored per call, so the reallocation case
// must yield 1 + 1 + 1 = 3 answers, all true.
TEST( MemoryTest, CallsReachTheInstalledManagerUnderTheMemoryLock )
{
    struct Case
    {
        const char *name;
        std::function< void() > run;
        Counts expected;
    };
    const Case cases[] = {
        { "AllocateMemory and FreeMemory", [] { FreeMemory( AllocateMemory( 24 ) ); }, { 1, 0, 1 } },
        { "ReallocateMemory",
          [] {
              void *block = AllocateMemory( 8 );
              block = ReallocateMemory( block, 100 );
              FreeMemory( block );
          },
          { 1, 1, 1 } },
        { "an LObject", [] { delete new Plain; }, { 1, 0, 1 } },
        { "a buffer that grows",
          [] {
              // The first SetSize allocates, the second outgrows that block and reallocates, and
              // the destructor frees: one call of each kind.
              LBuffer buffer;
              buffer.SetSize( 10 );
              buffer.SetSize( 100 );
          },
          { 1, 1, 1 } },
    };
    MemoryManager *const before = GetMemoryManager();
    ASSERT_NE( before, nullptr );
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        // Declared outside the inner scope because the probe fills it by reference and it is read
        // after the manager is gone.
        std::vector< bool > waited;
        {
            TestMemoryManager manager;
            EXPECT_EQ( GetMemoryManager(), &manager );
            manager.probe = [&] { waited.push_back( AnotherThreadWaitsForMemoryLock() ); };
            c.run();
            // Ends the recording, so that the answers cover only what c.run() did.
            manager.probe = nullptr;
            EXPECT_EQ( manager.allocations, c.expected.allocations );
            EXPECT_EQ( manager.reallocations, c.expected.reallocations );
            EXPECT_EQ( manager.frees, c.expected.frees );
        }
        EXPECT_EQ( GetMemoryManager(), before );
        EXPECT_EQ( waited.size(), c.expected.allocations + c.expected.reallocations + c.expected.frees );
        for ( size_t i = 0; i < waited.size(); ++i )
        {
            EXPECT_TRUE( waited[ i ] ) << "call " << i << " ran outside the memory lock";
        }
        // A thread waiting for the lock cannot finish while the probed call holds it. Joining
        // inside the probe would deadlock, so it happens after the calls have returned.
        EXPECT_TRUE( JoinLockWaiters() ) << "the memory lock was not left";
    }
}

// Each failure is followed by a check that the lock is free, since an exception that left it held
// would block the next memory call from another thread.
TEST( MemoryTest, WithoutManagerAllocationThrowsBadAllocation )
{
    // Allocated while a manager is still installed, to have a real block for the failing
    // reallocation.
    void *block = AllocateMemory( 16 );
    memset( block, 0x5A, 16 );
    {
        NoMemoryManager none;
        EXPECT_TRUE( ThrowsBadAllocation( [] { AllocateMemory( 16 ); } ) );
        EXPECT_TRUE( MemoryLockIsFree() );
        EXPECT_TRUE( ThrowsBadAllocation( [] { ReallocateMemory( 0, 16 ); } ) );
        EXPECT_TRUE( MemoryLockIsFree() );
        // When the call throws, the assignment never takes place, so block still holds the old
        // pointer for the checks and the final free.
        EXPECT_TRUE( ThrowsBadAllocation( [&] { block = ReallocateMemory( block, 64 ); } ) );
        EXPECT_TRUE( MemoryLockIsFree() );
        EXPECT_TRUE( ThrowsBadAllocation( [] { new Plain; } ) );
        EXPECT_TRUE( ThrowsBadAllocation( [] { LBuffer( "abc", 3 ); } ) );
    }
    // The failed reallocation left the block where and as it was.
    const unsigned char *bytes = static_cast< const unsigned char * >( block );
    for ( int i = 0; i < 16; ++i )
    {
        EXPECT_EQ( bytes[ i ], 0x5A );
    }
    // Only works after the scope above has put the manager back; without one the call would do
    // nothing and the block would leak.
    FreeMemory( block );
}

TEST( MemoryTest, ManagerWithoutMemoryThrowsBadAllocation )
{
    TestMemoryManager manager;
    void *block = AllocateMemory( 16 );
    memset( block, 0x5A, 16 );
    // Set after the first allocation, which has to succeed to give the reallocation a block.
    manager.failAllocate = true;
    manager.failReallocate = true;
    EXPECT_TRUE( ThrowsBadAllocation( [] { AllocateMemory( 16 ); } ) );
    EXPECT_TRUE( MemoryLockIsFree() );
    EXPECT_TRUE( ThrowsBadAllocation( [&] { block = ReallocateMemory( block, 64 ); } ) );
    EXPECT_TRUE( MemoryLockIsFree() );
    EXPECT_TRUE( ThrowsBadAllocation( [] { new Plain; } ) );
    // Refused calls count as well: the first block, the failed AllocateMemory and the failed new
    // Plain make three. No frees means the failed reallocation did not give up the old block.
    EXPECT_EQ( manager.allocations, 3u );
    EXPECT_EQ( manager.reallocations, 1u );
    EXPECT_EQ( manager.frees, 0u );
    const unsigned char *bytes = static_cast< const unsigned char * >( block );
    for ( int i = 0; i < 16; ++i )
    {
        EXPECT_EQ( bytes[ i ], 0x5A );
    }
    FreeMemory( block );
    EXPECT_EQ( manager.frees, 1u );
}

// Unlike allocation, freeing without a manager must not throw: an exception from either call below
// would escape and fail the test.
TEST( MemoryTest, FreeWithoutManagerDoesNothing )
{
    TestMemoryManager manager;
    void *block = AllocateMemory( 16 );
    {
        NoMemoryManager none;
        FreeMemory( block );
        FreeMemory( 0 );
        EXPECT_TRUE( MemoryLockIsFree() );
    }
    // The block was not returned: it is still the manager's to free.
    EXPECT_EQ( manager.frees, 0u );
    FreeMemory( block );
    EXPECT_EQ( manager.frees, 1u );
}

TEST( MemoryTest, LObjectStorageIsZeroFilled )
{
    TestMemoryManager manager;
    // A nonzero fill rules out storage that happens to be zero already, so zeros in the object can
    // only come from clearing after the allocation.
    manager.fill = 0xCD;
    Unset *object = new Unset;
    EXPECT_EQ( manager.allocations, 1u );
    // A lower bound only, as the request may be larger than the object.
    EXPECT_GE( manager.lastSize, sizeof( Unset ) );
    EXPECT_TRUE( IsAllZero( *object ) );
    delete object;
    EXPECT_EQ( manager.frees, 1u );
    // Storage of buffers is not zero-filled: it comes as the manager gave it.
    LBuffer buffer;
    buffer.SetSize( 4 );
    EXPECT_EQ( buffer.Data()[ 0 ], 0xCD );
}

namespace {

// A manager with the default Reallocate: a malloc heap that records its calls
// and the sizes it handed out.
class RecordingHeap : public MemoryManager
{
public:
    // Records the request and gives the preset answer without resizing anything. After a granted
    // resize from 16 to 40 the block still has 16 bytes, so nothing may be written beyond them.
    bool ResizeInPlace( void *, unsigned int size ) override
    {
        ++resizes;
        resizeSize = size;
        return inPlace;
    }
    void *Allocate( unsigned int size ) override
    {
        // Counted before the refusal, so a failed attempt shows up too: the "no memory" case
        // expects one allocation.
        ++allocations;
        if ( failAllocate )
            return 0;
        void *block = malloc( size );
        // Marks fresh bytes, so the test can tell copied content from bytes that Reallocate left
        // alone.
        memset( block, 0xEE, size );
        sizes[ block ] = size;
        return block;
    }
    // Meant for blocks from Allocate only: operator[] would add an entry of size 0 for any other
    // pointer, and the clean-up of the test would then try to free it.
    unsigned int GetSize( void *block ) override { return sizes[ block ]; }
    void Free( void *block ) override
    {
        ++frees;
        sizes.erase( block );
        free( block );
    }

    bool inPlace = false;
    bool failAllocate = false;
    unsigned int resizes = 0;
    unsigned int resizeSize = 0;
    unsigned int allocations = 0;
    unsigned int frees = 0;
    // Holds the live blocks with their sizes; Free removes the entry, so whatever is left after a
    // case still has to be freed.
    std::map< void *, unsigned int > sizes;
};

} // namespace

// The counts reveal the path taken. A null block skips ResizeInPlace and allocates only for a
// nonzero size. An existing block is first offered for resizing, even at size 0; if refused, it is
// freed for size 0, or else replaced by a new block.
TEST( MemoryTest, DefaultReallocate )
{
    struct Case
    {
        const char *name;
        unsigned int oldSize; // 0: a null block
        unsigned int size;
        bool inPlace;
        bool failAllocate;
        // Expected:
        bool same;     // the same block comes back
        bool null;     // null comes back
        unsigned int resizes, allocations, frees;
    };
    const Case cases[] = {
        { "null block, size 0", 0, 0, false, false, false, true, 0, 0, 0 },
        { "null block, size 32", 0, 32, false, false, false, false, 0, 1, 0 },
        { "size 0 frees", 16, 0, false, false, false, true, 1, 0, 1 },
        { "in place", 16, 40, true, false, true, false, 1, 0, 0 },
        { "copy, growing", 16, 40, false, false, false, false, 1, 1, 1 },
        { "copy, shrinking", 16, 8, false, false, false, false, 1, 1, 1 },
        { "no memory keeps the block", 16, 40, false, true, false, true, 1, 1, 0 },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        RecordingHeap heap;
        unsigned char *block = 0;
        if ( c.oldSize )
        {
            block = static_cast< unsigned char * >( heap.Allocate( c.oldSize ) );
            for ( unsigned int i = 0; i < c.oldSize; ++i )
                block[ i ] = static_cast< unsigned char >( 'a' + i );
            // Takes the setup allocation out of the count, leaving only the calls Reallocate
            // makes.
            heap.allocations = 0;
        }
        heap.inPlace = c.inPlace;
        heap.failAllocate = c.failAllocate;
        unsigned char *result = static_cast< unsigned char * >( heap.Reallocate( block, c.size ) );
        EXPECT_EQ( heap.resizes, c.resizes );
        // Without a resize request resizeSize is still 0, which would not match the 32 of the null
        // block case.
        if ( c.resizes )
        {
            EXPECT_EQ( heap.resizeSize, c.size );
        }
        EXPECT_EQ( heap.allocations, c.allocations );
        EXPECT_EQ( heap.frees, c.frees );
        if ( c.null )
        {
            EXPECT_EQ( result, nullptr );
        }
        else if ( c.same )
        {
            EXPECT_EQ( result, block );
        }
        else
        {
            ASSERT_NE( result, nullptr );
            EXPECT_NE( result, block );
            EXPECT_EQ( heap.sizes[ result ], c.size );
            // The smaller of the two sizes is copied, nothing beyond it.
            const unsigned int copied = c.oldSize < c.size ? c.oldSize : c.size;
            for ( unsigned int i = 0; i < copied; ++i )
            {
                EXPECT_EQ( result[ i ], 'a' + i ) << i;
            }
            // Growing from 16 to 40 leaves bytes 16 to 39 at 0xEE; shrinking to 8 copies all 8
            // bytes and this loop does not run.
            for ( unsigned int i = copied; i < c.size; ++i )
            {
                EXPECT_EQ( result[ i ], 0xEE ) << i;
            }
        }
        // The null result does not mean the old block is gone: it must still be readable, and the
        // caller still owns it.
        if ( c.failAllocate )
        {
            EXPECT_EQ( block[ 0 ], 'a' );
        }
        // Walks a copy of the map, because Free erases from heap.sizes and would invalidate the
        // iterator of a loop over the original.
        for ( auto &entry : std::map< void *, unsigned int >( heap.sizes ) )
            heap.Free( entry.first );
    }
}
