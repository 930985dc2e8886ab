// Raise sites. Every failure of the program is thrown by value from one line
// that names the function text and the line:
//
//   L_CHECK_BOOL( File::Exception::Raise, ::SetFileAttributesU( path, a ) );
//   L_CHECK_STATUS( RaiseForOpen, ::RegOpenKeyExU( ... ) );
//   HANDLE h = L_CHECK_VALID_HANDLE( File::Raise, ::CreateFileU( ... ) );
//   L_THROW( BaseObject::UsageConflictException );
//   L_ASSERT( m_uReferenceCount > 0 );
//
// A "thrower" is anything callable as thrower( code, function, line ) that
// never returns, usually the static Raise of an exception family, which holds
// the family's table of Win32 codes and leaf classes.
#pragma once

#include "foundation/Platform.h"
#include "foundation/LBaseException.h"

#define L_SITE L_FUNCTION, __LINE__

// Assertion handler: throws LMessageException "Assertion failed, " followed
// by the condition text cut at 236 characters. Never returns.
[[noreturn]] void LAssertionFailed( const char *function, unsigned int line, const char *condition );

// True when a debugger is attached, as far as IsDebuggerPresent (looked up at
// library start-up) can tell; false when it could not be found.
bool LIsDebuggerAttached();
// Breaks into an attached debugger; does nothing without one.
void LBreakIfDebuggerAttached();
// Library start-up: looks up IsDebuggerPresent in kernel32.dll.
void LLookUpDebuggerPresent();

namespace LRaise {

template < class E >
[[noreturn]] L_NOINLINE void Throw( const char *function, unsigned int line )
{
    throw E( function, line );
}

template < class E >
[[noreturn]] L_NOINLINE void ThrowCode( unsigned long code, const char *function, unsigned int line )
{
    throw E( static_cast< unsigned int >( code ), function, line );
}

template < class H, class Thrower >
inline H NotNull( H handle, Thrower thrower, const char *function, unsigned int line )
{
    if ( !handle )
        thrower( ::GetLastError(), function, line );
    return handle;
}

template < class Thrower >
inline HANDLE Valid( HANDLE handle, Thrower thrower, const char *function, unsigned int line )
{
    if ( handle == INVALID_HANDLE_VALUE )
        thrower( ::GetLastError(), function, line );
    return handle;
}

} // namespace LRaise

// Throws E( function, line ).
#define L_THROW( E ) ::LRaise::Throw< E >( L_SITE )
// Throws E( code, function, line ).
#define L_THROW_CODE( E, code ) ::LRaise::ThrowCode< E >( ( code ), L_SITE )
// Throws E( code, function, line ) after a break into an attached debugger.
#define L_THROW_CODE_BREAK( E, code ) ( ::LBreakIfDebuggerAttached(), ::LRaise::ThrowCode< E >( ( code ), L_SITE ) )

// Hands a code to a thrower.
#define L_RAISE( thrower, code ) thrower( ( code ), L_SITE )
// Hands the last error, read at once, to a thrower.
#define L_RAISE_LAST_ERROR( thrower ) thrower( ::GetLastError(), L_SITE )

// A call that returns a BOOL and sets the last error.
#define L_CHECK_BOOL( thrower, call )                                                               \
    do                                                                                              \
    {                                                                                               \
        if ( !( call ) )                                                                            \
            L_RAISE_LAST_ERROR( thrower );                                                          \
    } while ( 0 )

// A call that returns its error code (the registry functions): 0 is success.
#define L_CHECK_STATUS( thrower, call )                                                             \
    do                                                                                              \
    {                                                                                               \
        const unsigned long l_status_ = static_cast< unsigned long >( call );                       \
        if ( l_status_ != ERROR_SUCCESS )                                                           \
            L_RAISE( thrower, l_status_ );                                                          \
    } while ( 0 )

// A call that returns a handle, null on failure; yields the handle.
#define L_CHECK_HANDLE( thrower, call ) ::LRaise::NotNull( ( call ), thrower, L_SITE )
// A call that returns a handle, INVALID_HANDLE_VALUE on failure; yields the handle.
#define L_CHECK_VALID_HANDLE( thrower, call ) ::LRaise::Valid( ( call ), thrower, L_SITE )

// Assertions are part of the program's behaviour and are never compiled out.
// The condition's source text is the message, so it is written exactly as the
// message must read.
#define L_ASSERT( condition ) ( ( condition ) ? (void)0 : ::LAssertionFailed( L_SITE, #condition ) )
// An assertion whose message text differs from the code that tests it.
#define L_ASSERT_TEXT( condition, text ) ( ( condition ) ? (void)0 : ::LAssertionFailed( L_SITE, text ) )
// Code that no valid input reaches.
#define L_UNREACHABLE() ::LAssertionFailed( L_SITE, "Unreachable point" )
