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

} // namespace VxTest
