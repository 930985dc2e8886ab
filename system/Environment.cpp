#include "system/Environment.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {

void Environment::Raise( unsigned long code, const char *function, unsigned int line, const char *call )
{
    if ( code == ERROR_ENVVAR_NOT_FOUND )
        LRaise::ThrowCode< VariableNotFoundException >( code, function, line, call );
    LRaise::ThrowCode< Exception >( code, function, line, call );
}

LUnicodeString Environment::GetVariable( LUnicodeString name )
{
    // Room for a short path at the first call; a longer value is asked for
    // again with the size the call answered (its length and terminator).
    unsigned int room = 64;
    for ( ;; )
    {
        LUnicodeString value;
        wchar_t *buffer = value.LockText( room );
        const DWORD length = GetEnvironmentVariableU( name.Data(), buffer, room );
        const DWORD error = ::GetLastError();
        value.UnlockText();
        if ( length == 0 )
            L_RAISE( Raise, error );
        if ( length < room )
            return value;
        room = length > 2 * room ? length : 2 * room;
    }
}

LUnicodeString Environment::ExpandVariables( LUnicodeString text )
{
    LUnicodeString result;
    LUnicodeString name;
    bool inside = false;
    const wchar_t *characters = text.Data();
    const unsigned int length = text.Length();
    for ( unsigned int i = 0; i < length; ++i )
    {
        const wchar_t character = characters[ i ];
        if ( !inside )
        {
            if ( character == L'%' )
                inside = true;
            else
                result += character;
        }
        else if ( character != L'%' )
            name += character;
        else
        {
            if ( name.Length() == 0 )
                result += L'%';
            else
            {
                try
                {
                    result += GetVariable( name );
                }
                catch ( const VariableNotFoundException & )
                {
                    // A reference to a missing variable expands to nothing.
                }
            }
            name = LUnicodeString();
            inside = false;
        }
    }
    // A reference still open at the end is dropped with its name.
    return result;
}

} // namespace System
} // namespace LCommon
