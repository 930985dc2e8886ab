#include "system/LogReporter.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {
namespace Log {

void Reporter::Raise( unsigned long code, const char *function, unsigned int line )
{
    throw Exception( static_cast< unsigned int >( code ), function, line );
}

LPtrRef< Reporter > Reporter::Register( LUnicodeString source )
{
    HANDLE handle = L_CHECK_HANDLE( Raise, RegisterEventSourceU( /*server=*/0, source.Data() ) );
    return LPtrRef< Reporter >( new Reporter( handle ) );
}

Reporter::~Reporter() noexcept( false )
{
    const DWORD error = ::GetLastError();
    ::DeregisterEventSource( m_handle );
    ::SetLastError( error );
}

void Reporter::Report( unsigned short type, unsigned long eventId, const LUnicodeString &text )
{
    // An empty text still goes as one (empty) string, never as a null one.
    LPCWSTR strings[ 1 ] = { text.Data() ? text.Data() : L"" };
    L_CHECK_BOOL( Raise, ReportEventU( m_handle, type, /*category=*/0, eventId, /*user=*/0, /*stringCount=*/1,
                                       /*dataSize=*/0, strings, /*data=*/0 ) );
}

} // namespace Log
} // namespace System
} // namespace LCommon
