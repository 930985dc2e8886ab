/*
 * Turns a failed assertion into a thrown LMessageException and tells whether a debugger is
 * attached. The debugger question goes through one shared function pointer, which
 * LLookUpDebuggerPresent fills; until then, or when the lookup finds nothing, the answer is no.
 */
#include "foundation/Raise.h"

namespace {

const unsigned int ConditionCut = 236;
const char Prefix[] = "Assertion failed, ";

typedef BOOL( WINAPI *IsDebuggerPresentFunction )();
IsDebuggerPresentFunction g_isDebuggerPresent = 0;

} // namespace

void LAssertionFailed( const char *function, unsigned int line, const char *condition )
{
    // sizeof counts the prefix's terminator, so 18 + 236 characters and the final 0 just fill the
    // 255 bytes.
    char message[ sizeof( Prefix ) + ConditionCut ];
    unsigned int length = 0;
    for ( const char *p = Prefix; *p; ++p )
        message[ length++ ] = *p;
    for ( unsigned int i = 0; condition && condition[ i ] && i < ConditionCut; ++i )
        message[ length++ ] = condition[ i ];
    message[ length ] = 0;
    throw LMessageException( message, function, line );
}

void LLookUpDebuggerPresent()
{
    g_isDebuggerPresent = 0;
    HMODULE kernel = ::GetModuleHandleA( "kernel32.dll" );
    if ( kernel )
        g_isDebuggerPresent =
            reinterpret_cast< IsDebuggerPresentFunction >( reinterpret_cast< void * >( ::GetProcAddress( kernel, "IsDebuggerPresent" ) ) );
}

bool LIsDebuggerAttached()
{
    return g_isDebuggerPresent && g_isDebuggerPresent();
}

void LBreakIfDebuggerAttached()
{
    if ( LIsDebuggerAttached() )
        ::DebugBreak();
}
