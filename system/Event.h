// Windows event objects, named or unnamed.
//
// Creating an event of a name that already exists opens that event: it keeps
// its own reset mode and state, and that is no error. Failures throw
// Event::Exception with the error of the failing call; a failed Initialize
// keeps the handle the object had.
#pragma once

#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/WindowsErrorException.h"
#include "system/SecurityDescriptor.h"
#include "system/WaitableObject.h"

namespace LCommon {
namespace System {

class Event : public WaitableObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );

    // How a name is placed in the kernel's name spaces.
    enum class NsType : unsigned int
    {
        // the name unchanged
        Plain = 0,
        // "Local\" in front: the name space of the caller's log-on session
        Local = 1,
        // "Global\" in front: one object for the whole machine
        Global = 2
    };

    // The family has no leaves: every code is Exception.
    [[noreturn]] static void Raise( unsigned long code, const char *function, unsigned int line, const char *call );

    // Initialize with the same arguments.
    Event( unsigned int manualReset, unsigned int initialState, LUnicodeString name, NsType nsType,
           unsigned int inheritHandle, LPtrRef< SecurityDescriptor > descriptor );

    // Creates (or opens) the event named MakeObjectName( name, nsType ) and
    // makes it this object's handle, releasing the previous one. An empty
    // name makes an unnamed event; a null descriptor gives default security.
    void Initialize( unsigned int manualReset, unsigned int initialState, LUnicodeString name, NsType nsType,
                     unsigned int inheritHandle, LPtrRef< SecurityDescriptor > descriptor );

    // SetEvent.
    void Set();

    // An empty name stays empty. Before NT 5.0 (no name spaces) the name is
    // used alone; from NT 5.0 on, Local and Global put their prefix in front
    // and any other value leaves the name alone.
    static LUnicodeString MakeObjectName( LUnicodeString name, NsType nsType );
};

// An event with automatic reset that starts signalled: a wait that returns
// because of it takes the signal, so it serves as a lock that is free while
// signalled.
class SynchronizationEvent : public Event
{
public:
    SynchronizationEvent( LUnicodeString name, NsType nsType, unsigned int inheritHandle,
                          LPtrRef< SecurityDescriptor > descriptor );
};

} // namespace System
} // namespace LCommon
