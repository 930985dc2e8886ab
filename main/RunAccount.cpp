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
    : m_lineCount( 0 ), m_handling( 0 ), m_handlingSelf( false ), m_ending( Ending::Finished ), m_kind( 0 ),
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
    m_ending = Ending::Exception;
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
    m_ending = Ending::OutOfMemory;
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
    if ( m_ending != Ending::Finished )
        return EVENTLOG_WARNING_TYPE;
    return Changed() ? EVENTLOG_INFORMATION_TYPE : 0;
}

unsigned long RunAccount::EventId() const
{
    return m_ending != Ending::Finished ? VXCLEAN01_EVENT_ENDED_EARLY : VXCLEAN01_EVENT_RUN;
}

void RunAccount::AppendLines( LUnicodeString &text ) const
{
    for ( unsigned int i = 0; i < m_lineCount; ++i )
    {
        const Line &line = m_lines[ i ];
        // The remover's own line only where it removed itself.
        if ( line.self && !IsChange( line.result ) )
            continue;
        text += L"\r\n";
        AppendName( text, line.name, line.self );
        text += L": ";
        text += ResultText( line.result );
    }
}

void RunAccount::AppendFailure( LUnicodeString &text ) const
{
    text += L"This run of the remover ended early, while handling ";
    if ( m_handling )
        AppendName( text, m_handling, m_handlingSelf );
    else
        text += m_lineCount ? L"the end of the run" : L"the start of the run (the management lock and its objects)";
    text += L": ";
    text += m_kind;
    if ( m_hasCode )
    {
        text += L" ";
        AppendNumber( text, m_code );
    }
    if ( m_message[ 0 ] )
    {
        text += L", \"";
        AppendAscii( text, m_message );
        text += L"\"";
    }
    if ( m_function )
    {
        text += L", raised in ";
        AppendAscii( text, m_function );
        text += L" at line ";
        AppendNumber( text, m_line );
    }
    text += L".";
}

LUnicodeString RunAccount::EventText() const
{
    LUnicodeString text;
    switch ( EventType() )
    {
    case EVENTLOG_INFORMATION_TYPE:
        text += L"This run of the remover removed what no application needs any more:";
        AppendLines( text );
        break;
    case EVENTLOG_WARNING_TYPE:
        AppendFailure( text );
        if ( m_lineCount )
        {
            text += L"\r\nAlready done in this run:";
            AppendLines( text );
        }
        else
            text += L"\r\nNothing had been done in this run.";
        text += L"\r\nThe rest waits for the next system start.";
        break;
    default:
        break;
    }
    return text;
}

void RunAccount::Write()
{
    try
    {
        const unsigned short type = EventType();
        if ( type && m_reporter.Valid() )
            m_reporter->Report( type, EventId(), EventText() );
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
