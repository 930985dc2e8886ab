// Storage blocks and LBuffer: the capacity rule, sharing, the lock protocol
// and its assertions, copy-on-write, resizing, assigning and inserting.
#include "TestMemoryManager.h"
#include "support/Assertions.h"

#include "foundation/LBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

typedef LBuffer::Storage Storage;

// The terminator is not stored, so an empty text gives a buffer of size 0.
LBuffer Bytes( const char *text )
{
    return LBuffer( text, static_cast< unsigned int >( strlen( text ) ) );
}

// The size is tested first because an empty buffer's Data() is null.
std::string Text( const LBuffer &buffer )
{
    return buffer.Size() ? std::string( reinterpret_cast< const char * >( buffer.Data() ), buffer.Size() ) : std::string();
}

// A buffer of n bytes 'a', 'b', ...
LBuffer Counting( unsigned int n )
{
    LBuffer buffer;
    buffer.SetSize( n );
    // For n = 0 this returns null, the loop does not run and Unlock does nothing, so the result is
    // an empty buffer without a block.
    unsigned char *bytes = buffer.Lock();
    for ( unsigned int i = 0; i < n; ++i )
        bytes[ i ] = static_cast< unsigned char >( 'a' + i % 26 );
    // The lock must end before the buffer is handed on, since a locked buffer refuses to be copied
    // or read.
    buffer.Unlock();
    return buffer;
}

// Compares just the first n bytes, so the buffer may be longer. Too short a buffer fails before
// any byte is read, and n = 0 always succeeds.
bool StartsCounting( const LBuffer &buffer, unsigned int n )
{
    if ( buffer.Size() < n )
        return false;
    for ( unsigned int i = 0; i < n; ++i )
        if ( buffer.Data()[ i ] != 'a' + i % 26 )
            return false;
    return true;
}

} // namespace

TEST( LDynamicStorageTest, CapacityRule )
{
    const struct
    {
        // Up to 256 the capacity is the next power of two, at least 16: 17 gives 32 and 129 gives
        // 256. Above that it is the next multiple of 16: 257 gives 272 and 1000 gives 63 * 16 =
        // 1008.
        unsigned int n, capacity;
    } cases[] = {
        { 1, 16 },    { 15, 16 },   { 16, 16 },   { 17, 32 },   { 32, 32 },   { 33, 64 },  { 48, 64 },
        { 64, 64 },   { 65, 128 },  { 100, 128 }, { 128, 128 }, { 129, 256 }, { 200, 256 }, { 240, 256 },
        { 241, 256 }, { 256, 256 }, { 257, 272 }, { 272, 272 }, { 273, 288 }, { 1000, 1008 }, { 4096, 4096 },
    };
    for ( const auto &c : cases )
    {
        EXPECT_EQ( Storage::CapacityFor( c.n ), c.capacity ) << c.n;
        // And the block a buffer really gets.
        LBuffer buffer;
        buffer.SetSize( c.n );
        EXPECT_EQ( buffer.Size(), c.n );
        EXPECT_EQ( buffer.Capacity(), c.capacity ) << c.n;
    }
}

TEST( LDynamicStorageTest, LockAndUnlockAssertions )
{
    // The block is used directly here, without a buffer as its owner. It starts with one
    // reference, which the test itself has to release at the end.
    Storage *block = Storage::New( 4 );
    EXPECT_EQ( block->GetRefCount(), 1 );
    block->Lock();
    // The reference count doubles as the lock flag: -1, all bits set, means locked. A locked block
    // therefore has no room for a number of owners and must belong to just one.
    EXPECT_EQ( block->GetRefCount(), -1 );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { block->Lock(); }, "m_refscount != ~0u" ) );
    // The assertion comes before the count is touched, so the refused call leaves the block
    // locked.
    EXPECT_EQ( block->GetRefCount(), -1 );
    block->Unlock();
    // Unlocking puts the count back to 1, the single owner that a locked block has.
    EXPECT_EQ( block->GetRefCount(), 1 );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { block->Unlock(); }, "m_refscount == ~0" ) );
    EXPECT_EQ( block->GetRefCount(), 1 );
    Storage::Release( block );
}

TEST( LBufferTest, CopiesShareTheBlock )
{
    // Created before the buffers, so that their allocations and frees are counted from the start.
    TestMemoryManager manager;
    LBuffer a = Bytes( "abc" );
    {
        LBuffer b( a );
        LBuffer c;
        c = b;
        EXPECT_EQ( a.Data(), b.Data() );
        EXPECT_EQ( a.Data(), c.Data() );
        EXPECT_EQ( a.GetRefCount(), 3 );
        // Assigned to itself through a second name, as aliasing code would.
        const LBuffer &same = c;
        c = same;
        // Assigning a buffer that already shares the block must leave the count as it was, whether
        // the source is the same object or another owner.
        EXPECT_EQ( a.GetRefCount(), 3 );
        a.Assign( c );
        EXPECT_EQ( a.GetRefCount(), 3 );
        // Three owners, but the bytes were stored once.
        EXPECT_EQ( manager.allocations, 1u );
    }
    // The two inner buffers gave up their references without freeing the block, which still has an
    // owner.
    EXPECT_EQ( a.GetRefCount(), 1 );
    EXPECT_EQ( manager.frees, 0u );
    EXPECT_EQ( Text( a ), "abc" );
    // Assigning another buffer lets the old block go with its last owner.
    a = Bytes( "xyz" );
    // The old block had this buffer as its last owner, so it is freed; the new one passes from the
    // temporary without being copied.
    EXPECT_EQ( manager.frees, 1u );
    EXPECT_EQ( Text( a ), "xyz" );
}

TEST( LBufferTest, LockMakesASharedBlockPrivate )
{
    TestMemoryManager manager;
    LBuffer a = Bytes( "abc" );
    LBuffer b( a );
    // The block has two owners, so the lock first makes a private copy. Writing through the
    // pointer would otherwise change the other buffer as well.
    unsigned char *bytes = b.Lock();
    EXPECT_EQ( manager.allocations, 2u );
    EXPECT_TRUE( b.IsLocked() );
    EXPECT_EQ( b.GetRefCount(), -1 );
    // The copy took over one of the two references, leaving the first buffer as sole owner of the
    // original block.
    EXPECT_EQ( a.GetRefCount(), 1 );
    bytes[ 0 ] = 'X';
    b.Unlock();
    EXPECT_EQ( b.GetRefCount(), 1 );
    EXPECT_EQ( Text( a ), "abc" );
    EXPECT_EQ( Text( b ), "Xbc" );

    // An unshared block is locked where it is.
    const unsigned char *before = a.Data();
    // The first buffer has been sole owner since the copy was made, so no allocation is needed and
    // the address stays the same.
    EXPECT_EQ( a.Lock(), before );
    a.Unlock();
    EXPECT_EQ( manager.allocations, 2u );

    // An empty buffer has nothing to lock, and unlocking it does nothing.
    LBuffer empty;
    // Code that locks a buffer must be ready for null when the size can be 0.
    EXPECT_EQ( empty.Lock(), nullptr );
    EXPECT_FALSE( empty.IsLocked() );
    empty.Unlock();
    EXPECT_EQ( empty.Size(), 0u );
}

TEST( LBufferTest, LockedBufferRefusesUse )
{
    struct Case
    {
        const char *name;
        // The asserted text tells which side was locked: the conditions that name a buffer check
        // the source of a copy, the others the object being called.
        const char *condition;
        // Taken by reference, because passing a locked buffer by value would already raise the
        // assertion for copying.
        std::function< void( LBuffer &locked ) > use;
    };
    const Case cases[] = {
        { "copy", "!buffer.IsLocked()", []( LBuffer &locked ) { LBuffer copy( locked ); } },
        { "assign from", "!buffer.IsLocked()",
          []( LBuffer &locked ) {
              LBuffer other = Bytes( "other" );
              other = locked;
          } },
        { "append from", "!buffer.IsLocked()",
          []( LBuffer &locked ) {
              LBuffer other = Bytes( "other" );
              other.Append( locked );
          } },
        { "assign to", "!IsLocked()", []( LBuffer &locked ) { locked = Bytes( "other" ); } },
        { "assign bytes", "!IsLocked()", []( LBuffer &locked ) { locked.Assign( "xy", 2 ); } },
        { "Data", "!IsLocked()", []( LBuffer &locked ) { locked.Data(); } },
        { "Lock", "!IsLocked()", []( LBuffer &locked ) { locked.Lock(); } },
        { "SetSize", "!IsLocked()", []( LBuffer &locked ) { locked.SetSize( 2 ); } },
        { "SetSize 0", "!IsLocked()", []( LBuffer &locked ) { locked.SetSize( 0 ); } },
        { "Insert", "!IsLocked()", []( LBuffer &locked ) { locked.Insert( 0, "xy", 2 ); } },
        { "Insert value", "!IsLocked()", []( LBuffer &locked ) { locked.Insert( 0, 'x', 2 ); } },
        { "Append", "!IsLocked()", []( LBuffer &locked ) { locked.Append( Bytes( "xy" ) ); } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        LBuffer buffer = Bytes( "abcd" );
        // The pointer is kept to look at the bytes later, as Data() is refused while the lock
        // lasts.
        unsigned char *bytes = buffer.Lock();
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { c.use( buffer ); }, c.condition ) );
        // Nothing changed: still locked, same block, same bytes.
        EXPECT_TRUE( buffer.IsLocked() );
        // Size() and IsLocked() remain usable during a lock.
        EXPECT_EQ( buffer.Size(), 4u );
        EXPECT_EQ( std::string( reinterpret_cast< char * >( bytes ), 4 ), "abcd" );
        buffer.Unlock();
        EXPECT_EQ( buffer.Data(), bytes );
    }

    // Unlocking a buffer that is not locked.
    LBuffer buffer = Bytes( "abcd" );
    // The second owner makes a wrong unlock visible: it would set the count to 1 although two
    // buffers hold the block.
    LBuffer other( buffer );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { buffer.Unlock(); }, "IsLocked() || !m_pDataStorage" ) );
    EXPECT_EQ( buffer.GetRefCount(), 2 );
}

TEST( LBufferTest, DestroyingALockedBufferFreesItsBlock )
{
    TestMemoryManager manager;
    {
        LBuffer buffer = Bytes( "abc" );
        // The buffer goes out of scope without Unlock. Its count is -1 at that moment, and the
        // block must be freed all the same.
        buffer.Lock();
        EXPECT_EQ( manager.frees, 0u );
    }
    EXPECT_EQ( manager.allocations, 1u );
    EXPECT_EQ( manager.frees, 1u );
}

TEST( LBufferTest, SetSize )
{
    struct Case
    {
        const char *name;
        unsigned int size;
        bool shared;
        unsigned int newSize;
        // Expected:
        unsigned int capacity;
        // The address is compared just where this is true. A reallocation may or may not return
        // the same address, so false demands nothing.
        bool sameBlock;
        unsigned int allocations, reallocations, frees;
    };
    // An unshared block stays while the new size falls into the same capacity class: 40 to 35
    // remains at 64, but 40 to 20 drops to 32 and is reallocated. A shared block is never resized
    // in place, even for a size that would fit; the buffer takes a new block, or for size 0 merely
    // gives up its reference.
    const Case cases[] = {
        { "empty to 0", 0, false, 0, 0, false, 0, 0, 0 },
        { "empty to 5", 0, false, 5, 16, false, 1, 0, 0 },
        { "within the capacity", 10, false, 16, 16, true, 0, 0, 0 },
        { "past the capacity", 10, false, 17, 32, false, 0, 1, 0 },
        { "within a larger capacity", 20, false, 30, 32, true, 0, 0, 0 },
        { "shrinking in the same class", 40, false, 35, 64, true, 0, 0, 0 },
        { "shrinking to a lower class", 40, false, 20, 32, false, 0, 1, 0 },
        { "to 0", 10, false, 0, 0, false, 0, 0, 1 },
        { "shared, growing", 10, true, 12, 16, false, 1, 0, 0 },
        { "shared, shrinking", 10, true, 4, 16, false, 1, 0, 0 },
        { "shared, to 0", 10, true, 0, 0, false, 0, 0, 0 },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        TestMemoryManager manager;
        LBuffer buffer = Counting( c.size );
        LBuffer other;
        if ( c.shared )
            other = buffer;
        const unsigned char *before = c.size ? buffer.Data() : 0;
        // Building the buffer has already used the manager; from here on the counts belong to
        // SetSize alone.
        manager.allocations = manager.reallocations = manager.frees = 0;
        buffer.SetSize( c.newSize );
        EXPECT_EQ( buffer.Size(), c.newSize );
        EXPECT_EQ( buffer.Capacity(), c.capacity );
        if ( c.newSize )
        {
            EXPECT_EQ( buffer.GetRefCount(), 1 );
            // The bytes up to the smaller of the two sizes survive. Nothing is expected of the
            // bytes that growing adds.
            EXPECT_TRUE( StartsCounting( buffer, c.size < c.newSize ? c.size : c.newSize ) );
            if ( c.sameBlock )
            {
                EXPECT_EQ( buffer.Data(), before );
            }
        }
        else
        {
            EXPECT_EQ( buffer.Data(), nullptr );
        }
        EXPECT_EQ( manager.allocations, c.allocations );
        EXPECT_EQ( manager.reallocations, c.reallocations );
        EXPECT_EQ( manager.frees, c.frees );
        if ( c.shared )
        {
            // The other owner keeps its block and bytes.
            EXPECT_EQ( other.Data(), before );
            EXPECT_EQ( other.Size(), c.size );
            EXPECT_EQ( other.GetRefCount(), 1 );
            EXPECT_TRUE( StartsCounting( other, c.size ) );
        }
    }
}

TEST( LBufferTest, FailedGrowthKeepsTheBuffer )
{
    struct Case
    {
        const char *name;
        bool shared;
        // The tail is handed in ready made, so that the operation under test is the one that runs
        // out of memory and not the making of its argument.
        std::function< void( LBuffer &, const LBuffer &tail ) > grow;
    };
    // The unshared cases must pass the capacity of 16 to need memory: 10 + 7 = 17 and 10 + 10 =
    // 20. The shared lock fails for another reason, the private copy it has to make first.
    const Case cases[] = {
        { "SetSize", false, []( LBuffer &b, const LBuffer & ) { b.SetSize( 17 ); } },
        { "SetSize, shared", true, []( LBuffer &b, const LBuffer & ) { b.SetSize( 17 ); } },
        { "Insert", false, []( LBuffer &b, const LBuffer & ) { b.Insert( 10, 'x', 7 ); } },
        { "Append", false, []( LBuffer &b, const LBuffer &tail ) { b.Append( tail ); } },
        { "Append, shared", true, []( LBuffer &b, const LBuffer &tail ) { b.Append( tail ); } },
        { "Lock, shared", true, []( LBuffer &b, const LBuffer & ) { b.Lock(); } },
    };
    const LBuffer tail = Bytes( "0123456789" );
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        LBuffer buffer = Counting( 10 );
        LBuffer other;
        if ( c.shared )
            other = buffer;
        const unsigned char *before = buffer.Data();
        // Created after the buffers, which therefore get their blocks before allocation starts to
        // fail.
        TestMemoryManager manager;
        manager.failAllocate = true;
        // Both ways are blocked, since an unshared buffer grows by reallocation and a shared one
        // by a new allocation.
        manager.failReallocate = true;
        EXPECT_THROW( c.grow( buffer, tail ), LBadAllocation );
        // A lock that could not get its private copy must not leave the flag set.
        EXPECT_FALSE( buffer.IsLocked() );
        EXPECT_EQ( buffer.Data(), before );
        EXPECT_EQ( buffer.Size(), 10u );
        EXPECT_EQ( buffer.Capacity(), 16u );
        // The new block has to be obtained before the reference to the old one is given up; in the
        // other order a failure would leave the buffer without its bytes.
        EXPECT_EQ( buffer.GetRefCount(), c.shared ? 2 : 1 );
        EXPECT_TRUE( StartsCounting( buffer, 10 ) );
    }
}

TEST( LBufferTest, AssignBytes )
{
    struct Case
    {
        const char *name;
        unsigned int size;
        bool shared;
        unsigned int n;
        bool sameBlock;
        unsigned int allocations, frees;
    };
    // The block is reused when it is unshared and the new length lies between the present size and
    // the capacity: 4 to 12 stays. A shorter length gets a new block although it would fit, as 10
    // to 4 shows. A shared block is left to its other owner, so nothing is freed there.
    const Case cases[] = {
        { "into an empty buffer", 0, false, 5, false, 1, 0 },
        { "reusing the block", 4, false, 12, true, 0, 0 },
        { "same size", 4, false, 4, true, 0, 0 },
        { "smaller than the size", 10, false, 4, false, 1, 1 },
        { "past the capacity", 10, false, 17, false, 1, 1 },
        { "shared", 4, true, 8, false, 1, 0 },
        { "nothing", 10, false, 0, false, 0, 1 },
    };
    const char source[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        TestMemoryManager manager;
        LBuffer buffer = Counting( c.size );
        LBuffer other;
        if ( c.shared )
            other = buffer;
        const unsigned char *before = buffer.Data();
        // Just the work of Assign is to be counted, not that of building the buffer.
        manager.allocations = manager.frees = 0;
        buffer.Assign( source, c.n );
        EXPECT_EQ( Text( buffer ), std::string( source, c.n ) );
        if ( c.sameBlock )
        {
            EXPECT_EQ( buffer.Data(), before );
        }
        EXPECT_EQ( manager.allocations, c.allocations );
        EXPECT_EQ( manager.frees, c.frees );
        if ( c.shared )
        {
            EXPECT_TRUE( StartsCounting( other, c.size ) );
        }
    }

    // The bytes may come from the buffer itself.
    LBuffer buffer = Bytes( "abcdef" );
    // Three bytes are fewer than the six held, so they go to a new block. The old one must live
    // until they have been copied, because the source pointer leads into it.
    buffer.Assign( buffer.Data() + 2, 3 );
    EXPECT_EQ( Text( buffer ), "cde" );
    buffer.Assign( buffer.Data() + 1, 2 );
    EXPECT_EQ( Text( buffer ), "de" );
}

TEST( LBufferTest, Insert )
{
    struct Case
    {
        const char *start;
        unsigned int index;
        const char *bytes; // null: the value 'z', twice
        const char *result;
    };
    // An index equal to the size is allowed and appends, which for an empty buffer makes 0 the one
    // valid index. Inserting no bytes leaves the text unchanged.
    const Case cases[] = {
        { "abc", 0, "xy", "xyabc" }, { "abc", 1, "xy", "axybc" }, { "abc", 3, "xy", "abcxy" },
        { "abc", 1, "", "abc" },     { "", 0, "xy", "xy" },       { "abc", 1, 0, "azzbc" },
        { "", 0, 0, "zz" },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( ::testing::Message() << c.start << " at " << c.index );
        LBuffer buffer = Bytes( c.start );
        // The second owner makes each insertion into a buffer with bytes work on a private copy,
        // while this one must keep the starting text.
        LBuffer other( buffer );
        if ( c.bytes )
            buffer.Insert( c.index, c.bytes, static_cast< unsigned int >( strlen( c.bytes ) ) );
        else
            buffer.Insert( c.index, 'z', 2 );
        EXPECT_EQ( Text( buffer ), c.result );
        EXPECT_EQ( Text( other ), c.start );
    }

    // Past the end.
    LBuffer buffer = Bytes( "abc" );
    const unsigned char *before = buffer.Data();
    // Index 3 would still append to these three bytes; 4 would leave a gap. Both overloads check
    // this.
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { buffer.Insert( 4, "xy", 2 ); }, "index <= Size()" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { buffer.Insert( 4, 'x', 2 ); }, "index <= Size()" ) );
    LBuffer empty;
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { empty.Insert( 1, "xy", 2 ); }, "index <= Size()" ) );
    EXPECT_EQ( empty.Size(), 0u );
    // The refused insertions must not have replaced the block or changed its bytes.
    EXPECT_EQ( buffer.Data(), before );
    EXPECT_EQ( Text( buffer ), "abc" );
}

TEST( LBufferTest, InsertFromItself )
{
    // Part of the buffer's own bytes, also when growing moves the block
    // (16 bytes grow to 24: capacity 16 becomes 32) and overwrites the old one.
    TestMemoryManager manager;
    manager.poison = 0xDD;
    for ( bool shared : { false, true } )
    {
        SCOPED_TRACE( shared ? "shared" : "unshared" );
        // 16 bytes fill the capacity exactly, so the insertion cannot stay in place.
        LBuffer buffer = Counting( 16 );
        LBuffer other;
        if ( shared )
            other = buffer;
        // The source is "ijklmnop", at offsets 8 to 15. Opening the gap at 2 moves the old bytes
        // from there on by 8, so the source itself ends up at 16 to 23. Copying from the old
        // address after the move would pick up wrong or overwritten bytes. The result is "ab", the
        // 8 inserted bytes and the 14 that followed.
        buffer.Insert( 2, buffer.Data() + 8, 8 );
        EXPECT_EQ( Text( buffer ), "abijklmnopcdefghijklmnop" );
        if ( shared )
        {
            // The insertion may read from the shared block but must not write to it.
            EXPECT_EQ( Text( other ), "abcdefghijklmnop" );
        }
    }
}

TEST( LBufferTest, Append )
{
    struct Case
    {
        const char *name;
        unsigned int size; // of the buffer, 'a', 'b', ...
        bool shared;
    };
    // Three bytes double to 6 and then 12, within the capacity of 16. Twelve bytes double to 24
    // and then 48, which need 32 and 64, so the block is replaced while it is also the source.
    const Case cases[] = {
        { "small", 3, false },
        { "moving the block", 12, false },
        { "shared", 3, true },
        { "shared, moving the block", 12, true },
        { "empty", 0, false },
    };
    TestMemoryManager manager;
    manager.poison = 0xDD;
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        LBuffer buffer = Counting( c.size );
        LBuffer other;
        if ( c.shared )
            other = buffer;
        const std::string start = Text( buffer );
        // To itself: the bytes appear twice.
        buffer.Append( buffer );
        EXPECT_EQ( Text( buffer ), start + start );
        // A buffer that shares the block.
        LBuffer copy( buffer );
        // Source and target are now two owners of one block, so the target must take its own
        // before writing, and the source keeps the shorter text.
        buffer.Append( copy );
        EXPECT_EQ( Text( buffer ), start + start + start + start );
        EXPECT_EQ( Text( copy ), start + start );
        if ( c.shared )
        {
            EXPECT_EQ( Text( other ), start );
        }
    }

    LBuffer buffer = Bytes( "ab" );
    // Appending an empty buffer, which has no block and a null Data(), changes nothing.
    buffer.Append( LBuffer() );
    EXPECT_EQ( Text( buffer ), "ab" );
    buffer.Append( Bytes( "cd" ) );
    EXPECT_EQ( Text( buffer ), "abcd" );
}
