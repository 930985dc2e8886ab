/*
 * Creates or opens a Windows event, stores its handle in the WaitableObject base and signals it on
 * request. The constructor leaves everything to Initialize, which builds the final name with
 * MakeObjectName, calls the system and installs the handle last. A failed system call goes through
 * Raise, which throws instead of returning.
 */
#include "system/Event.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "system/Manager.h"

namespace LCommon {
namespace System {

void Event::Raise( unsigned long code, const char *function, unsigned int line, const char *call )
{
    LRaise::ThrowCode< Exception >( code, function, line, call );
}

Event::Event( unsigned int manualReset, unsigned int initialState, LUnicodeString name, NsType nsType,
              unsigned int inheritHandle, LPtrRef< SecurityDescriptor > descriptor )
{
    Initialize( manualReset, initialState, name, nsType, inheritHandle, descriptor );
}

void Event::Initialize( unsigned int manualReset, unsigned int initialState, LUnicodeString name, NsType nsType,
                        unsigned int inheritHandle, LPtrRef< SecurityDescriptor > descriptor )
{
    // Kept in a local because the create call receives a pointer into its text.
    const LUnicodeString fullName = MakeObjectName( name, nsType );
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof( attributes );
    attributes.lpSecurityDescriptor = descriptor.Valid() ? descriptor->Get() : 0;
    attributes.bInheritHandle = inheritHandle ? TRUE : FALSE;
    // An empty name, in either of its forms, makes an unnamed event.
    HANDLE handle = L_CHECK_HANDLE( Raise, CreateEventU( &attributes, manualReset ? TRUE : FALSE,
                                                         initialState ? TRUE : FALSE,
                                                         fullName.Length() ? fullName.Data() : 0 ) );
    SetHandle( Handle::Create( handle ) );
}

void Event::Set()
{
    L_CHECK_BOOL( Raise, ::SetEvent( GetHandle()->Get() ) );
}

LUnicodeString Event::MakeObjectName( LUnicodeString name, NsType nsType )
{
    // The empty test matters: a prefix would give an unnamed event the name "Local\". From NT 5.0
    // on, "Ready" with Global becomes "Global\Ready".
    if ( name.Length() == 0 || !Manager::Instance().IsNt5OrLater() )
        return name;
    switch ( nsType )
    {
    case NsType::Local:
        return LUnicodeString( L"Local\\" ) + name;
    case NsType::Global:
        return LUnicodeString( L"Global\\" ) + name;
    default:
        return name;
    }
}

// If the name already exists, the two fixed arguments have no effect, and the event may be
// unsignalled at the start.
SynchronizationEvent::SynchronizationEvent( LUnicodeString name, NsType nsType, unsigned int inheritHandle,
                                            LPtrRef< SecurityDescriptor > descriptor )
    : Event( /*manualReset=*/0, /*initialState=*/1, name, nsType, inheritHandle, descriptor )
{
}

} // namespace System
} // namespace LCommon
