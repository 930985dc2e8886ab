/*
 * Writes text to a standard handle and makes the number texts for messages. The public writing
 * forms differ only in the handle and in how they find the length; they all end in Write, which
 * looks at the handle on every call and so follows a redirected output.
 */
#include "setup/Console.h"

#include "foundation/Platform.h"

namespace Setup {

namespace {

// The UTF-8 form goes out in pieces through a buffer of its own: at most
// three bytes for each UTF-16 unit, a surrogate pair kept in one piece.
const unsigned int PieceLength = 256;

void Write( DWORD which, const wchar_t *text, unsigned int length )
{
    const HANDLE handle = ::GetStdHandle( which );
    if ( handle == INVALID_HANDLE_VALUE || handle == 0 || length == 0 )
        return;
    DWORD mode = 0;
    DWORD written = 0;
    // This call succeeds only for a console, so its result chooses between UTF-16 and UTF-8
    // output.
    if ( ::GetConsoleMode( handle, &mode ) )
    {
        ::WriteConsoleW( handle, text, length, &written, 0 );
        return;
    }
    char bytes[ 3 * PieceLength ];
    for ( unsigned int at = 0; at < length; )
    {
        unsigned int piece = length - at < PieceLength ? length - at : PieceLength;
        // A high surrogate at the end of a piece moves to the next one, as half a pair has no
        // UTF-8 form. With 300 units and a high surrogate at index 255, the pieces are 255 and 45
        // units long.
        if ( at + piece < length && text[ at + piece - 1 ] >= 0xD800 && text[ at + piece - 1 ] < 0xDC00 )
            --piece;
        const int size = ::WideCharToMultiByte( CP_UTF8, 0, text + at, static_cast< int >( piece ), bytes,
                                                static_cast< int >( sizeof( bytes ) ), 0, 0 );
        if ( size <= 0 || !::WriteFile( handle, bytes, static_cast< DWORD >( size ), &written, 0 ) )
            return;
        at += piece;
    }
}

unsigned int LengthOf( const wchar_t *text )
{
    unsigned int length = 0;
    // A null pointer counts as an empty text, which Write then drops.
    while ( text && text[ length ] )
        ++length;
    return length;
}

} // namespace

void Console::Out( const LUnicodeString &text )
{
    Write( STD_OUTPUT_HANDLE, text.Data(), text.Length() );
}

void Console::Out( const wchar_t *text )
{
    Write( STD_OUTPUT_HANDLE, text, LengthOf( text ) );
}

void Console::Error( const LUnicodeString &text )
{
    Write( STD_ERROR_HANDLE, text.Data(), text.Length() );
}

void Console::Error( const wchar_t *text )
{
    Write( STD_ERROR_HANDLE, text, LengthOf( text ) );
}

LUnicodeString Console::Decimal( unsigned long long value )
{
    // The largest 64-bit value has 20 digits, so they fit with the terminator. They are filled in
    // from the end, lowest digit first.
    wchar_t digits[ 24 ];
    unsigned int at = sizeof( digits ) / sizeof( digits[ 0 ] );
    digits[ --at ] = 0;
    do
    {
        digits[ --at ] = static_cast< wchar_t >( L'0' + value % 10 );
        value /= 10;
    } while ( value );
    return LUnicodeString( digits + at );
}

LUnicodeString Console::Hexadecimal( unsigned long long value, unsigned int digits )
{
    LUnicodeString text( L"0x" );
    // Exactly the asked number of digits comes out, highest first: 1063 with 8 digits gives
    // 0x00000427. Higher digits are cut off, and digits must not exceed 16, since a shift by 64
    // bits is undefined.
    for ( unsigned int i = digits; i-- > 0; )
        text += L"0123456789ABCDEF"[ ( value >> ( 4 * i ) ) & 0xF ];
    return text;
}

} // namespace Setup
