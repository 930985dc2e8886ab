// Writing events to the Windows event log under a registered source. The
// handle comes from RegisterEventSourceW on the local machine and is given
// back by the last release; once registered it stays usable for the life of
// the object, also when the source's registration below the event-log key is
// deleted meanwhile (the event then shows its insertion strings only).
//
// Failures throw Log::Reporter::Exception with the error of the failing call;
// a failed Report leaves the object usable.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LOwner.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/Platform.h"
#include "foundation/WindowsErrorException.h"

namespace LCommon {
namespace System {
namespace Log {

class Reporter : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );

    // The family has no leaves: every code is Exception.
    [[noreturn]] static void Raise( unsigned long code, const char *function, unsigned int line, const char *call );

    // The last release deregisters the source.
    static LPtrRef< Reporter > Register( LUnicodeString source );

    enum
    {
        MaximumStrings = 16
    };

    // One event of type (EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE,
    // ...) and the full message identifier eventId, with the count strings
    // (at most MaximumStrings) as its insertion strings in order; no
    // category, user or binary data. Asserts "count <= MaximumStrings".
    void Report( unsigned short type, unsigned long eventId, const LUnicodeString *strings, unsigned int count );

private:
    // RegisterEventSourceW answers null on failure.
    struct SourceKind : LNullIsNone< HANDLE >
    {
        static void Close( HANDLE handle ) { ::DeregisterEventSource( handle ); }
    };

    explicit Reporter( LOwner< SourceKind > &&handle ) : m_handle( std::move( handle ) ) {}
    Reporter( const Reporter & ) = delete;
    Reporter &operator=( const Reporter & ) = delete;

    LOwner< SourceKind > m_handle;
};

} // namespace Log
} // namespace System
} // namespace LCommon
