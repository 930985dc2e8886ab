// A connection to a service control manager.
//
// Opening throws Manager::AccessDeniedException (error 5) or Manager::Exception
// with the error of OpenSCManagerW; a failed construction leaves nothing open.
// The handle is closed when the last reference to it goes; services opened
// through the manager keep it alive.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/WindowsErrorException.h"
#include "system/ServiceControlHandle.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

class Manager : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );
    L_DECLARE_WINDOWS_EXCEPTION( AccessDeniedException, Exception );

    // Passed to the service control manager unchanged.
    enum class AccessType : unsigned int
    {
        Connect = SC_MANAGER_CONNECT,
        CreateService = SC_MANAGER_CREATE_SERVICE
    };

    // Empty machine and database names (null pointers) mean the local
    // machine and its active database.
    Manager( LUnicodeString machine, LUnicodeString database, AccessType access );

    // The local machine's active database.
    static LPtrRef< Manager > OpenLocal( AccessType access );

    LPtrRef< Handle > GetHandle() const { return m_handle; }

    // How a text argument reaches the service control manager: an empty
    // string, in either of its forms, as a null pointer.
    static const wchar_t *Text( const LUnicodeString &text ) { return text.Length() ? text.Data() : 0; }

private:
    LPtrRef< Handle > m_handle;
};

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
