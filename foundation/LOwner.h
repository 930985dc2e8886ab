// Owners of raw Windows handles, one template for every kind.
//
// A kind names what it owns: the raw type, the values that own nothing (the
// failure answer of the functions that hand the handle out) and the close
// function:
//
//   struct SearchKind : LInvalidIsNone { static void Close( HANDLE h ) { ::FindClose( h ); } };
//
// An owner closes its value when it goes, unless the value owns nothing.
// Closing never throws and keeps the caller's last error, so that the code of
// a failure read after the clean-up is still the failure's.
//
// A value is owned from the moment the call that hands it out returns: a
// scope owner takes it first, and a shared owner is made from the scope
// owner once its block is allocated (LShare), so that running out of memory
// while wrapping it closes the value instead of losing it.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/Platform.h"

#include <utility>

// Kinds handed out by functions that answer null on failure (OpenSCManagerW,
// OpenServiceW, CreateEventW, MapViewOfFile, the registry's keys).
template < class T >
struct LNullIsNone
{
    typedef T Type;
    static bool IsNone( T value ) { return !value; }
    static T None() { return 0; }
};

// Kinds handed out by functions that answer INVALID_HANDLE_VALUE on failure
// (CreateFileW, FindFirstFileW, SetupDiGetClassDevsW).
struct LInvalidIsNone
{
    typedef HANDLE Type;
    static bool IsNone( HANDLE value ) { return value == INVALID_HANDLE_VALUE; }
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
};

// Kernel handles that may come from either kind of function.
struct LNullOrInvalidIsNone
{
    typedef HANDLE Type;
    static bool IsNone( HANDLE value ) { return !value || value == INVALID_HANDLE_VALUE; }
    static HANDLE None() { return 0; }
};

// The owner of one value of a kind, for a scope or as a member.
template < class Kind >
class LOwner
{
public:
    typedef typename Kind::Type Type;

    explicit LOwner( Type value ) : m_value( value ) {}
    // Takes the other owner's value over; the other then owns nothing.
    LOwner( LOwner &&other ) noexcept : m_value( other.Release() ) {}
    ~LOwner()
    {
        if ( Kind::IsNone( m_value ) )
            return;
        const DWORD error = ::GetLastError();
        Kind::Close( m_value );
        ::SetLastError( error );
    }

    Type Get() const { return m_value; }
    // False for a value that owns nothing (the failure answer of its function).
    bool IsValid() const { return !Kind::IsNone( m_value ); }
    // Hands the value to the caller, who closes it; the owner then owns nothing.
    Type Release()
    {
        const Type value = m_value;
        m_value = Kind::None();
        return value;
    }

private:
    LOwner( const LOwner & ) = delete;
    LOwner &operator=( const LOwner & ) = delete;
    LOwner &operator=( LOwner && ) = delete;

    Type m_value;
};

// The owner of one value of a kind, shared by reference count: the last
// release closes it.
template < class Kind >
class LRefOwner : public LRefObject
{
public:
    typedef typename Kind::Type Type;

    typedef Kind KindType;

    // Takes the scope owner's value over; it then owns nothing.
    explicit LRefOwner( LOwner< Kind > &&owner ) : m_owner( std::move( owner ) ) {}

    Type Get() const { return m_owner.Get(); }

private:
    LRefOwner( const LRefOwner & ) = delete;
    LRefOwner &operator=( const LRefOwner & ) = delete;

    LOwner< Kind > m_owner;
};

// A shared owner (LRefOwner< Kind > or a class derived from it with the same
// constructor) of a value that the caller owned until now: the scope owner
// takes the value before the shared owner's block is allocated, so a failed
// allocation (LBadAllocation) closes it. Pass the value straight from the
// call that returned it.
template < class Owner >
LPtrRef< Owner > LShare( typename Owner::Type value )
{
    LOwner< typename Owner::KindType > owner( value );
    return LPtrRef< Owner >( new Owner( std::move( owner ) ) );
}
