// Waits for up to 64 waitable objects at once (the Windows limit of one wait).
//
// Wait answers the object that ended the wait, or null when the time-out
// elapsed. A waiter without objects throws NoObjectsException and one with
// more than 64 TooMuchObjectsException, before any handle is used; a wait
// that fails throws Waiter::Exception with the last error of the wait.
// A Waiter must not be changed while a thread waits on it.
#pragma once

#include "foundation/LBaseException.h"
#include "foundation/LClassArray.h"
#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "system/WaitableObject.h"

namespace LCommon {
namespace System {

class Waiter : public LRefObject
{
public:
    // Not a Windows family: the two leaves carry no code. A failed wait
    // carries the last error the wait left (GetWindowsError), 0 otherwise.
    class Exception : public LBaseException
    {
    public:
        explicit Exception( const char *function = 0, unsigned int line = 0, const LBaseException *cause = 0 )
            : LBaseException( function, line, cause ), m_code( 0 )
        {
        }
        Exception( unsigned int code, const char *function, unsigned int line, const LBaseException *cause = 0 )
            : LBaseException( function, line, cause ), m_code( code )
        {
        }

        unsigned int GetWindowsError() const { return m_code; }

    private:
        unsigned int m_code;
    };
    L_DECLARE_EXCEPTION( NoObjectsException, Exception );
    L_DECLARE_EXCEPTION( TooMuchObjectsException, Exception );

    typedef LClassArray< LPtrRef< WaitableObject >, LPtrRef< WaitableObject >, 16 > Objects;

    enum
    {
        MaximumObjects = MAXIMUM_WAIT_OBJECTS
    };

    Waiter() {}
    // Asserts "object.Valid()".
    explicit Waiter( LPtrRef< WaitableObject > object );

    static LPtrRef< Waiter > Create( LPtrRef< WaitableObject > object )
    {
        return LPtrRef< Waiter >( new Waiter( object ) );
    }

    // Asserts "object.Valid()".
    void Add( LPtrRef< WaitableObject > object );
    unsigned int GetCount() const { return m_objects.Length(); }

    // One wait with WaitForMultipleObjectsEx; waitAll non-zero waits for
    // every object. alertable non-zero runs queued asynchronous procedure
    // calls and waits again after each, for what remains of a finite
    // time-out. Answers the signalled (or abandoned) object of the lowest
    // index, or null on time-out.
    LPtrRef< WaitableObject > Wait( unsigned int timeout, unsigned int waitAll, unsigned int alertable );
    // Wait with waitAll 1: true when the objects were signalled, false on time-out.
    unsigned int WaitAll( unsigned int timeout, unsigned int alertable );

private:
    Objects m_objects;
};

} // namespace System
} // namespace LCommon
