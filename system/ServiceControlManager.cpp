/*
 * Connects to a service control manager and puts the raw handle under a shared owner, from which
 * services take it for their own calls.
 */
#include "system/ServiceControlManager.h"

#include "foundation/Raise.h"
#include "system/ServiceControlErrors.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

Manager::Manager( LUnicodeString machine, LUnicodeString database, AccessType access )
{
    SC_HANDLE handle = L_CHECK_HANDLE(
        ManagerErrors::Raise, OpenSCManagerU( Text( machine ), Text( database ), static_cast< DWORD >( access ) ) );
    // A failed open has already thrown, so only an open handle gets an owner here.
    m_handle = Handle::Create( handle );
}

LPtrRef< Manager > Manager::OpenLocal( AccessType access )
{
    return LPtrRef< Manager >( new Manager( LUnicodeString(), LUnicodeString(), access ) );
}

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
