/*
 * Keeps notes on one run of the remover and turns them into the strings of one event log entry.
 * Handling, Judged, Ended and Purged record what happens to each driver; ReadBack then checks what
 * the removals that wait for a restart have left, and EndedEarly or EndedOutOfMemory note the
 * failure that cut the run short. Judged and Ended write to the child that m_handling points at,
 * so Handling must come before them. Write builds the text from these notes and reports it.
 * Library and memory exceptions met while lines are made, read back or written are swallowed, so
 * the account does not stop the run.
 */
#include "main/RunAccount.h"

#include "drivermanagement/BaseObject.h"
#include "drivermanagement/gen4/GenericLifeTime.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "foundation/WindowsErrorException.h"
#include "system/File.h"
#include "system/Manager.h"

#include "Messages.h"

#include <new>
#include <string.h>

namespace Main {

using DriverManagement::BaseObject;
using DriverManagement::PurgeResult;
using Reason = DriverManagement::GenericLifeTime::Verdict::Reason;

namespace {

// 24 hours in 100-nanosecond units.
const unsigned long long Day = 864000000000ull;

// Partial removals and those that wait for a restart count too, because they have already changed
// the machine.
bool IsRemoval( PurgeResult result )
{
    return result != PurgeResult::StillUsed && result != PurgeResult::NotInstalled;
}

bool NeedsRestart( PurgeResult result )
{
    return result == PurgeResult::UninstalledNeedReboot || result == PurgeResult::PartlyUninstalledNeedReboot;
}

// Digits come out lowest first and are appended in reverse: 120 is stored as 0, 2, 1 and written
// as 120. The loop runs at least once, so 0 gives one digit, and 20 places hold the largest 64-bit
// value.
void AppendNumber( LUnicodeString &text, unsigned long long number )
{
    wchar_t digits[ 20 ];
    unsigned int count = 0;
    do
    {
        digits[ count++ ] = static_cast< wchar_t >( L'0' + number % 10 );
        number /= 10;
    } while ( number );
    while ( count )
        text += digits[ --count ];
}

// The function texts, call texts and messages of exceptions are ASCII: C++
// signatures and the condition texts of assertions.
void AppendAscii( LUnicodeString &text, const char *ascii, unsigned int length = ~0u )
{
    // Stops at the terminating null or at length, whichever comes first; the default length leaves
    // the null as the end. The cast through unsigned char keeps a byte above 127 from being
    // sign-extended into a different wide character.
    for ( unsigned int i = 0; i < length && ascii[ i ]; ++i )
        text += static_cast< wchar_t >( static_cast< unsigned char >( ascii[ i ] ) );
}

// A text that came from the registry, as a line may hold it: a control
// character would break the account's lines and "%" followed by a digit would
// read as an insertion of the event viewer, so the first becomes "?" and the
// percent sign its full-width form.
void AppendForeign( LUnicodeString &text, const LUnicodeString &foreign )
{
    for ( unsigned int i = 0; i < foreign.Length(); ++i )
    {
        const wchar_t c = foreign[ i ];
        // One character always replaces one character, so the text keeps its length.
        text += c < 0x20 || c == 0x7F ? L'?' : c == L'%' ? static_cast< wchar_t >( 0xFF05 ) : c;
    }
}

void AppendDays( LUnicodeString &text, const DriverManagement::GenericLifeTime::Verdict &verdict )
{
    // Both times are unsigned, so a stored time later than now would wrap to a huge count; callers
    // must rule that out. Part days are dropped: 47 hours read as 1 day, 23 hours as 0 days.
    const unsigned long long days = ( verdict.now - verdict.stored ) / Day;
    AppendNumber( text, days );
    text += days == 1 ? L" day ago" : L" days ago";
}

// A line of the account: its line break, then the text, cut to the length
// a line may have.
LUnicodeString Line( const LUnicodeString &text )
{
    LUnicodeString line = L"\r\n";
    if ( text.Length() <= RunAccount::MaximumLineLength )
        line += text;
    else
    {
        // The dots replace the last three characters that would fit, so a cut line is exactly
        // MaximumLineLength long, with its two line break characters on top.
        line += LUnicodeString( text.Data(), RunAccount::MaximumLineLength - 3 );
        line += L"...";
    }
    return line;
}

// A record that keeps its driver, as its line says it.
LUnicodeString UserLine( const LUnicodeString &name, const DriverManagement::GenericLifeTime::Verdict &verdict,
                         bool unreachable )
{
    LUnicodeString text = L"  ";
    // Judged passes true for a record that was judged expired but not deleted. The verdict's
    // reason would speak for deletion, so it is not used here.
    if ( unreachable )
    {
        text += L"a record whose name cannot be read whole (it reads as \"";
        AppendForeign( text, name );
        text += L"\"): it cannot be judged, so it counts as in use";
        return Line( text );
    }
    AppendForeign( text, name );
    switch ( verdict.reason )
    {
    case Reason::FileExists:
        text += L", from ";
        AppendForeign( text, verdict.file );
        text += L" (the file exists)";
        break;
    case Reason::FileNotSearchable:
        text += L", from ";
        AppendForeign( text, verdict.file );
        text += L" (the remover may not look for the file, so it counts as there)";
        break;
    default:
        // This test comes first because AppendDays needs a stored time that is not after now.
        if ( verdict.stored > verdict.now )
            text += L", whose last use from a removable or network volume lies in the future (its record lasts "
                    L"until 30 days after that)";
        else
        {
            text += L", last used ";
            AppendDays( text, verdict );
            text += L" from a removable or network volume (its record lasts 30 days from then)";
        }
        break;
    }
    return Line( text );
}

// A record deleted, with its reason.
LUnicodeString DeletedLine( const LUnicodeString &name, const DriverManagement::GenericLifeTime::Verdict &verdict )
{
    LUnicodeString text = L"  record of ";
    AppendForeign( text, name );
    text += L" deleted: ";
    // Judged comes here only with an expired verdict whose record was deleted; the default takes
    // the reasons that have no case of their own.
    switch ( verdict.reason )
    {
    case Reason::NoMode:
        text += L"it has no \"Mode\" number";
        break;
    case Reason::UnknownMode:
        text += L"its \"Mode\" is ";
        AppendNumber( text, verdict.mode );
        text += L", neither 0 (an application's file) nor 1 (the time of its last use)";
        break;
    case Reason::NoFile:
        text += L"it has no \"File\" text naming the application's file";
        break;
    case Reason::FileNotLocal:
        text += L"its file ";
        AppendForeign( text, verdict.file );
        text += L" is not on a local drive, so it is not looked for";
        break;
    case Reason::FileGone:
        text += L"its file ";
        AppendForeign( text, verdict.file );
        text += L" no longer exists";
        break;
    case Reason::NoTime:
        text += L"it has no valid \"Time\" (8 bytes) of its last use";
        break;
    case Reason::UsedLongAgo:
        text += L"last used ";
        AppendDays( text, verdict );
        text += L" from a removable or network volume; such a record lasts 30 days";
        break;
    default:
        text += L"its key could not be opened";
        break;
    }
    return Line( text );
}

// The caller passes only the number beyond the records it has named, and only when that is at
// least 1; 1 takes the singular form.
LUnicodeString MoreLine( unsigned int more, const wchar_t *one, const wchar_t *many )
{
    LUnicodeString text = L"  and ";
    AppendNumber( text, more );
    text += L" more ";
    text += more == 1 ? one : many;
    return Line( text );
}

// What the core's exceptions mean, in words.
const wchar_t *KindOf( const LBaseException &exception )
{
    // The first matching type wins, so a class derived from another one in this list must be
    // tested before its base. Null means that there are no words for the type, and EndedEarly then
    // chooses them.
    if ( dynamic_cast< const BaseObject::UsageConflictException * >( &exception ) )
        return L"the driver is in use and did not stop: its stop is still pending";
    if ( dynamic_cast< const BaseObject::NeedRebootImmediatelyException * >( &exception ) )
        return L"the system must restart before the driver can be removed";
    if ( dynamic_cast< const BaseObject::IncompatibleOsException * >( &exception ) )
        return L"the driver reports that it does not run on this version of Windows";
    if ( dynamic_cast< const BaseObject::SafeModeDetectedException * >( &exception ) )
        return L"the system runs in safe mode, in which the drivers are left alone";
    if ( dynamic_cast< const LMessageException * >( &exception ) )
        return L"an internal check of the remover";
    return 0;
}

// The Windows calls whose failures a run can meet, in words.
const struct
{
    // Compared over its whole length with the name cut out of an exception's call text, so an
    // entry is written without the U or W suffix and without arguments.
    const char *call;
    const wchar_t *words;
} CallWords[] = {
    { "RegOpenKeyEx", L"opening a registry key" },
    { "RegCreateKeyEx", L"creating a registry key" },
    { "RegDeleteKey", L"deleting a registry key" },
    { "RegDeleteTree", L"deleting a registry key" },
    { "RegDeleteValue", L"deleting a registry value" },
    { "RegSetValueEx", L"writing a registry value" },
    { "RegQueryValueEx", L"reading a registry value" },
    { "RegQueryInfoKey", L"reading a registry key" },
    { "RegEnumKeyEx", L"listing a registry key" },
    { "DeleteFile", L"deleting a file" },
    { "MoveFileEx", L"scheduling a file's deletion for the next restart" },
    { "CreateFile", L"opening a file or device" },
    { "FindFirstFile", L"looking for a file" },
    { "GetFileAttributes", L"reading a file's attributes" },
    { "SetFileAttributes", L"changing a file's attributes" },
    { "DeviceIoControl", L"a request to a driver's device" },
    { "OpenSCManager", L"connecting to the service control manager" },
    { "OpenService", L"opening a service entry" },
    { "ControlService", L"sending a control to a service" },
    { "QueryServiceStatus", L"reading a service's state" },
    { "QueryServiceConfig", L"reading a service entry" },
    { "DeleteService", L"deleting a service entry" },
    { "CreateEvent", L"creating the management lock" },
    { "OpenEvent", L"opening the management lock" },
    { "WaitForSingleObject", L"waiting for the management lock" },
    { "CreateProcess", L"starting a program" },
    { "RemoveLegacyDeviceNode", L"removing the driver's device node" },
};

// The call's words where the call is known; its function name otherwise.
void AppendCall( LUnicodeString &text, const char *call )
{
    // Measures the function name at the start of the call text. "RegOpenKeyExU( key )" gives a
    // length of 13 and, without the suffix, 12, which matches RegOpenKeyEx and yields "opening a
    // registry key".
    unsigned int length = 0;
    while ( ( call[ length ] >= 'A' && call[ length ] <= 'Z' ) || ( call[ length ] >= 'a' && call[ length ] <= 'z' ) ||
            ( call[ length ] >= '0' && call[ length ] <= '9' ) || call[ length ] == '_' || call[ length ] == ':' )
        ++length;
    // The character-set layer's names end in U, the system's in W.
    unsigned int bare = length;
    if ( bare && ( call[ bare - 1 ] == 'U' || call[ bare - 1 ] == 'W' ) )
        --bare;
    // The lengths must agree as well: strncmp alone would accept a name that is only the beginning
    // of an entry, and an empty name would match the first entry.
    for ( const auto &known : CallWords )
        if ( strlen( known.call ) == bare && strncmp( known.call, call, bare ) == 0 )
        {
            text += known.words;
            return;
        }
    text += L"the Windows call ";
    // An unknown call is shown with its suffix, hence length and not bare.
    AppendAscii( text, call, length );
}

} // namespace

RunAccount::RunAccount()
    : m_childCount( 0 ), m_handling( 0 ), m_short( false ), m_kind( 0 ), m_usageConflict( false ),
      m_hasCode( false ), m_code( 0 ), m_function( 0 ), m_call( 0 ), m_line( 0 )
{
    m_message[ 0 ] = 0;
    try
    {
        // When registration fails, m_reporter stays empty and the run goes on; Write tests for
        // that and reports nothing.
        m_reporter = LCommon::System::Log::Reporter::Register( DriverManagement::Gen4::WinNT::vxclean01::ServiceName );
    }
    catch ( const LBaseException & )
    {
    }
    catch ( const std::bad_alloc & )
    {
    }
}

// Looks a child up by name and role together, and adds a fresh entry when there is none. Answers
// null once all Children entries are taken, so each caller has to allow for it.
RunAccount::Child *RunAccount::Find( const wchar_t *name, bool self )
{
    for ( unsigned int i = 0; i < m_childCount; ++i )
        if ( m_children[ i ].name == name && m_children[ i ].self == self )
            return &m_children[ i ];
    if ( m_childCount == Children )
        return 0;
    Child &child = m_children[ m_childCount++ ];
    child.name = name;
    child.self = self;
    child.purged = false;
    // Only a filler until purged is set; the readers of result test purged first.
    child.result = PurgeResult::StillUsed;
    child.ended = false;
    child.ending = Ending::Live;
    child.userCount = 0;
    child.deletedCount = 0;
    child.read = false;
    child.fileLeft = false;
    child.loaded = false;
    return &child;
}

void RunAccount::Handling( const wchar_t *name, bool self )
{
    // Stays set until Purged, so after an exception in between it still tells which driver was
    // being handled, and EventStrings can name it. With no entry free it is null, and Judged and
    // Ended then do nothing.
    m_handling = Find( name, self );
}

void RunAccount::Purged( const wchar_t *name, bool self, PurgeResult result )
{
    // Cleared before the lookup, so that later verdicts cannot land on a finished driver even when
    // no entry is free for this one.
    m_handling = 0;
    if ( Child *child = Find( name, self ) )
    {
        child->purged = true;
        child->result = result;
    }
}

void RunAccount::Judged( const LUnicodeString &name, const Verdict &verdict, bool deleted )
{
    if ( !m_handling )
        return;
    Child &child = *m_handling;
    // Only a record that is both expired and really deleted goes to the deleted ones. An expired
    // record that could not be deleted still holds its driver, so it is counted with the users.
    const bool keeps = !verdict.IsExpired() || !deleted;
    unsigned int &count = keeps ? child.userCount : child.deletedCount;
    try
    {
        // Only the first NamedUsers or NamedDeleted records get a line of their own; those after
        // them are just counted, for MoreLine.
        if ( keeps && count < NamedUsers )
            child.users[ count ] = UserLine( name, verdict, verdict.IsExpired() );
        else if ( !keeps && count < NamedDeleted )
            child.deleted[ count ] = DeletedLine( name, verdict );
    }
    catch ( const LBaseException & )
    {
        // The line is lost but the record is still counted below, so the totals stay right;
        // m_short adds a note to the account.
        m_short = true;
    }
    catch ( const std::bad_alloc & )
    {
        m_short = true;
    }
    // Counted after a failure too, so the lost line leaves its place unfilled and later lines keep
    // their own index.
    ++count;
}

void RunAccount::Ended( Ending ending )
{
    if ( !m_handling )
        return;
    // The ending has a meaning only with this flag set, because Live is also the value a new entry
    // starts with.
    m_handling->ended = true;
    m_handling->ending = ending;
}

void RunAccount::ReadBack()
{
    for ( unsigned int i = 0; i < m_childCount; ++i )
    {
        Child &child = m_children[ i ];
        // Needs the results that Purged stored, so it has to run after the removals and before
        // Write. Children that do not wait for a restart are skipped, as their status lines use
        // nothing read here.
        if ( !child.purged || !NeedsRestart( child.result ) )
            continue;
        // The try stands inside the loop, so a failure with one child does not keep the others
        // from being read.
        try
        {
            if ( child.self )
            {
                child.fileLeft = LCommon::System::File::IsExist(
                    AddTrailingBackslash( LCommon::System::Manager::Instance().GetSystemDirectory() ) +
                    DriverManagement::Gen4::WinNT::vxclean01::FileName );
                child.read = true;
                continue;
            }
            for ( const DriverManagement::Gen4::DriverTable *table : DriverManagement::Gen4::Catalogue )
            {
                // The child is matched to its table by service name; without a match read stays
                // false and the status line keeps to general words.
                if ( table->serviceName != child.name )
                    continue;
                child.fileLeft = LCommon::System::File::IsExist(
                    AddTrailingBackslash( LCommon::System::Manager::Instance().GetDriversDirectory() ) +
                    table->fileName );
                child.loaded = DriverManagement::Gen4::IsDeviceExist( table->usageDevice ) != 0;
                // Set last: if the device check throws, read stays false and StatusLine ignores
                // the file answer already stored.
                child.read = true;
            }
        }
        catch ( const LBaseException & )
        {
        }
        catch ( const std::bad_alloc & )
        {
        }
    }
}

void RunAccount::EndedEarly( const LBaseException &exception )
{
    m_kind = KindOf( exception );
    m_usageConflict = dynamic_cast< const BaseObject::UsageConflictException * >( &exception ) != 0;
    // Only the Windows family carries a code that can be shown as a Windows error; for other
    // exceptions m_hasCode stays false and the code line is left out.
    const LCommon::System::WindowsErrorException *windows =
        dynamic_cast< const LCommon::System::WindowsErrorException * >( &exception );
    m_hasCode = windows != 0;
    m_code = windows ? windows->GetWindowsError() : 0;
    // Only the pointers to the function and call texts are kept, so both texts must last until
    // Write; the message below is copied.
    m_function = exception.GetFunction();
    m_call = exception.GetCall();
    m_line = exception.GetLine();
    // From here on m_kind must not be null, because EventType, EventId and EventStrings take a
    // non-null value as the sign of an early end.
    if ( !m_kind )
        m_kind = windows ? L"" : L"an error of the remover";
    const LMessageException *message = dynamic_cast< const LMessageException * >( &exception );
    m_message[ 0 ] = 0;
    if ( message )
    {
        strncpy( m_message, message->GetText(), MaximumMessage );
        // strncpy writes no terminating null when the text fills the limit, so the buffer has one
        // place more than MaximumMessage and it is set here.
        m_message[ MaximumMessage ] = 0;
    }
}

void RunAccount::EndedOutOfMemory()
{
    // Sets pointers only, so it needs no memory of its own. With m_function null, the line that
    // names the place of the exception is left out.
    m_kind = L"the remover ran out of memory";
    m_function = 0;
}

// A deleted usage record counts as a change even when its driver was kept.
bool RunAccount::Changed() const
{
    for ( unsigned int i = 0; i < m_childCount; ++i )
        if ( ( m_children[ i ].purged && IsRemoval( m_children[ i ].result ) ) || m_children[ i ].deletedCount )
            return true;
    return false;
}

unsigned short RunAccount::EventType() const
{
    // An early end is reported even when nothing was changed. A complete run without changes gives
    // 0, for which EventStrings answers 0 and Write sends no event.
    if ( m_kind )
        return EVENTLOG_WARNING_TYPE;
    return Changed() ? EVENTLOG_INFORMATION_TYPE : 0;
}

unsigned long RunAccount::EventId() const
{
    return m_kind ? VXCLEAN01_EVENT_ENDED_EARLY : VXCLEAN01_EVENT_RUN;
}

void RunAccount::StatusLine( const Child &child, LUnicodeString &text ) const
{
    text += child.name;
    if ( child.self )
    {
        text += L" (this remover)";
        if ( !child.purged )
            text += L": not finished when the run ended";
        else if ( IsRemoval( child.result ) )
        {
            text += L": removed: no driver is used any more";
            // If the read-back failed, the restart is mentioned all the same; only a file found to
            // be gone drops the remark.
            if ( NeedsRestart( child.result ) && ( !child.read || child.fileLeft ) )
                text += L"; its executable is deleted at the next restart";
        }
        else
            text += L": kept: a driver is still used; it runs again at the next system start";
        text += L".";
        return;
    }
    if ( !child.purged )
    {
        // m_usageConflict belongs to the whole run, so it is tied to this driver only when its
        // usage check had ended with Free, that is, when its removal could begin.
        if ( m_usageConflict && child.ended && child.ending == Ending::Free )
            text += L": no application uses it any more, so the remover sent it the stop control; its stop is "
                    L"still pending, so it stays installed for now";
        else if ( child.ended && child.ending == Ending::Free )
            text += L": no application uses it any more; its removal was under way when the run ended";
        else
            text += L": not finished when the run ended";
        text += L".";
        return;
    }
    switch ( child.result )
    {
    case PurgeResult::NotInstalled:
        text += L": not installed.";
        return;
    case PurgeResult::StillUsed:
        // Without a recorded ending the reason is unknown, so the line gives none.
        if ( !child.ended )
            text += L": kept: still used.";
        else
            switch ( child.ending )
            {
            case Ending::Live:
                text += L": kept: used by ";
                AppendNumber( text, child.userCount );
                // Ends in a colon because LineStringsOf puts the users' lines straight after this
                // one.
                text += child.userCount == 1 ? L" application:" : L" applications:";
                break;
            case Ending::Unreachable:
                text += L": kept: a usage record that cannot be judged may still be in use.";
                break;
            case Ending::NotAllowed:
                text += L": kept: no application uses it any more, but it was installed before any application "
                        L"asked for its removal (\"Auto\" is not 1), so it is not removed automatically.";
                break;
            case Ending::NoLifeTimeKey:
                text += L": kept: no application ever recorded its use (it has no \"LifeTime\" key), so it is not "
                        L"removed automatically.";
                break;
            case Ending::Free:
                text += L": kept.";
                break;
            }
        return;
    default:
        break;
    }
    const bool partly =
        child.result == PurgeResult::PartlyUninstalled || child.result == PurgeResult::PartlyUninstalledNeedReboot;
    text += partly ? L": partly removed: " : L": removed: ";
    text += child.ended ? L"no application uses it any more"
                        : L"nothing recorded a use of it (its service entry was gone)";
    // The words follow what ReadBack found. A device still present and a file already gone give
    // only the remark about staying loaded; with both gone nothing is added, although the result
    // asked for a restart.
    if ( NeedsRestart( child.result ) )
    {
        if ( !child.read )
            text += L"; some of it waits for the next restart";
        else if ( child.loaded && child.fileLeft )
            text += L"; it stays loaded until the next restart, and its file is deleted then";
        else if ( child.loaded )
            text += L"; it stays loaded until the next restart";
        else if ( child.fileLeft )
            text += L"; its file is deleted at the next restart";
    }
    text += L".";
}

// Writes each child's status line, its users and its deleted records, in that order. The loop does
// not check the array's end, so LineStrings must cover, for each of the Children entries, one
// status line, NamedUsers and NamedDeleted lines and two lines for the rest.
void RunAccount::LineStringsOf( LUnicodeString *strings ) const
{
    unsigned int count = 0;
    for ( unsigned int i = 0; i < m_childCount; ++i )
    {
        const Child &child = m_children[ i ];
        LUnicodeString status;
        StatusLine( child, status );
        strings[ count++ ] = Line( status );
        const unsigned int users = child.userCount < NamedUsers ? child.userCount : NamedUsers;
        for ( unsigned int u = 0; u < users; ++u )
            strings[ count++ ] = child.users[ u ];
        // With NamedUsers + 3 users, the line says "and 3 more applications".
        if ( child.userCount > NamedUsers )
            strings[ count++ ] = MoreLine( child.userCount - NamedUsers, L"application", L"applications" );
        const unsigned int deleted = child.deletedCount < NamedDeleted ? child.deletedCount : NamedDeleted;
        for ( unsigned int d = 0; d < deleted; ++d )
            strings[ count++ ] = child.deleted[ d ];
        if ( child.deletedCount > NamedDeleted )
            strings[ count++ ] = MoreLine( child.deletedCount - NamedDeleted, L"record deleted", L"records deleted" );
    }
    // The note is left out when every place is taken.
    if ( m_short && count < LineStrings )
        strings[ count++ ] = Line( L"(Some lines are missing: the remover ran short of memory.)" );
}

unsigned int RunAccount::EventStrings( LUnicodeString ( &strings )[ StringCount ] ) const
{
    // A report always has StringCount strings, whatever was filled, so old text must not remain in
    // the places that this run leaves blank.
    for ( LUnicodeString &string : strings )
        string = LUnicodeString();
    const unsigned short type = EventType();
    if ( !type )
        return 0;
    // Filled for both kinds of event, so an early end also shows what was done before it.
    LineStringsOf( strings + FirstLineString );
    if ( type == EVENTLOG_INFORMATION_TYPE )
    {
        strings[ HeadingString ] = L"This run of the remover changed this machine. What it did with each driver, "
                                   L"and why:";
        return StringCount;
    }

    LUnicodeString &heading = strings[ HeadingString ];
    heading = L"This run of the remover ended early, ";
    // Still set only if the run stopped between Handling and Purged.
    if ( m_handling )
    {
        heading += L"while handling ";
        heading += m_handling->name;
        heading += m_handling->self ? L" (this remover)." : L".";
    }
    else
        heading += m_childCount ? L"after the last driver."
                                : L"before it handled any driver (while taking the management lock or building "
                                  L"its objects).";

    LUnicodeString failure = L"What failed: ";
    failure += m_kind;
    // The call is described only when m_kind brings no words of its own; a type that KindOf knows
    // keeps its wording, and the code still gets its line below.
    if ( m_hasCode && !m_kind[ 0 ] )
    {
        if ( m_call )
            AppendCall( failure, m_call );
        else
            failure += L"a Windows call";
    }
    if ( m_message[ 0 ] )
    {
        failure += L", \"";
        AppendAscii( failure, m_message );
        failure += L"\"";
    }
    failure += L".";
    strings[ FailureString ] = Line( failure );
    if ( m_hasCode )
    {
        LUnicodeString code = L"Windows error ";
        AppendNumber( code, m_code );
        const LUnicodeString system = LCommon::System::Manager::Instance().GetErrorText( m_code );
        if ( system.Length() )
        {
            // The full stop is added only when the system has no text for the code: code 5 gives
            // "Windows error 5: " and then the system's words.
            code += L": ";
            code += system;
        }
        else
            code += L".";
        strings[ WindowsCodeString ] = Line( code );
    }
    // This place is free then: without children LineStringsOf writes no lines, and m_short is set
    // only while a child is being handled.
    if ( !m_childCount )
        strings[ FirstLineString ] = Line( L"Nothing had been done in this run." );

    LUnicodeString next = L"What happens next: ";
    // The driver's name is taken from m_handling, so both tests are needed.
    if ( m_usageConflict && m_handling )
    {
        next += m_handling->name;
        next += L" stays until its stop completes; nothing more is done in this run, and the remover runs again at "
                L"the next system start and goes on from there.";
    }
    else
        next += L"nothing more is done in this run; the remover runs again at the next system start and goes on "
                L"from there.";
    strings[ NextString ] = Line( next );
    if ( m_function )
    {
        LUnicodeString site = L"Raised in ";
        AppendAscii( site, m_function );
        site += L" at line ";
        AppendNumber( site, m_line );
        site += L".";
        strings[ SiteString ] = Line( site );
    }
    return StringCount;
}

void RunAccount::Write()
{
    // Building the strings allocates memory and can throw, so it is done inside the try along with
    // the report.
    try
    {
        LUnicodeString strings[ StringCount ];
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
    // Released after a failure as well; a second call would find no valid reporter and send
    // nothing.
    m_reporter = LPtrRef< LCommon::System::Log::Reporter >();
}

} // namespace Main
