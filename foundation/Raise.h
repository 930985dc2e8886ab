// Raise sites. Every failure of the program is thrown by value from one line
// that records the function text, the line and, at a checked call, the text
// of the call:
//
//   L_CHECK_BOOL( RaiseOpen, DeleteFileU( path.Data() ) );
//   L_CHECK_STATUS( RegistryKeyErrors::RaiseOpen, RegOpenKeyExU( Get(), name.Data(), 0, access, &key ) );
//   HANDLE handle = L_CHECK_VALID_HANDLE( RaiseOpen, CreateFileU( path.Data(), ... ) );
//   SC_HANDLE handle = L_CHECK_HANDLE( ServiceErrors::RaiseOpen, OpenServiceU( ... ) );
//   L_THROW( BaseObject::UsageConflictException );
//   L_ASSERT( m_uReferenceCount > 0 );
//
// A "thrower" is anything callable as thrower( code, function, line, call )
// that never returns, usually an operation's LRaise::Table over the table of
// its exception family, which maps Win32 codes to its leaf classes; call is
// null where no call is named.
//
// Each check macro takes the return type of one convention only, and a call
// of another type does not compile: a BOOL with the last error, an LSTATUS
// (the registry's functions return their error and leave the last error
// alone), a handle that is null on failure, and a HANDLE that is
// INVALID_HANDLE_VALUE on failure. The types cannot tell everything apart: a
// HANDLE call that fails with null passes the INVALID_HANDLE_VALUE check (and
// the other way round), and an int return passes for a BOOL.
#pragma once

#include "foundation/Platform.h"
#include "foundation/LBaseException.h"

#include <type_traits>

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

// A thrower of one class for every code.
template < class E >
[[noreturn]] L_NOINLINE void ThrowCode( unsigned long code, const char *function, unsigned int line, const char *call )
{
    E exception( static_cast< unsigned int >( code ), function, line );
    exception.SetCall( call );
    throw exception;
}

// One row of a family's table of Win32 codes: the code, the bit that names
// its leaf in the sets of the operations, and the thrower of the leaf.
struct Leaf
{
    unsigned long code;
    unsigned int bit;
    void ( *raise )( unsigned long code, const char *function, unsigned int line, const char *call );
};

// Whether Set selects at most one of Family's rows for each code.
template < class Family, unsigned int Set >
constexpr bool SelectsOneRowPerCode()
{
    constexpr unsigned int rows = sizeof( Family::Leaves ) / sizeof( Family::Leaves[ 0 ] );
    for ( unsigned int i = 0; i < rows; ++i )
        for ( unsigned int j = i + 1; j < rows; ++j )
            if ( Family::Leaves[ i ].code == Family::Leaves[ j ].code && ( Family::Leaves[ i ].bit & Set ) &&
                 ( Family::Leaves[ j ].bit & Set ) )
                return false;
    return true;
}

// The thrower of one operation of an exception family. Family holds the rows
// of the family's table (Family::Leaves, constexpr) and names its root class
// (Family::Exception); Set holds the bits of the leaves the operation tells
// apart. The row with the failure's code and a bit in Set raises its leaf;
// any other code is raised as the root. A set that selects two rows of one
// code does not compile.
template < class Family, unsigned int Set >
struct Table
{
    static_assert( SelectsOneRowPerCode< Family, Set >(),
                   "an operation's set selects two rows of one code in its family's table" );

    [[noreturn]] L_NOINLINE void operator()( unsigned long code, const char *function, unsigned int line,
                                             const char *call ) const
    {
        for ( const Leaf &leaf : Family::Leaves )
            if ( leaf.code == code && ( leaf.bit & Set ) )
                leaf.raise( code, function, line, call );
        ThrowCode< typename Family::Exception >( code, function, line, call );
    }
};

// The return conventions of the check macros.
template < class R >
struct IsBool : std::is_same< R, BOOL >
{
};
template < class R >
struct IsStatus : std::is_same< R, LSTATUS >
{
};
template < class R >
struct IsNullHandle : std::is_pointer< R >
{
};
template < class R >
struct IsInvalidHandle : std::is_same< R, HANDLE >
{
};

template < class H, class Thrower >
inline H NotNull( H handle, Thrower thrower, const char *function, unsigned int line, const char *call )
{
    static_assert( IsNullHandle< H >::value, "L_CHECK_HANDLE takes a call that returns a handle, null on failure" );
    if ( !handle )
        thrower( ::GetLastError(), function, line, call );
    return handle;
}

template < class H, class Thrower >
inline H Valid( H handle, Thrower thrower, const char *function, unsigned int line, const char *call )
{
    static_assert( IsInvalidHandle< H >::value,
                   "L_CHECK_VALID_HANDLE takes a call that returns a HANDLE, INVALID_HANDLE_VALUE on failure" );
    if ( handle == INVALID_HANDLE_VALUE )
        thrower( ::GetLastError(), function, line, call );
    return handle;
}

} // namespace LRaise

// Throws E( function, line ).
#define L_THROW( E ) ::LRaise::Throw< E >( L_SITE )
// Throws E( code, function, line ).
#define L_THROW_CODE( E, code ) ::LRaise::ThrowCode< E >( ( code ), L_SITE, /*call=*/0 )
// Throws E( code, function, line ) after a break into an attached debugger.
#define L_THROW_CODE_BREAK( E, code )                                                               \
    ( ::LBreakIfDebuggerAttached(), ::LRaise::ThrowCode< E >( ( code ), L_SITE, /*call=*/0 ) )

// Hands a code to a thrower, without a call.
#define L_RAISE( thrower, code ) thrower( ( code ), L_SITE, /*call=*/0 )
// Hands the last error, read at once, to a thrower, without a call.
#define L_RAISE_LAST_ERROR( thrower ) thrower( ::GetLastError(), L_SITE, /*call=*/0 )

// A call that returns a BOOL and sets the last error.
#define L_CHECK_BOOL( thrower, call )                                                               \
    do                                                                                              \
    {                                                                                               \
        static_assert( ::LRaise::IsBool< decltype( call ) >::value,                                 \
                       "L_CHECK_BOOL takes a call that returns a BOOL" );                           \
        if ( !( call ) )                                                                            \
            thrower( ::GetLastError(), L_SITE, #call );                                             \
    } while ( 0 )

// A call that returns its error code (the registry functions): 0 is success.
#define L_CHECK_STATUS( thrower, call )                                                             \
    do                                                                                              \
    {                                                                                               \
        static_assert( ::LRaise::IsStatus< decltype( call ) >::value,                               \
                       "L_CHECK_STATUS takes a call that returns an LSTATUS" );                     \
        const LSTATUS l_status_ = ( call );                                                         \
        if ( l_status_ != ERROR_SUCCESS )                                                           \
            thrower( static_cast< unsigned long >( l_status_ ), L_SITE, #call );                    \
    } while ( 0 )

// A call that returns a handle, null on failure; yields the handle.
#define L_CHECK_HANDLE( thrower, call ) ::LRaise::NotNull( ( call ), thrower, L_SITE, #call )
// A call that returns a HANDLE, INVALID_HANDLE_VALUE on failure; yields the handle.
#define L_CHECK_VALID_HANDLE( thrower, call ) ::LRaise::Valid( ( call ), thrower, L_SITE, #call )

// Assertions are part of the program's behaviour and are never compiled out.
// The condition's source text is the message, so it is written exactly as the
// message must read.
#define L_ASSERT( condition ) ( ( condition ) ? (void)0 : ::LAssertionFailed( L_SITE, #condition ) )
// An assertion whose message text differs from the code that tests it.
#define L_ASSERT_TEXT( condition, text ) ( ( condition ) ? (void)0 : ::LAssertionFailed( L_SITE, text ) )
// Code that no valid input reaches.
#define L_UNREACHABLE() ::LAssertionFailed( L_SITE, "Unreachable point" )
