// Owner of one kernel handle (a file, device, mapping, event or process).
// The last release closes it, unless it is null or the invalid-handle value.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/Platform.h"

namespace LCommon {
namespace System {

class Handle : public LRefObject
{
public:
    explicit Handle( HANDLE handle ) : m_handle( handle ) {}
    // Closing never throws and keeps the caller's last error.
    ~Handle() noexcept( false ) override;

    static LPtrRef< Handle > Create( HANDLE handle ) { return LPtrRef< Handle >( new Handle( handle ) ); }

    HANDLE Get() const { return m_handle; }

private:
    Handle( const Handle & ) = delete;
    Handle &operator=( const Handle & ) = delete;

    HANDLE m_handle;
};

} // namespace System
} // namespace LCommon
