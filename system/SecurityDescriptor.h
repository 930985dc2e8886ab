// An absolute security descriptor held inside the object, initialised with
// revision 1 at construction. Failures throw SecurityDescriptor::Exception
// with the error of the failing call.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/Platform.h"
#include "foundation/WindowsErrorException.h"

namespace LCommon {
namespace System {

class SecurityDescriptor : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );

    // The family has no leaves: every code is Exception.
    [[noreturn]] static void Raise( unsigned long code, const char *function, unsigned int line, const char *call );

    SecurityDescriptor();

    static LPtrRef< SecurityDescriptor > Create() { return LPtrRef< SecurityDescriptor >( new SecurityDescriptor ); }

    // A present but null access list, not defaulted: an object created with
    // the descriptor can be opened by every account.
    void SetNullDacl();

    // For the security attributes of the objects created with it.
    PSECURITY_DESCRIPTOR Get() { return &m_descriptor; }

private:
    SecurityDescriptor( const SecurityDescriptor & ) = delete;
    SecurityDescriptor &operator=( const SecurityDescriptor & ) = delete;

    SECURITY_DESCRIPTOR m_descriptor;
};

} // namespace System
} // namespace LCommon
