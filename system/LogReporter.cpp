#include "system/LogReporter.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"

namespace LCommon {
namespace System {
namespace Log {

void Reporter::Raise( unsigned long code, const char *function, unsigned int line, const char *call )
{
    LRaise::ThrowCode< Exception >( code, function, line, call );
}

LPtrRef< Reporter > Reporter::Register( LUnicodeString source )
{
    // Owned before the object's block is allocated: running out of memory
    // there deregisters the source.
    LOwner< SourceKind > handle( L_CHECK_HANDLE( Raise, RegisterEventSourceU( /*server=*/0, source.Data() ) ) );
    return LPtrRef< Reporter >( new Reporter( std::move( handle ) ) );
}

void Reporter::Report( unsigned short type, unsigned long eventId, const LUnicodeString *strings,
                       unsigned int count )
{
    L_ASSERT( count <= MaximumStrings );
    // An empty string still goes as a string, never as a null pointer: the
    // message names every insertion.
    LPCWSTR texts[ MaximumStrings ];
    for ( unsigned int i = 0; i < count; ++i )
        texts[ i ] = strings[ i ].Data() ? strings[ i ].Data() : L"";
    L_CHECK_BOOL( Raise, ReportEventU( m_handle.Get(), type, /*category=*/0, eventId, /*user=*/0,
                                       static_cast< WORD >( count ), /*dataSize=*/0, count ? texts : 0,
                                       /*data=*/0 ) );
}

} // namespace Log
} // namespace System
} // namespace LCommon
