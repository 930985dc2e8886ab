/*
 * Fills a Windows security descriptor held in the object itself. The constructor initialises the
 * record, which has to happen before its access list can be set.
 */
#include "system/SecurityDescriptor.h"

#include "foundation/Raise.h"

namespace LCommon {
namespace System {

void SecurityDescriptor::Raise( unsigned long code, const char *function, unsigned int line, const char *call )
{
    LRaise::ThrowCode< Exception >( code, function, line, call );
}

SecurityDescriptor::SecurityDescriptor()
{
    L_CHECK_BOOL( Raise, ::InitializeSecurityDescriptor( &m_descriptor, SECURITY_DESCRIPTOR_REVISION ) );
}

void SecurityDescriptor::SetNullDacl()
{
    // TRUE makes the null list count as given; with FALSE Windows ignores the pointer and new
    // objects get default security.
    L_CHECK_BOOL( Raise, ::SetSecurityDescriptorDacl( &m_descriptor, /*daclPresent=*/TRUE, /*dacl=*/0,
                                                      /*daclDefaulted=*/FALSE ) );
}

} // namespace System
} // namespace LCommon
