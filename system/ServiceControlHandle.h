// Owner of one handle of the service control manager (of the manager itself
// or of a service). The last release closes it with CloseServiceHandle,
// unless it is null; closing never throws and keeps the caller's last error.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/Platform.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

class Handle : public LRefObject
{
public:
    explicit Handle( SC_HANDLE handle ) : m_handle( handle ) {}
    ~Handle() noexcept( false ) override;

    static LPtrRef< Handle > Create( SC_HANDLE handle ) { return LPtrRef< Handle >( new Handle( handle ) ); }

    SC_HANDLE Get() const { return m_handle; }

private:
    Handle( const Handle & ) = delete;
    Handle &operator=( const Handle & ) = delete;

    SC_HANDLE m_handle;
};

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
