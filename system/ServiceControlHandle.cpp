/*
 * Closes a service control handle when its owner is destroyed and puts the thread's last error
 * back afterwards.
 */
#include "system/ServiceControlHandle.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

Handle::~Handle() noexcept( false )
{
    if ( m_handle )
    {
        const DWORD error = ::GetLastError();
        ::CloseServiceHandle( m_handle );
        ::SetLastError( error );
    }
}

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
