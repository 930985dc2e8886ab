/*
 * Closes the owned kernel handle on destruction, carrying the thread's last error across the
 * CloseHandle call.
 */
#include "system/Handle.h"

namespace LCommon {
namespace System {

Handle::~Handle() noexcept( false )
{
    if ( m_handle && m_handle != INVALID_HANDLE_VALUE )
    {
        const DWORD error = ::GetLastError();
        ::CloseHandle( m_handle );
        ::SetLastError( error );
    }
}

} // namespace System
} // namespace LCommon
