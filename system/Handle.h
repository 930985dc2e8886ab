// Owner of one kernel handle (a file, device, mapping, event or process).
// The last release closes it, unless it is null or the invalid-handle value;
// closing never throws and keeps the caller's last error.
#pragma once

#include "foundation/LOwner.h"
#include "foundation/LPtrRef.h"

namespace LCommon {
namespace System {

struct KernelHandleKind : LNullOrInvalidIsNone { static void Close( HANDLE handle ) { ::CloseHandle( handle ); } };

class Handle : public LRefOwner< KernelHandleKind >
{
public:
    explicit Handle( LOwner< KernelHandleKind > &&owner ) : LRefOwner( std::move( owner ) ) {}

    // Owns the handle from the call on: a failed allocation closes it.
    static LPtrRef< Handle > Create( HANDLE handle ) { return LShare< Handle >( handle ); }
};

} // namespace System
} // namespace LCommon
