/*
 * Implements the UTF-16 string on top of a byte buffer, so sizes passed to the buffer are bytes
 * while lengths and indexes count code units. Writers follow one pattern: set the size with room
 * for the terminator, lock, write the characters and the final zero, unlock. Text from the ANSI
 * code page is measured first and then converted straight into the locked buffer. LockText and
 * UnlockText split the same pattern in two, so that outside code can do the writing between them.
 */
#include "foundation/LUnicodeString.h"

#include "foundation/LString.h"

namespace {

unsigned int TextLength( const wchar_t *text )
{
    unsigned int length = 0;
    if ( text )
        while ( text[ length ] )
            ++length;
    return length;
}

// Only the 26 ASCII letters change, whatever the locale; accented letters must match exactly to
// compare equal.
wchar_t Fold( wchar_t c )
{
    return ( c >= L'a' && c <= L'z' ) ? static_cast< wchar_t >( c - L'a' + L'A' ) : c;
}

} // namespace

void LUnicodeString::Assign( const wchar_t *text )
{
    Assign( text, TextLength( text ) );
}

void LUnicodeString::Assign( const wchar_t *text, unsigned int length )
{
    if ( !text || !length )
    {
        m_buffer.Assign( 0, 0 );
        return;
    }
    // The largest length whose bytes, terminator included, fit in 32 bits: 0x7FFFFFFF units make
    // 0xFFFFFFFE bytes, and one unit more would need 2^32.
    if ( length > 0x7FFFFFFEu )
        throw LBadAllocation();
    // The text may lie in this string's own block: build aside, then share.
    LBuffer fresh;
    fresh.SetSize( ( length + 1 ) * sizeof( wchar_t ) );
    wchar_t *p = reinterpret_cast< wchar_t * >( fresh.Lock() );
    memcpy( p, text, length * sizeof( wchar_t ) );
    p[ length ] = 0;
    fresh.Unlock();
    m_buffer.Assign( fresh );
}

void LUnicodeString::Assign( const LString &string )
{
    if ( string.Length() == 0 )
    {
        m_buffer.Assign( 0, 0 );
        return;
    }
    const int count = static_cast< int >( string.Length() );
    // The first call only measures. Because count leaves out the terminator, so does the result,
    // and the code adds room for it and writes it itself.
    const int length = ::MultiByteToWideChar( CP_ACP, 0, string.c_str(), count, 0, 0 );
    if ( length <= 0 )
    {
        m_buffer.Assign( 0, 0 );
        return;
    }
    m_buffer.SetSize( ( static_cast< unsigned int >( length ) + 1 ) * sizeof( wchar_t ) );
    wchar_t *p = reinterpret_cast< wchar_t * >( m_buffer.Lock() );
    const int newLength = ::MultiByteToWideChar( CP_ACP, 0, string.c_str(), count, p, length );
    p[ length ] = 0;
    m_buffer.Unlock();
    L_ASSERT( newLength == length );
}

unsigned int LUnicodeString::Length() const
{
    const unsigned int size = m_buffer.Size();
    // "abc" takes 8 bytes and gives 8 / 2 - 1 = 3. Without the size test an empty buffer would
    // wrap to 0xFFFFFFFF.
    return size >= 2 ? size / 2 - 1 : 0;
}

// The bound is tested as index < Size() / 2, which cannot wrap around for
// the largest indexes as index + 1 would.
wchar_t &LUnicodeString::operator[]( const unsigned int index )
{
    L_ASSERT_TEXT( index < m_buffer.Size() / sizeof( wchar_t ), "( index + 1 ) * sizeof( wchar_t ) <= m_buffer.Size()" );
    // Locking is done for its side effect, a private block. The reference outlives the lock, so
    // use it before the string is copied or resized; a later write could reach a shared or
    // abandoned block.
    wchar_t *p = reinterpret_cast< wchar_t * >( m_buffer.Lock() );
    m_buffer.Unlock();
    return p[ index ];
}

wchar_t &LUnicodeString::operator[]( const int index )
{
    // The sign is tested before the cast, which would turn -1 into 0xFFFFFFFF.
    L_ASSERT_TEXT( index >= 0 && static_cast< unsigned int >( index ) < m_buffer.Size() / sizeof( wchar_t ),
                   "index >= 0 && ( index + 1 ) * sizeof( wchar_t ) <= m_buffer.Size()" );
    return ( *this )[ static_cast< unsigned int >( index ) ];
}

wchar_t LUnicodeString::operator[]( const unsigned int index ) const
{
    L_ASSERT_TEXT( index < m_buffer.Size() / sizeof( wchar_t ), "( index + 1 ) * sizeof( wchar_t ) <= m_buffer.Size()" );
    return Data()[ index ];
}

LUnicodeString &LUnicodeString::operator+=( wchar_t character )
{
    if ( m_buffer.Size() != 0 )
    {
        // Overwrite the terminator and append a new one; a string that
        // shared the block keeps its own copy.
        const unsigned int length = Length();
        // Length() is derived from the size, so it had to be read before this growth. For "ab" the
        // size goes from 6 to 8 bytes, the character lands at index 2 and the new zero at 3.
        m_buffer.SetSize( m_buffer.Size() + sizeof( wchar_t ) );
        wchar_t *p = reinterpret_cast< wchar_t * >( m_buffer.Lock() );
        p[ length ] = character;
        p[ length + 1 ] = 0;
        m_buffer.Unlock();
        return *this;
    }
    const wchar_t pair[ 2 ] = { character, 0 };
    m_buffer.Insert( m_buffer.Size(), pair, sizeof( pair ) );
    return *this;
}

LUnicodeString &LUnicodeString::operator+=( const LUnicodeString &string )
{
    // A shared copy keeps the other characters alive while this string
    // grows: appending a string to itself doubles it.
    const LUnicodeString other( string );
    const unsigned int b = other.Length();
    // Nothing to add to a string that has its terminator already; an empty
    // string without a block gains one.
    if ( b == 0 && m_buffer.Size() != 0 )
        return *this;
    const unsigned int a = Length();
    // Compared by subtraction because a + b could wrap; a itself cannot exceed the limit, since it
    // comes from a 32-bit byte size.
    if ( b > 0x7FFFFFFEu - a )
        throw LBadAllocation();
    // "ab" plus "cd" needs 2 + 2 + 1 = 5 units, 10 bytes; the copy starts at index 2, over the old
    // terminator, and the new zero goes to index 4.
    m_buffer.SetSize( ( a + b + 1 ) * sizeof( wchar_t ) );
    wchar_t *p = reinterpret_cast< wchar_t * >( m_buffer.Lock() );
    if ( b )
        memcpy( p + a, other.Data(), b * sizeof( wchar_t ) );
    p[ a + b ] = 0;
    m_buffer.Unlock();
    return *this;
}

LUnicodeString LUnicodeString::operator+( const LUnicodeString &string ) const
{
    LUnicodeString result( *this );
    result += string;
    return result;
}

LUnicodeString LUnicodeString::operator+( const wchar_t *text ) const
{
    return *this + LUnicodeString( text );
}

bool LUnicodeString::operator==( const LUnicodeString &string ) const
{
    const unsigned int length = Length();
    if ( length != string.Length() )
        return false;
    // Two empty strings may differ in form, one without a block and one with a lone terminator, so
    // they are declared equal before Data() is read.
    if ( length == 0 )
        return true;
    const wchar_t *a = Data();
    const wchar_t *b = string.Data();
    for ( unsigned int i = 0; i < length; ++i )
        if ( Fold( a[ i ] ) != Fold( b[ i ] ) )
            return false;
    return true;
}

bool LUnicodeString::IsSame( const LUnicodeString &string ) const
{
    const unsigned int length = Length();
    return length == string.Length() && ( length == 0 || memcmp( Data(), string.Data(), length * sizeof( wchar_t ) ) == 0 );
}

wchar_t *LUnicodeString::LockText( unsigned int length )
{
    if ( length > 0x7FFFFFFEu )
        throw LBadAllocation();
    m_buffer.SetSize( ( length + 1 ) * sizeof( wchar_t ) );
    wchar_t *p = reinterpret_cast< wchar_t * >( m_buffer.Lock() );
    // Set in advance, so a writer that fills all length units without ending the text still leaves
    // it terminated.
    p[ length ] = 0;
    return p;
}

void LUnicodeString::UnlockText()
{
    m_buffer.Unlock();
    const unsigned int room = m_buffer.Size() / sizeof( wchar_t );
    const wchar_t *p = Data();
    unsigned int length = 0;
    // The scan stops at the room's end even if the writer overwrote the last zero. After LockText(
    // 260 ) there are 261 units; if "C:\" was written, length is 3 and the buffer is cut to 4
    // units, 8 bytes.
    while ( length < room && p[ length ] )
        ++length;
    // Nothing written brings the string back to the no-block form, so Data() is null afterwards.
    if ( length == 0 )
    {
        m_buffer.Assign( 0, 0 );
        return;
    }
    if ( length == room )
    {
        // No terminator inside the room: keep every character and add one.
        m_buffer.Insert( m_buffer.Size(), static_cast< unsigned char >( 0 ), sizeof( wchar_t ) );
        return;
    }
    m_buffer.SetSize( ( length + 1 ) * sizeof( wchar_t ) );
}

LUnicodeString AddTrailingBackslash( LUnicodeString path )
{
    const unsigned int length = path.Length();
    // An empty path must stay empty: a lone backslash would mean the root of the current drive.
    if ( length == 0 )
        return path;
    if ( path.Data()[ length - 1 ] != L'\\' )
        path += L'\\';
    return path;
}
