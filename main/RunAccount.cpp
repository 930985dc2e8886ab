#include "main/RunAccount.h"

#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "foundation/WindowsErrorException.h"

#include "Messages.h"

#include <new>
#include <string.h>

namespace Main {

using DriverManagement::BaseObject;
using DriverManagement::PurgeResult;

namespace {

// What a child's purge did, as its line says it.
const wchar_t *ResultText( PurgeResult result )
{
    switch ( result )
    {
    case PurgeResult::Uninstalled:
        return L"removed";
    case PurgeResult::UninstalledNeedReboot:
        return L"removed, its file goes at the next restart";
    case PurgeResult::PartlyUninstalled:
        return L"partly removed";
    case PurgeResult::PartlyUninstalledNeedReboot:
        return L"partly removed, its file goes at the next restart";
    case PurgeResult::StillUsed:
        return L"still used";
    case PurgeResult::NotInstalled:
        return L"not installed";
    }
    return L"unknown result";
}

// The results that changed the machine: something removed, or something
// left for the next restart.
bool IsChange( PurgeResult result )
{
    return result != PurgeResult::StillUsed && result != PurgeResult::NotInstalled;
}

// The kinds of exception told apart, as the event names them; the most
// derived classes first. Every other library exception is told by the
// text of its raising function.
const wchar_t *KindOf( const LBaseException &exception )
{
    if ( dynamic_cast< const BaseObject::UsageConflictException * >( &exception ) )
        return L"usage conflict (a driver in use cannot be stopped now)";
    if ( dynamic_cast< const BaseObject::NeedRebootImmediatelyException * >( &exception ) )
        return L"a restart is needed first";
    if ( dynamic_cast< const BaseObject::IncompatibleOsException * >( &exception ) )
        return L"incompatible operating system";
    if ( dynamic_cast< const BaseObject::SafeModeDetectedException * >( &exception ) )
        return L"safe mode";
    if ( dynamic_cast< const LCommon::System::WindowsErrorException * >( &exception ) )
        return L"Windows error";
    if ( dynamic_cast< const LMessageException * >( &exception ) )
        return L"failed check";
    return L"library exception";
}

void AppendNumber( LUnicodeString &text, unsigned int number )
{
    wchar_t digits[ 10 ];
    unsigned int count = 0;
    do
    {
        digits[ count++ ] = static_cast< wchar_t >( L'0' + number % 10 );
        number /= 10;
    } while ( number );
    while ( count )
        text += digits[ --count ];
}

// The function texts and messages of exceptions are ASCII: C++ signatures
// and the condition texts of assertions.
void AppendAscii( LUnicodeString &text, const char *ascii )
{
    for ( ; *ascii; ++ascii )
        text += static_cast< wchar_t >( static_cast< unsigned char >( *ascii ) );
}

void AppendName( LUnicodeString &text, const wchar_t *name, bool self )
{
    text += name;
    if ( self )
        text += L" (this remover)";
}

} // namespace

RunAccount::RunAccount()
    : m_lineCount( 0 ), m_handling( 0 ), m_handlingSelf( false ), m_kind( 0 ),
      m_hasCode( false ), m_code( 0 ), m_function( 0 ), m_line( 0 )
{
    m_message[ 0 ] = 0;
    try
    {
        m_reporter = LCommon::System::Log::Reporter::Register( DriverManagement::Gen4::WinNT::vxclean01::ServiceName );
    }
    catch ( const LBaseException & )
    {
    }
    catch ( const std::bad_alloc & )
    {
    }
}

void RunAccount::Handling( const wchar_t *name, bool self )
{
    m_handling = name;
    m_handlingSelf = self;
}

void RunAccount::Purged( const wchar_t *name, bool self, PurgeResult result )
{
    m_handling = 0;
    if ( m_lineCount < MaximumLines )
        m_lines[ m_lineCount++ ] = Line{ name, self, result };
}

void RunAccount::EndedEarly( const LBaseException &exception )
{
    m_kind = KindOf( exception );
    const LCommon::System::WindowsErrorException *windows =
        dynamic_cast< const LCommon::System::WindowsErrorException * >( &exception );
    m_hasCode = windows != 0;
    m_code = windows ? windows->GetWindowsError() : 0;
    m_function = exception.GetFunction();
    m_line = exception.GetLine();
    const LMessageException *message = dynamic_cast< const LMessageException * >( &exception );
    m_message[ 0 ] = 0;
    if ( message )
    {
        strncpy( m_message, message->GetText(), MaximumMessage );
        m_message[ MaximumMessage ] = 0;
    }
}

void RunAccount::EndedOutOfMemory()
{
    m_kind = L"out of memory";
}

bool RunAccount::Changed() const
{
    for ( unsigned int i = 0; i < m_lineCount; ++i )
        if ( IsChange( m_lines[ i ].result ) )
            return true;
    return false;
}

unsigned short RunAccount::EventType() const
{
    if ( m_kind )
        return EVENTLOG_WARNING_TYPE;
    return Changed() ? EVENTLOG_INFORMATION_TYPE : 0;
}

unsigned long RunAccount::EventId() const
{
    return m_kind ? VXCLEAN01_EVENT_ENDED_EARLY : VXCLEAN01_EVENT_RUN;
}

unsigned int RunAccount::LineStrings( LUnicodeString *strings, bool self ) const
{
    unsigned int count = 0;
    for ( unsigned int i = 0; i < m_lineCount; ++i )
    {
        const Line &line = m_lines[ i ];
        if ( line.self != self || ( line.self && !IsChange( line.result ) ) )
            continue;
        LUnicodeString &text = strings[ count++ ];
        text = L"\r\n";
        AppendName( text, line.name, line.self );
        text += L": ";
        text += ResultText( line.result );
    }
    return count;
}

unsigned int RunAccount::EventStrings( LUnicodeString ( &strings )[ MaximumStrings ] ) const
{
    for ( LUnicodeString &string : strings )
        string = LUnicodeString();
    switch ( EventType() )
    {
    case EVENTLOG_INFORMATION_TYPE:
        // The heading, the drivers' lines, the remover's line.
        strings[ 0 ] = L"This run of the remover removed what no application needs any more:";
        LineStrings( strings + 1, /*self=*/false );
        LineStrings( strings + 6, /*self=*/true );
        return RunStrings;
    case EVENTLOG_WARNING_TYPE:
    {
        LUnicodeString &handling = strings[ 0 ];
        handling = L"This run of the remover ended early, while handling ";
        if ( m_handling )
            AppendName( handling, m_handling, m_handlingSelf );
        else
            handling += m_lineCount ? L"the end of the run"
                                    : L"the start of the run (the management lock and its objects)";
        handling += L".";

        LUnicodeString &cause = strings[ 1 ];
        cause = L"\r\nThe cause: ";
        cause += m_kind;
        if ( m_hasCode )
        {
            cause += L" ";
            AppendNumber( cause, m_code );
        }
        if ( m_message[ 0 ] )
        {
            cause += L", \"";
            AppendAscii( cause, m_message );
            cause += L"\"";
        }
        cause += L".";

        if ( m_function )
        {
            strings[ 2 ] = L"\r\nRaised in ";
            AppendAscii( strings[ 2 ], m_function );
            strings[ 2 ] += L" at line ";
            AppendNumber( strings[ 2 ], m_line );
            strings[ 2 ] += L".";
        }
        // What was done: the drivers handled, up to five lines.
        strings[ 3 ] = LineStrings( strings + 4, /*self=*/false ) ? L"\r\nAlready done in this run:"
                                                                  : L"\r\nNothing had been done in this run.";
        strings[ 9 ] = L"\r\nThe rest waits for the next system start.";
        return EndedEarlyStrings;
    }
    default:
        return 0;
    }
}

void RunAccount::Write()
{
    try
    {
        LUnicodeString strings[ MaximumStrings ];
        const unsigned int count = EventStrings( strings );
        if ( count && m_reporter.Valid() )
            m_reporter->Report( EventType(), EventId(), strings, count );
    }
    catch ( const LBaseException & )
    {
    }
    catch ( const std::bad_alloc & )
    {
    }
    m_reporter = LPtrRef< LCommon::System::Log::Reporter >();
}

} // namespace Main
