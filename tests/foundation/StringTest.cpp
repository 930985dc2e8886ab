// LUnicodeString and LString: the two empty forms, appending, indexing,
// equality, paths, locking and the conversions in the ANSI code page.
#include "TestMemoryManager.h"
#include "support/Assertions.h"

#include "foundation/LString.h"
#include "foundation/LUnicodeString.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The code units of a string with its terminator, as the buffer holds them.
std::wstring Units( const LUnicodeString &s )
{
    const LBuffer &buffer = s.GetBuffer();
    return std::wstring( reinterpret_cast< const wchar_t * >( buffer.Data() ), buffer.Size() / sizeof( wchar_t ) );
}

std::wstring Terminated( const wchar_t *text )
{
    return std::wstring( text ) + L'\0';
}

// The form with a block that holds only the terminator.
LUnicodeString TerminatorOnly()
{
    LUnicodeString s;
    s += LUnicodeString();
    return s;
}

} // namespace

TEST( LUnicodeStringTest, EmptyForms )
{
    const LUnicodeString fromNull( static_cast< const wchar_t * >( 0 ) );
    const LUnicodeString fromEmpty( L"" );
    const LUnicodeString byDefault;
    for ( const LUnicodeString *s : { &fromNull, &fromEmpty, &byDefault } )
    {
        EXPECT_EQ( s->Length(), 0u );
        EXPECT_EQ( s->GetBuffer().Size(), 0u );
        EXPECT_EQ( s->Data(), nullptr );
    }
    LUnicodeString assigned( L"abc" );
    assigned = L"";
    EXPECT_EQ( assigned.Data(), nullptr );

    // Appending to an empty string gives the form with a block.
    const LUnicodeString terminated = TerminatorOnly();
    EXPECT_EQ( terminated.Length(), 0u );
    EXPECT_EQ( terminated.GetBuffer().Size(), sizeof( wchar_t ) );
    ASSERT_NE( terminated.Data(), nullptr );
    EXPECT_EQ( terminated.Data()[ 0 ], 0 );
    EXPECT_EQ( ( LUnicodeString() + L"" ).GetBuffer().Size(), sizeof( wchar_t ) );

    // Both forms are equal, to each other and to themselves.
    EXPECT_TRUE( terminated == byDefault );
    EXPECT_TRUE( byDefault == terminated );
    EXPECT_TRUE( byDefault == fromEmpty );
}

TEST( LUnicodeStringTest, AppendCharacter )
{
    LUnicodeString s;
    s += L'a';
    EXPECT_EQ( s.GetBuffer().Size(), 4u );
    EXPECT_EQ( Units( s ), Terminated( L"a" ) );
    s += L'b';
    EXPECT_EQ( Units( s ), Terminated( L"ab" ) );

    LUnicodeString terminated = TerminatorOnly();
    terminated += L'x';
    EXPECT_EQ( Units( terminated ), Terminated( L"x" ) );

    // A string that shared the block keeps its text and its terminator.
    LUnicodeString shared( s );
    s += L'c';
    EXPECT_EQ( Units( s ), Terminated( L"abc" ) );
    EXPECT_EQ( Units( shared ), Terminated( L"ab" ) );
    EXPECT_EQ( shared.GetBuffer().GetRefCount(), 1 );

    // Built character by character across several capacity classes.
    LUnicodeString long_;
    std::wstring expected;
    for ( int i = 0; i < 300; ++i )
    {
        long_ += static_cast< wchar_t >( L'A' + i % 26 );
        expected += static_cast< wchar_t >( L'A' + i % 26 );
    }
    EXPECT_EQ( Units( long_ ), expected + L'\0' );
}

TEST( LUnicodeStringTest, AppendString )
{
    struct Case
    {
        const char *name;
        LUnicodeString left, right;
        std::wstring units; // with the terminators, L"" for no block
    };
    const Case cases[] = {
        { "two texts", L"abc", L"de", Terminated( L"abcde" ) },
        { "an empty text", L"abc", L"", Terminated( L"abc" ) },
        { "to an empty string", L"", L"de", Terminated( L"de" ) },
        { "a terminator only", L"abc", TerminatorOnly(), Terminated( L"abc" ) },
        { "empty to empty", L"", L"", std::wstring( 1, L'\0' ) },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.name );
        LUnicodeString left( c.left );
        const LUnicodeString shared( left );
        left += c.right;
        EXPECT_EQ( Units( left ), c.units );
        EXPECT_EQ( Units( shared ), Units( c.left ) );
        EXPECT_EQ( Units( c.left + c.right ), c.units );
    }

    // To itself it doubles, also when another string shares the block.
    LUnicodeString s( L"abc" );
    s += s;
    EXPECT_EQ( Units( s ), Terminated( L"abcabc" ) );
    LUnicodeString other( s );
    s += s;
    EXPECT_EQ( Units( s ), Terminated( L"abcabcabcabc" ) );
    EXPECT_EQ( Units( other ), Terminated( L"abcabc" ) );
    s += s.Data() + 10;
    EXPECT_EQ( Units( s ), Terminated( L"abcabcabcabcbc" ) );
    EXPECT_EQ( Units( s + L"!" ), Terminated( L"abcabcabcabcbc!" ) );
}

TEST( LUnicodeStringTest, Index )
{
    LUnicodeString s( L"abc" );
    const LUnicodeString &constant = s;
    const char *unsignedText = "( index + 1 ) * sizeof( wchar_t ) <= m_buffer.Size()";
    const char *signedText = "index >= 0 && ( index + 1 ) * sizeof( wchar_t ) <= m_buffer.Size()";
    EXPECT_EQ( s[ 0u ], L'a' );
    EXPECT_EQ( s[ 2 ], L'c' );
    // The terminator may be reached.
    EXPECT_EQ( s[ 3u ], 0 );
    EXPECT_EQ( constant[ 3u ], 0 );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s[ 4u ]; }, unsignedText ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { constant[ 4u ]; }, unsignedText ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s[ 4 ]; }, signedText ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s[ -1 ]; }, signedText ) );
    // The largest indexes, where index + 1 wraps around.
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s[ 0xFFFFFFFFu ]; }, unsignedText ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { constant[ 0xFFFFFFFFu ]; }, unsignedText ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s[ 0x7FFFFFFF ]; }, signedText ) );
    // No block: not even the terminator, also for the index one before 0.
    LUnicodeString empty;
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { empty[ 0u ]; }, unsignedText ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { empty[ empty.Length() - 1 ]; }, unsignedText ) );
    EXPECT_EQ( Units( s ), Terminated( L"abc" ) );

    // Writing through an index makes the block private first.
    LUnicodeString shared( s );
    s[ 1u ] = L'X';
    EXPECT_EQ( Units( s ), Terminated( L"aXc" ) );
    EXPECT_EQ( Units( shared ), Terminated( L"abc" ) );
}

TEST( LUnicodeStringTest, EqualityFoldsOnlyTheLatinLetters )
{
    const struct
    {
        const wchar_t *a, *b;
        bool equal;
    } cases[] = {
        { L"svc", L"svc", true },
        { L"SVC", L"svc", true },
        { L"sVc", L"SvC", true },
        { L"AZ", L"az", true },
        { L"svc", L"svc1", false },
        { L"svc1", L"svc", false },
        { L"svc", L"svd", false },
        { L"", L"", true },
        { L"", L"a", false },
        // Characters 0x20 apart that are not letters A-Z, a-z.
        { L"@", L"`", false },
        { L"[", L"{", false },
        { L"^", L"~", false },
        { L"\x00C4", L"\x00E4", false },
        { L"\x0414", L"\x0434", false },
    };
    for ( const auto &c : cases )
    {
        EXPECT_EQ( LUnicodeString( c.a ) == LUnicodeString( c.b ), c.equal ) << ( c.a ) << " " << ( c.b );
        EXPECT_EQ( LUnicodeString( c.a ) != LUnicodeString( c.b ), !c.equal );
    }
}

TEST( LUnicodeStringTest, AddTrailingBackslash )
{
    const struct
    {
        const wchar_t *path, *result;
    } cases[] = {
        { L"C:\\Windows", L"C:\\Windows\\" },
        { L"C:\\", L"C:\\" },
        { L"\\", L"\\" },
        { L"C:", L"C:\\" },
        { L"dir/", L"dir/\\" },
    };
    for ( const auto &c : cases )
    {
        EXPECT_EQ( Units( AddTrailingBackslash( c.path ) ), Terminated( c.result ) ) << c.path;
    }

    // Empty strings come back as they were, in their form.
    EXPECT_EQ( AddTrailingBackslash( LUnicodeString() ).GetBuffer().Size(), 0u );
    EXPECT_EQ( AddTrailingBackslash( TerminatorOnly() ).GetBuffer().Size(), sizeof( wchar_t ) );

    // The argument is a copy: the caller's string is unchanged.
    const LUnicodeString path( L"C:\\dir" );
    AddTrailingBackslash( path );
    EXPECT_EQ( Units( path ), Terminated( L"C:\\dir" ) );
}

TEST( LUnicodeStringTest, ConversionFromTheAnsiCodePage )
{
    // This Wine prefix runs with the ANSI code page 1252.
    ASSERT_EQ( ::GetACP(), 1252u );
    const struct
    {
        const char *ansi;
        const wchar_t *unicode;
    } cases[] = {
        { "svc", L"svc" },
        { "Gr\xFC\xDF", L"Gr\x00FC\x00DF" },
        { "\x80 5", L"\x20AC 5" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.ansi );
        LUnicodeString s( L"previous" );
        s.Assign( LString( c.ansi ) );
        EXPECT_EQ( Units( s ), Terminated( c.unicode ) );

        LString back;
        back.Assign( LUnicodeString( c.unicode ) );
        EXPECT_EQ( std::string( back.c_str() ), c.ansi );
        EXPECT_EQ( back.Length(), strlen( c.ansi ) );
    }

    // Empty in both directions, without a block.
    LUnicodeString s( L"previous" );
    s.Assign( LString() );
    EXPECT_EQ( s.Data(), nullptr );
    LString narrow( "previous" );
    narrow.Assign( LUnicodeString() );
    EXPECT_EQ( narrow.Length(), 0u );
    EXPECT_EQ( narrow.str(), nullptr );

    // A character without a form in the code page.
    LString unmapped;
    unmapped.Assign( LUnicodeString( L"a\x4E2D" ) );
    EXPECT_EQ( std::string( unmapped.c_str() ), "a?" );
}

TEST( LUnicodeStringTest, LockText )
{
    LUnicodeString s( L"old" );
    const LUnicodeString shared( s );
    wchar_t *p = s.LockText( 10 );
    EXPECT_TRUE( s.GetBuffer().IsLocked() );
    wcscpy( p, L"new text" );
    s.UnlockText();
    EXPECT_EQ( Units( s ), Terminated( L"new text" ) );
    EXPECT_EQ( Units( shared ), Terminated( L"old" ) );

    // Nothing written: the string is empty, without a block.
    s.LockText( 10 )[ 0 ] = 0;
    s.UnlockText();
    EXPECT_EQ( s.Data(), nullptr );

    // Every character of the room written: all are kept.
    p = s.LockText( 3 );
    p[ 0 ] = L'x';
    p[ 1 ] = L'y';
    p[ 2 ] = L'z';
    p[ 3 ] = L'w';
    s.UnlockText();
    EXPECT_EQ( Units( s ), Terminated( L"xyzw" ) );
}

TEST( LStringTest, StrAssertsUnlessUnsharedOrLocked )
{
    LString s( "abc" );
    ASSERT_NE( s.str(), nullptr );
    EXPECT_EQ( std::string( s.str() ), "abc" );
    {
        LString shared( s );
        EXPECT_EQ( shared.c_str(), s.c_str() );
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s.str(); },
                                              "string->GetRefCount()==1||string->GetRefCount()==-1" ) );
        EXPECT_EQ( std::string( shared.c_str() ), "abc" );
    }
    char *locked = s.Lock();
    EXPECT_EQ( s.str(), locked );
    s.Unlock();
    EXPECT_EQ( s.str(), locked );
}

TEST( LStringTest, LockAndUnlock )
{
    LString s( "abc" );
    LString shared( s );
    char *p = s.Lock();
    ASSERT_NE( p, nullptr );
    EXPECT_NE( p, shared.c_str() );
    // Unlocking rewrites the terminator that a writer overwrote.
    p[ 1 ] = 'X';
    p[ 3 ] = 'Z';
    s.Unlock();
    EXPECT_EQ( std::string( s.c_str() ), "aXc" );
    EXPECT_EQ( s.Length(), 3u );
    EXPECT_EQ( std::string( shared.c_str() ), "abc" );

    s.Lock();
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s.Lock(); }, "m_refscount != ~0u" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { LString copy( s ); }, "m_refscount != ~0u" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { shared = s; }, "m_refscount != ~0u" ) );
    EXPECT_EQ( std::string( shared.c_str() ), "abc" );
    s.Unlock();
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { s.Unlock(); }, "m_refscount == ~0" ) );
    EXPECT_EQ( std::string( s.c_str() ), "aXc" );

    LString empty;
    EXPECT_EQ( empty.Lock(), nullptr );
    empty.Unlock();
    EXPECT_EQ( empty.Length(), 0u );
    EXPECT_EQ( std::string( empty.c_str() ), "" );
}

TEST( LStringTest, Construction )
{
    const LString counted( "abcdef", 3 );
    EXPECT_EQ( counted.Length(), 3u );
    EXPECT_EQ( std::string( counted.c_str() ), "abc" );
    const LString terminated( "abcdef" );
    EXPECT_EQ( terminated.Length(), 6u );
    EXPECT_EQ( LString( "" ).Length(), 0u );
    EXPECT_EQ( LString( static_cast< const char * >( 0 ) ).Length(), 0u );
    // From its own characters.
    LString s( "abcdef" );
    s.Assign( s.c_str() + 2, 3 );
    EXPECT_EQ( std::string( s.c_str() ), "cde" );
}
