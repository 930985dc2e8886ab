// Owner of one handle of the service control manager, for tests that set up
// services with raw Win32 calls.
#pragma once

#include "foundation/Platform.h"

namespace VxTest {

class ServiceHandle
{
public:
    explicit ServiceHandle( SC_HANDLE handle ) : m_handle( handle ) {}
    ~ServiceHandle()
    {
        if ( m_handle )
            ::CloseServiceHandle( m_handle );
    }
    SC_HANDLE Get() const { return m_handle; }

private:
    ServiceHandle( const ServiceHandle & ) = delete;
    ServiceHandle &operator=( const ServiceHandle & ) = delete;
    SC_HANDLE m_handle;
};

// StartServiceW, asked again when Wine failed to make the service's process
// (1359, an internal error: under load the process is now and then not
// made at all, and nothing of the service ran). FALSE with the last error
// of the last attempt otherwise.
inline BOOL StartServiceRetried( SC_HANDLE service )
{
    const unsigned int attempts = 3;
    for ( unsigned int attempt = 1;; ++attempt )
    {
        if ( ::StartServiceW( service, 0, 0 ) )
            return TRUE;
        if ( ::GetLastError() != ERROR_INTERNAL_ERROR || attempt == attempts )
            return FALSE;
        ::Sleep( 100 );
    }
}

} // namespace VxTest
