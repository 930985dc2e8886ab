#include "system/ServiceControlManager.h"

#include "foundation/Raise.h"
#include "system/ServiceControlErrors.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

void ManagerErrors::Raise( unsigned long code, const char *function, unsigned int line, const char *call )
{
    switch ( code )
    {
    case ERROR_ACCESS_DENIED:
        LRaise::ThrowCode< Manager::AccessDeniedException >( code, function, line, call );
    default:
        LRaise::ThrowCode< Manager::Exception >( code, function, line, call );
    }
}

Manager::Manager( LUnicodeString machine, LUnicodeString database, AccessType access )
{
    SC_HANDLE handle = L_CHECK_HANDLE(
        ManagerErrors::Raise, OpenSCManagerU( Text( machine ), Text( database ), static_cast< DWORD >( access ) ) );
    m_handle = Handle::Create( handle );
}

LPtrRef< Manager > Manager::OpenLocal( AccessType access )
{
    return LPtrRef< Manager >( new Manager( LUnicodeString(), LUnicodeString(), access ) );
}

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
