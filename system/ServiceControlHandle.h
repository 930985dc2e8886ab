// Owner of one handle of the service control manager (of the manager itself
// or of a service). The last release closes it with CloseServiceHandle,
// unless it is null; closing never throws and keeps the caller's last error.
#pragma once

#include "foundation/LOwner.h"
#include "foundation/LPtrRef.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

struct HandleKind : LNullIsNone< SC_HANDLE > { static void Close( SC_HANDLE h ) { ::CloseServiceHandle( h ); } };

class Handle : public LRefOwner< HandleKind >
{
public:
    explicit Handle( LOwner< HandleKind > &&owner ) : LRefOwner( std::move( owner ) ) {}

    // Owns the handle from the call on: a failed allocation closes it.
    static LPtrRef< Handle > Create( SC_HANDLE handle ) { return LShare< Handle >( handle ); }
};

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
