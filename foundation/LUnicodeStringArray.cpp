#include "foundation/LUnicodeStringArray.h"

LBuffer LUnicodeStringArray::ToMultiString() const
{
    LBuffer result;
    if ( Length() == 0 )
        return result;
    for ( unsigned int i = 0; i < Length(); ++i )
        result.Append( ( *this )[ i ].GetBuffer() );
    const wchar_t terminator = 0;
    result.Append( &terminator, sizeof( terminator ) );
    return result;
}

void LUnicodeStringArray::AssignMultiString( const wchar_t *multiString )
{
    RemoveAll();
    if ( !multiString )
        return;
    // A multi-string that begins with its final zero may be that one zero
    // alone: nothing after it may be read.
    if ( !*multiString )
    {
        Append( LUnicodeString() );
        return;
    }
    const wchar_t *p = multiString;
    do
    {
        const wchar_t *start = p;
        while ( *p )
            ++p;
        Append( LUnicodeString( start, static_cast< unsigned int >( p - start ) ) );
        ++p;
    } while ( *p );
}
