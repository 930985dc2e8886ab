// LClassArray: growth, lengths, removal, the index assertion and a fill
// element that lives in the array; LUnicodeStringArray's multi-strings.
#include "TestMemoryManager.h"
#include "support/Assertions.h"

#include "foundation/LClassArray.h"
#include "foundation/LUnicodeStringArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An element that counts its lives.
struct Probe
{
    // The three constructors raise the count and the destructor lowers it; plain assignment leaves
    // it alone. A count that returns to its earlier value shows that the copies made while storage
    // moved were destroyed too. The tests compare it with absolute numbers, so an element leaked
    // in one test would upset the next.
    static int alive;
    // The value -1 marks an element that was made without a fill value.
    Probe() : value( -1 ) { ++alive; }
    Probe( int v ) : value( v ) { ++alive; }
    Probe( const Probe &other ) : value( other.value ) { ++alive; }
    ~Probe() { --alive; }
    int value;
};
int Probe::alive = 0;

std::vector< int > Values( const LClassArray< Probe, Probe, 16 > &array )
{
    std::vector< int > values;
    for ( unsigned int i = 0; i < array.Length(); ++i )
        values.push_back( array[ i ].value );
    return values;
}

// The length comes from the buffer's size and not from a terminator, so zeros inside and at the
// end stay visible in comparisons.
std::wstring Units( const LBuffer &buffer )
{
    return std::wstring( reinterpret_cast< const wchar_t * >( buffer.Data() ), buffer.Size() / sizeof( wchar_t ) );
}

} // namespace

// When an append does not fit, the needed length is rounded up to the step and one more step is
// added.
TEST( LClassArrayTest, GrowthByAppending )
{
    // Capacity after each append, for the two steps the program uses.
    {
        LClassArray< Probe, Probe, 16 > array;
        EXPECT_EQ( array.Capacity(), 0u );
        std::vector< unsigned int > capacities;
        for ( int i = 1; i <= 100; ++i )
        {
            // The temporary dies at the end of the statement, so it does not add to the count of
            // live elements.
            array.Append( Probe( i ) );
            capacities.push_back( array.Capacity() );
        }
        for ( int i = 1; i <= 100; ++i )
        {
            // With step 16, element 1 gives 16 + 16 = 32, element 33 gives 48 + 16 = 64, element
            // 65 gives 80 + 16 = 96 and element 97 gives 112 + 16 = 128.
            const unsigned int expected = i <= 32 ? 32 : i <= 64 ? 64 : 96 + ( i > 96 ? 32 : 0 );
            EXPECT_EQ( capacities[ i - 1 ], expected ) << i;
        }
        EXPECT_EQ( array.Length(), 100u );
        for ( int i = 1; i <= 100; ++i )
        {
            // The elements have moved to new storage at lengths 33, 65 and 97 and must have kept
            // their order and values.
            EXPECT_EQ( array[ i - 1 ].value, i );
        }
    }
    {
        LClassArray< Probe, Probe, 2 > array;
        // With step 2, the first append gives 2 + 2 = 4, the fifth 6 + 2 = 8 and the ninth 10 + 2
        // = 12.
        const unsigned int expected[] = { 4, 4, 4, 4, 8, 8, 8, 8, 12 };
        for ( unsigned int i = 0; i < sizeof( expected ) / sizeof( *expected ); ++i )
        {
            array.Append( Probe( static_cast< int >( i ) ) );
            EXPECT_EQ( array.Capacity(), expected[ i ] ) << i + 1;
        }
    }
    // Both arrays are out of scope here, so nothing may be left of their elements or of the copies
    // made while growing.
    EXPECT_EQ( Probe::alive, 0 );
}

TEST( LClassArrayTest, SetLength )
{
    // From an empty array: n rounded up to the step, plus the step.
    const struct
    {
        // For n = 17, step 16 gives 32 + 16 = 48 and step 2 gives 18 + 2 = 20. An exact multiple
        // still gets the extra step: 16 becomes 32, not 16.
        unsigned int n, capacity16, capacity2;
    } cases[] = {
        { 1, 32, 4 }, { 2, 32, 4 }, { 3, 32, 6 }, { 16, 32, 18 }, { 17, 48, 20 }, { 32, 48, 34 }, { 33, 64, 36 },
    };
    for ( const auto &c : cases )
    {
        // A new array for every case, because the capacity also depends on the storage an array
        // already has.
        LClassArray< Probe, Probe, 16 > array16;
        array16.SetLength( c.n );
        EXPECT_EQ( array16.Capacity(), c.capacity16 ) << c.n;
        LClassArray< Probe, Probe, 2 > array2;
        array2.SetLength( c.n );
        EXPECT_EQ( array2.Capacity(), c.capacity2 ) << c.n;
        EXPECT_EQ( array2.Length(), c.n );
    }

    LClassArray< Probe, Probe, 16 > array;
    // This element lives to the end of the test and is therefore one of those counted in every
    // check of the live count below.
    const Probe seven( 7 );
    array.SetLength( 3, &seven );
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 7, 7, 7 } ) );
    // Without a fill element the new places are default constructed, hence -1; the three existing
    // elements are left as they are.
    array.SetLength( 5 );
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 7, 7, 7, -1, -1 } ) );
    // Five elements in the array plus the fill element.
    EXPECT_EQ( Probe::alive, 6 );
    // Shrinking destroys the elements but keeps the storage.
    array.SetLength( 1, &seven );
    // A fill element passed while shrinking has no effect on the elements that stay.
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 7 } ) );
    EXPECT_EQ( Probe::alive, 2 );
    EXPECT_EQ( array.Capacity(), 32u );
    // Unlike shrinking, this gives the storage back as well, so the capacity drops to 0.
    array.RemoveAll();
    EXPECT_EQ( array.Length(), 0u );
    EXPECT_EQ( array.Capacity(), 0u );
    EXPECT_EQ( Probe::alive, 1 );
}

TEST( LClassArrayTest, FillElementInTheArrayItself )
{
    // The storage moves while the new elements are made: freed blocks are
    // overwritten, so a copy taken from the old storage would show it.
    TestMemoryManager manager;
    manager.poison = 0xDD;
    // Capacity is 32 up to 32 elements. The append moves the storage at length 32, where element
    // 33 does not fit; the SetLength after it moves the storage for all four lengths, for example
    // from 2 to 42 elements with room for 32.
    for ( unsigned int length : { 1u, 31u, 32u, 33u } )
    {
        SCOPED_TRACE( length );
        LClassArray< Probe, Probe, 16 > array;
        for ( unsigned int i = 0; i < length; ++i )
            array.Append( Probe( 100 + static_cast< int >( i ) ) );
        const unsigned int capacity = array.Capacity();
        // The argument is a reference into the very storage that the append may replace, so the
        // copy must be made before the old block is freed.
        array.Append( array[ 0 ] );
        // The fill element is the last of the original elements, not the one just appended. With
        // length 33 its value is 132, and the 40 new elements must all show it.
        array.SetLength( array.Length() + 40, &array[ length - 1 ] );
        EXPECT_GT( array.Capacity(), capacity );
        EXPECT_EQ( array[ length ].value, 100 );
        for ( unsigned int i = length + 1; i < array.Length(); ++i )
        {
            EXPECT_EQ( array[ i ].value, 100 + static_cast< int >( length ) - 1 ) << i;
        }
    }
    EXPECT_EQ( Probe::alive, 0 );
}

TEST( LClassArrayTest, StringFillElementInTheArrayItself )
{
    // Strings share the block of the element they were made from.
    LUnicodeStringArray strings;
    strings.Append( L"first" );
    for ( int i = 0; i < 40; ++i )
        strings.Append( strings[ 0 ] );
    EXPECT_TRUE( strings[ 40 ].IsSame( L"first" ) );
    // One reference for the first element and one for each of the 40 copies. A copy that was
    // leaked or destroyed twice while the array grew would change the number.
    EXPECT_EQ( strings[ 0 ].GetBuffer().GetRefCount(), 41 );
}

TEST( LClassArrayTest, Remove )
{
    LClassArray< Probe, Probe, 16 > array;
    for ( int v : { 1, 2, 3, 4 } )
        array.Append( Probe( v ) );
    // The result is the number of elements left. Middle, last and first element are removed in
    // turn, so later elements must close the gap in order.
    EXPECT_EQ( array.Remove( 1 ), 3u );
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 1, 3, 4 } ) );
    EXPECT_EQ( array.Remove( 2 ), 2u );
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 1, 3 } ) );
    EXPECT_EQ( array.Remove( 0 ), 1u );
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 3 } ) );
    EXPECT_EQ( Probe::alive, 1 );
    // Removal destroys the element but does not give storage back.
    EXPECT_EQ( array.Capacity(), 32u );

    // The removed string's block goes; the former second string stays.
    LUnicodeStringArray strings;
    // The local string keeps its own reference, so the block can still be examined after the array
    // has dropped its element.
    LUnicodeString first( L"first" );
    strings.Append( first );
    strings.Append( L"second" );
    EXPECT_EQ( first.GetBuffer().GetRefCount(), 2 );
    EXPECT_EQ( strings.Remove( 0 ), 1u );
    EXPECT_EQ( first.GetBuffer().GetRefCount(), 1 );
    EXPECT_TRUE( strings[ 0 ].IsSame( L"second" ) );
}

TEST( LClassArrayTest, IndexOutsideAsserts )
{
    LClassArray< Probe, Probe, 16 > array;
    // The const index operator is a separate overload and needs its own check.
    const auto &constant = array;
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { array[ 0 ]; }, "idx>=0&&idx<used" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { array.Remove( 0 ); }, "idx>=0&&idx<used" ) );
    array.Append( Probe( 1 ) );
    array.Append( Probe( 2 ) );
    // With two elements, 2 is the first index outside, 3 still lies within the allocated capacity,
    // and 0xFFFFFFFF is what -1 becomes as an unsigned value.
    for ( unsigned int idx : { 2u, 3u, 0xFFFFFFFFu } )
    {
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { array[ idx ]; }, "idx>=0&&idx<used" ) ) << idx;
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { constant[ idx ]; }, "idx>=0&&idx<used" ) ) << idx;
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { array.Remove( idx ); }, "idx>=0&&idx<used" ) ) << idx;
    }
    EXPECT_EQ( Values( array ), ( std::vector< int >{ 1, 2 } ) );
}

TEST( LClassArrayTest, FailedGrowthKeepsTheArray )
{
    LClassArray< Probe, Probe, 16 > array;
    // 32 elements fill the capacity exactly, so the next append has to allocate.
    for ( int i = 0; i < 32; ++i )
        array.Append( Probe( i ) );
    TestMemoryManager manager;
    // Just Allocate is made to fail, which suffices because the array grows into a new block and
    // copies its elements over.
    manager.failAllocate = true;
    EXPECT_THROW( array.Append( Probe( 99 ) ), LBadAllocation );
    EXPECT_EQ( array.Length(), 32u );
    EXPECT_EQ( array.Capacity(), 32u );
    EXPECT_EQ( array[ 31 ].value, 31 );
    // The temporary is gone after the exception, and no half-made copies may remain.
    EXPECT_EQ( Probe::alive, 32 );
}

TEST( LClassArrayTest, Copy )
{
    LUnicodeStringArray strings;
    strings.Append( L"a" );
    strings.Append( L"b" );
    LUnicodeStringArray copy( strings );
    EXPECT_EQ( copy.Length(), 2u );
    // Copying the array copies the string objects, but their text stays in the shared blocks.
    EXPECT_EQ( copy[ 1 ].Data(), strings[ 1 ].Data() );
    // Assigned to itself through a second name, as aliasing code would.
    const LUnicodeStringArray &same = copy;
    // The elements must not be released before they have been copied from.
    copy = same;
    EXPECT_EQ( copy.Length(), 2u );
    copy.Append( L"c" );
    strings = copy;
    EXPECT_EQ( strings.Length(), 3u );
    EXPECT_TRUE( strings[ 2 ].IsSame( L"c" ) );
}

TEST( LUnicodeStringArrayTest, ToMultiString )
{
    LUnicodeString terminatorOnly;
    // Appending an empty string gives this one a block holding nothing but the terminator, whereas
    // a default constructed string has no block at all. The two are written differently below.
    terminatorOnly += LUnicodeString();
    ASSERT_EQ( terminatorOnly.GetBuffer().Size(), sizeof( wchar_t ) );
    const struct
    {
        const char *name;
        std::vector< LUnicodeString > elements;
        // Every element adds its block with the terminator, and one closing zero follows: A and B
        // give 2 + 2 + 1 = 5 units. An element without a block adds nothing, one with just a
        // terminator adds a zero, and an array without elements gives an empty buffer. The
        // explicit counts keep the embedded zeros in the expected text.
        std::wstring units;
    } cases[] = {
        { "none", {}, L"" },
        { "A and B", { L"A", L"B" }, std::wstring( L"A\0B\0\0", 5 ) },
        { "one", { L"svc" }, std::wstring( L"svc\0\0", 5 ) },
        { "an element without a block", { L"A", LUnicodeString(), L"B" }, std::wstring( L"A\0B\0\0", 5 ) },
        { "an element with only its terminator", { L"A", terminatorOnly, L"B" }, std::wstring( L"A\0\0B\0\0", 6 ) },
        { "only an element without a block", { LUnicodeString() }, std::wstring( L"\0", 1 ) },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        LUnicodeStringArray array;
        for ( const LUnicodeString &e : c.elements )
            array.Append( e );
        const LBuffer multi = array.ToMultiString();
        EXPECT_EQ( multi.Size(), c.units.size() * sizeof( wchar_t ) );
        EXPECT_EQ( Units( multi ), c.units );
    }
}

TEST( LUnicodeStringArrayTest, AssignMultiString )
{
    const struct
    {
        const char *name;
        std::wstring units;
        // A zero right at the start yields one empty string, not an empty array. Written back,
        // that string adds nothing before the closing zero, so this case returns one unit where
        // the others return their full text.
        std::vector< std::wstring > elements;
    } cases[] = {
        { "A and B", std::wstring( L"A\0B\0\0", 5 ), { L"A", L"B" } },
        { "longer texts", std::wstring( L"first\0second one\0\0", 18 ), { L"first", L"second one" } },
        { "the final zero at once", std::wstring( L"\0\0", 2 ), { L"" } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        LUnicodeStringArray array;
        array.Append( L"previous" );
        // No length is passed: the end is found from the empty string that closes the list. The
        // element already present must be replaced, not added to.
        array.AssignMultiString( c.units.c_str() );
        ASSERT_EQ( array.Length(), c.elements.size() );
        for ( unsigned int i = 0; i < array.Length(); ++i )
        {
            EXPECT_EQ( array[ i ].Length(), c.elements[ i ].size() );
            EXPECT_TRUE( array[ i ].IsSame( c.elements[ i ].c_str() ) ) << i;
        }
        // And back.
        EXPECT_EQ( array.ToMultiString().Size() / sizeof( wchar_t ),
                   c.elements.size() == 1 && c.elements[ 0 ].empty() ? 1u : c.units.size() );
    }

    LUnicodeStringArray array;
    array.Append( L"previous" );
    // A null pointer empties the array and releases its storage.
    array.AssignMultiString( 0 );
    EXPECT_EQ( array.Length(), 0u );
    EXPECT_EQ( array.Capacity(), 0u );
}
