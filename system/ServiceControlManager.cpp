#include "system/ServiceControlManager.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

void Manager::Raise( unsigned long code, const char *function, unsigned int line )
{
    const unsigned int error = static_cast< unsigned int >( code );
    switch ( code )
    {
    case ERROR_ACCESS_DENIED:
        throw AccessDeniedException( error, function, line );
    default:
        throw Exception( error, function, line );
    }
}

Manager::Manager( LUnicodeString machine, LUnicodeString database, AccessType access )
{
    SC_HANDLE handle = L_CHECK_HANDLE(
        Raise, OpenSCManagerU( Text( machine ), Text( database ), static_cast< DWORD >( access ) ) );
    m_handle = Handle::Create( handle );
}

LPtrRef< Manager > Manager::OpenLocal( AccessType access )
{
    return LPtrRef< Manager >( new Manager( LUnicodeString(), LUnicodeString(), access ) );
}

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
