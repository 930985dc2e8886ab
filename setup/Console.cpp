#include "setup/Console.h"

#include "foundation/Platform.h"

namespace Setup {

namespace {

void Write( DWORD which, const LUnicodeString &text )
{
    const HANDLE handle = ::GetStdHandle( which );
    if ( handle == INVALID_HANDLE_VALUE || handle == 0 || text.Length() == 0 )
        return;
    DWORD mode = 0;
    DWORD written = 0;
    if ( ::GetConsoleMode( handle, &mode ) )
    {
        ::WriteConsoleW( handle, text.Data(), text.Length(), &written, 0 );
        return;
    }
    const int size = ::WideCharToMultiByte( CP_UTF8, 0, text.Data(), static_cast< int >( text.Length() ), 0, 0, 0, 0 );
    if ( size <= 0 )
        return;
    LBuffer bytes;
    bytes.SetSize( static_cast< unsigned int >( size ) );
    unsigned char *data = bytes.Lock();
    ::WideCharToMultiByte( CP_UTF8, 0, text.Data(), static_cast< int >( text.Length() ),
                           reinterpret_cast< char * >( data ), size, 0, 0 );
    ::WriteFile( handle, data, static_cast< DWORD >( size ), &written, 0 );
    bytes.Unlock();
}

} // namespace

void Console::Out( const LUnicodeString &text )
{
    Write( STD_OUTPUT_HANDLE, text );
}

void Console::Error( const LUnicodeString &text )
{
    Write( STD_ERROR_HANDLE, text );
}

LUnicodeString Console::Decimal( unsigned long long value )
{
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
    for ( unsigned int i = digits; i-- > 0; )
        text += L"0123456789ABCDEF"[ ( value >> ( 4 * i ) ) & 0xF ];
    return text;
}

} // namespace Setup
