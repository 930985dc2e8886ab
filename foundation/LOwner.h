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
#pragma once

#include "foundation/LObject.h"
#include "foundation/Platform.h"

// Kinds handed out by functions that answer null on failure (OpenSCManagerW,
// OpenServiceW, CreateEventW, MapViewOfFile, the registry's keys).
template < class T >
struct LNullIsNone
{
    typedef T Type;
    static bool IsNone( T value ) { return !value; }
};

// Kinds handed out by functions that answer INVALID_HANDLE_VALUE on failure
// (CreateFileW, FindFirstFileW, SetupDiGetClassDevsW).
struct LInvalidIsNone
{
    typedef HANDLE Type;
    static bool IsNone( HANDLE value ) { return value == INVALID_HANDLE_VALUE; }
};

// Kernel handles that may come from either kind of function.
struct LNullOrInvalidIsNone
{
    typedef HANDLE Type;
    static bool IsNone( HANDLE value ) { return !value || value == INVALID_HANDLE_VALUE; }
};

// The owner of one value of a kind, for a scope or as a member.
template < class Kind >
class LOwner
{
public:
    typedef typename Kind::Type Type;

    explicit LOwner( Type value ) : m_value( value ) {}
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

private:
    LOwner( const LOwner & ) = delete;
    LOwner &operator=( const LOwner & ) = delete;

    Type m_value;
};

// The owner of one value of a kind, shared by reference count: the last
// release closes it.
template < class Kind >
class LRefOwner : public LRefObject
{
public:
    typedef typename Kind::Type Type;

    explicit LRefOwner( Type value ) : m_owner( value ) {}

    Type Get() const { return m_owner.Get(); }

private:
    LRefOwner( const LRefOwner & ) = delete;
    LRefOwner &operator=( const LRefOwner & ) = delete;

    LOwner< Kind > m_owner;
};
