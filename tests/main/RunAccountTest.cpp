// The service run's account, told a run as the accumulation, the drivers'
// lifetimes and the work tell it, read back as the strings its event is
// written with; the events of whole runs on simulated machines, with what
// waits for the restart read back from the machine, are in tests/scenarios.
#include "main/RunAccount.h"

#include "drivermanagement/BaseObject.h"
#include "drivermanagement/gen4/Catalogue.h"
#include "system/File.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DriverManagement::PurgeResult;
using Main::RunAccount;
using Verdict = DriverManagement::GenericLifeTime::Verdict;
using Reason = Verdict::Reason;
using Ending = RunAccount::Ending;

// Turns the account's text into a std::string that the expected literals can be compared with.
// ASCII characters pass unchanged and the others become '#', so a '#' in an expected line matches
// either a real '#' or a character outside ASCII. The record name "x%9" is expected back as "x#9":
// the test requires that the percent sign is gone, but does not settle which of the two replaced
// it.
std::string Narrow( const LUnicodeString &text )
{
    std::string narrow;
    for ( unsigned int c = 0; c < text.Length(); ++c )
        narrow += text[ c ] < 0x80 ? static_cast< char >( text[ c ] ) : '#';
    return narrow;
}

// The strings of the account's event joined and cut into lines, as a reader
// of the event sees it; empty for no event.
std::vector< std::string > Lines( const RunAccount &account )
{
    // EventStrings fills the array and returns how many strings it set; zero means that the run
    // has nothing to report and ends the function with no lines.
    LUnicodeString strings[ RunAccount::StringCount ];
    const unsigned int count = account.EventStrings( strings );
    std::vector< std::string > lines;
    if ( !count )
        return lines;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and so does not compile
    // in a function that returns one.
    EXPECT_EQ( static_cast< unsigned int >( RunAccount::StringCount ), count );
    std::string text;
    // The strings are joined without a separator, as the message table does it, so the line breaks
    // must come from the strings themselves. Where one string ends and the next begins does not
    // show in the result.
    for ( unsigned int i = 0; i < count; ++i )
        text += Narrow( strings[ i ] );
    size_t start = 0;
    // Cuts at each "\r\n" and steps over its two characters: "A\r\nB" gives "A", then start is 3,
    // no further break is found and the loop ends.
    for ( size_t end; ( end = text.find( "\r\n", start ) ) != std::string::npos; start = end + 2 )
        lines.push_back( text.substr( start, end - start ) );
    // The rest after the last break is a line too, even when it is empty. A text that ended with
    // "\r\n" would therefore give one more, empty line and fail the comparison.
    lines.push_back( text.substr( start ) );
    return lines;
}

// One day in the 100-nanosecond units of a Windows file time: 86,400 seconds times 10,000,000.
const unsigned long long Day = 864000000000ull;
// A fixed moment that stands for the time of judgement. No test here reads the clock, so the ages
// in the expected lines stay exact.
const unsigned long long Now = 133000000000000000ull;

// One call of RunAccount::Judged: the record's name, the lifetime's verdict on it and whether the
// record was deleted. The verdict and the flag are set independently, so a test has to pair them
// sensibly itself.
struct Record
{
    const wchar_t *name;
    Verdict verdict;
    bool deleted;
};

// A verdict on a record of mode 0, which names an application's file. Both times are zero, as a
// file record has none.
Verdict FileRecord( Reason reason, const wchar_t *file )
{
    return Verdict{ reason, 0, file, 0, 0 };
}

// A verdict on a record of mode 1, which holds the time of the last use. From 30 days on the use
// counts as long ago, so 30 itself is already too old; a negative age puts the use in the future
// and counts as recent.
Verdict TimeRecord( long long daysAgo )
{
    // The product is signed and may be negative; the cast and the unsigned subtraction then wrap
    // to a later time. For 45 days the result is 133000000000000000 - 38880000000000 =
    // 132961120000000000, for -2 days it is Now plus 1728000000000.
    const unsigned long long stored = Now - static_cast< unsigned long long >( daysAgo * static_cast< long long >( Day ) );
    return Verdict{ daysAgo >= 30 ? Reason::UsedLongAgo : Reason::UsedRecently, 1, LUnicodeString(), stored, Now };
}

// A verdict on a record that lacks what its judgement needs, so there is no file and no time to
// pass on. The mode matters where the line quotes it: UnknownMode is given 2 and the expected line
// reads "its "Mode" is 2".
Verdict Broken( Reason reason, unsigned int mode = 0 )
{
    return Verdict{ reason, mode, LUnicodeString(), 0, 0 };
}

// One child of the accumulation as the run tells it: its records as its
// lifetime judged them, how the lifetime's purge ended (none: it had no
// service key) and the child's result.
struct Child
{
    const wchar_t *name;
    // True for the remover's own entry, which gets the words "(this remover)" and reasons that
    // speak of the drivers instead of applications.
    bool self;
    std::vector< Record > records;
    // When false, Tell leaves out the call of Ended and the value in ending is a mere placeholder.
    bool ended;
    Ending ending;
    PurgeResult result;
};

// Tells one child in the order of a real run: Handling opens it, Judged adds its records, Ended
// says how its lifetime's purge came out and Purged closes it with the result. With finish false
// the child stays open, which is the state in which an early end finds it.
void Tell( RunAccount &account, const Child &child, bool finish = true )
{
    account.Handling( child.name, child.self );
    for ( const Record &record : child.records )
        account.Judged( record.name, record.verdict, record.deleted );
    if ( child.ended )
        account.Ended( child.ending );
    if ( finish )
        account.Purged( child.name, child.self, child.result );
}

// Nothing here creates or looks for these two files. Whether a file exists is said by the
// verdict's reason, and the paths merely have to reappear in the lines.
const wchar_t App[] = L"C:\\Apps\\Fixed\\app.exe";
const wchar_t Gone[] = L"C:\\Apps\\Gone\\app.exe";

// A driver whose lifetime found no use left and which was then uninstalled. Its records, if it has
// any, should be deleted ones.
Child Removed( const wchar_t *name, std::vector< Record > records = {} )
{
    return { name, false, records, true, Ending::Free, PurgeResult::Uninstalled };
}
// A driver that stays because of a live record. Deleted records may be among those passed; they
// get lines of their own and do not count as applications.
Child Used( const wchar_t *name, std::vector< Record > records )
{
    return { name, false, records, true, Ending::Live, PurgeResult::StillUsed };
}
// A driver that is not installed: no records and no call of Ended, so Live here is a placeholder.
Child Absent( const wchar_t *name )
{
    return { name, false, {}, false, Ending::Live, PurgeResult::NotInstalled };
}
// The remover's own entry. A run tells it after the drivers, and it has no usage records, so its
// result alone decides its line.
Child Remover( PurgeResult result )
{
    return { L"vxclean01", true, {}, false, Ending::Live, result };
}

// First line of the event of a run that came to its end; a run that ended early opens with
// different words.
const char Heading[] = "This run of the remover changed this machine. What it did with each driver, and why:";
const char RemoverKept[] = "vxclean01 (this remover): kept: a driver is still used; it runs again at the next system "
                           "start.";

// Each case tells a whole run to a fresh account and compares the complete event, so an extra,
// missing or reordered line fails as well. An empty list of lines means that no event is to be
// written.
TEST( MainRunAccount, AFinishedRunTellsWhatItDidWithEachDriverAndWhy )
{
    // Two live and two deleted records that several cases share: a file that exists, a use 10 days
    // ago, a use 45 days ago and a file that is gone.
    const Record fixedUser{ L"PhotoStudio", FileRecord( Reason::FileExists, App ), false };
    const Record stickUser{ L"StickGame", TimeRecord( 10 ), false };
    const Record oldStick{ L"TrialTool", TimeRecord( 45 ), true };
    const Record goneFile{ L"OldEditor", FileRecord( Reason::FileGone, Gone ), true };
    struct Case
    {
        const char *what;
        std::vector< Child > children;
        std::vector< std::string > lines;
    };
    // The first two cases change nothing on the machine and give no event. One deleted record is
    // enough to give one, and then the children that were kept or not installed get their lines
    // too. The cases without the remover's entry show that its line appears because it was told,
    // not by itself.
    const Case cases[] = {
        { "every driver still used, nothing deleted",
          { Used( L"vxenv01", { fixedUser } ), Used( L"vxaid02", { stickUser } ), Remover( PurgeResult::StillUsed ) },
          {} },
        { "nothing installed",
          { Absent( L"vxenv01" ), Absent( L"vxaid02" ), Remover( PurgeResult::StillUsed ) },
          {} },
        { "only records deleted: the run changed the machine",
          { Used( L"vxlnk03", { fixedUser, oldStick } ), Remover( PurgeResult::StillUsed ) },
          { Heading, "vxlnk03: kept: used by 1 application:",
            "  PhotoStudio, from C:\\Apps\\Fixed\\app.exe (the file exists)",
            "  record of TrialTool deleted: last used 45 days ago from a removable or network volume; such a record "
            "lasts 30 days",
            RemoverKept } },
        { "a driver removed after its last records went, another kept",
          { Removed( L"vxenv01", { goneFile, oldStick } ), Used( L"vxaid02", { stickUser, fixedUser } ),
            Absent( L"vxvol02" ), Remover( PurgeResult::StillUsed ) },
          { Heading, "vxenv01: removed: no application uses it any more.",
            "  record of OldEditor deleted: its file C:\\Apps\\Gone\\app.exe no longer exists",
            "  record of TrialTool deleted: last used 45 days ago from a removable or network volume; such a record "
            "lasts 30 days",
            "vxaid02: kept: used by 2 applications:",
            "  StickGame, last used 10 days ago from a removable or network volume (its record lasts 30 days from "
            "then)",
            "  PhotoStudio, from C:\\Apps\\Fixed\\app.exe (the file exists)", "vxvol02: not installed.", RemoverKept } },
        { "records gone, but installed before anyone asked for its removal",
          { { L"vxlnk04", false, { goneFile }, true, Ending::NotAllowed, PurgeResult::StillUsed },
            Remover( PurgeResult::StillUsed ) },
          { Heading,
            "vxlnk04: kept: no application uses it any more, but it was installed before any application asked for "
            "its removal (\"Auto\" is not 1), so it is not removed automatically.",
            "  record of OldEditor deleted: its file C:\\Apps\\Gone\\app.exe no longer exists", RemoverKept } },
        { "a driver without a service entry, and the remover's own removal",
          { { L"vxenv01", false, {}, false, Ending::Live, PurgeResult::Uninstalled },
            { L"vxaid02", false, {}, true, Ending::NoLifeTimeKey, PurgeResult::StillUsed },
            { L"vxvol02", false, { { L"Damaged\x00", Broken( Reason::NoRecordKey ), false } }, true,
              Ending::Unreachable, PurgeResult::StillUsed },
            Remover( PurgeResult::Uninstalled ) },
          { Heading, "vxenv01: removed: nothing recorded a use of it (its service entry was gone).",
            "vxaid02: kept: no application ever recorded its use (it has no \"LifeTime\" key), so it is not removed "
            "automatically.",
            "vxvol02: kept: a usage record that cannot be judged may still be in use.",
            "  a record whose name cannot be read whole (it reads as \"Damaged\"): it cannot be judged, so it counts "
            "as in use",
            "vxclean01 (this remover): removed: no driver is used any more." } },
        { "a removal that waits for the restart, unread: the line does not say what",
          { { L"vxlnk03", false, {}, true, Ending::Free, PurgeResult::UninstalledNeedReboot },
            Remover( PurgeResult::UninstalledNeedReboot ) },
          { Heading, "vxlnk03: removed: no application uses it any more; some of it waits for the next restart.",
            "vxclean01 (this remover): removed: no driver is used any more; its executable is deleted at the next "
            "restart." } },
        { "every reason a record is deleted for",
          { Removed( L"vxaid02", { { L"a", Broken( Reason::NoMode ), true },
                                   { L"b", Broken( Reason::UnknownMode, 2 ), true },
                                   { L"c", Broken( Reason::NoFile ), true },
                                   { L"d", FileRecord( Reason::FileNotLocal, L"\\\\server\\share\\app.exe" ), true },
                                   { L"e", Broken( Reason::NoTime, 1 ), true } } ) },
          { Heading, "vxaid02: removed: no application uses it any more.",
            "  record of a deleted: it has no \"Mode\" number",
            "  record of b deleted: its \"Mode\" is 2, neither 0 (an application's file) nor 1 (the time of its last "
            "use)",
            "  record of c deleted: it has no \"File\" text naming the application's file",
            "  record of d deleted: its file \\\\server\\share\\app.exe is not on a local drive, so it is not looked "
            "for",
            "  record of e deleted: it has no valid \"Time\" (8 bytes) of its last use" } },
        { "live records of every kind",
          { Used( L"vxvol02", { { L"denied", FileRecord( Reason::FileNotSearchable, App ), false },
                                { L"future", TimeRecord( -2 ), false },
                                { L"yesterday", TimeRecord( 1 ), false } } ),
            { L"vxlnk03", false, { { L"old", TimeRecord( 31 ), true } }, true, Ending::NotAllowed,
              PurgeResult::StillUsed } },
          { Heading, "vxvol02: kept: used by 3 applications:",
            "  denied, from C:\\Apps\\Fixed\\app.exe (the remover may not look for the file, so it counts as there)",
            "  future, whose last use from a removable or network volume lies in the future (its record lasts until "
            "30 days after that)",
            "  yesterday, last used 1 day ago from a removable or network volume (its record lasts 30 days from then)",
            "vxlnk03: kept: no application uses it any more, but it was installed before any application asked for "
            "its removal (\"Auto\" is not 1), so it is not removed automatically.",
            "  record of old deleted: last used 31 days ago from a removable or network volume; such a record lasts "
            "30 days" } },
        { "texts from the registry cannot break lines or insert strings",
          { Used( L"vxlnk03", { { L"Bad\r\nName %1", FileRecord( Reason::FileExists, L"C:\\100%2.exe" ), false },
                                { L"x%9", Broken( Reason::NoMode ), true } } ) },
          { Heading, "vxlnk03: kept: used by 1 application:",
            "  Bad??Name #1, from C:\\100#2.exe (the file exists)",
            "  record of x#9 deleted: it has no \"Mode\" number" } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.what );
        RunAccount account;
        for ( const Child &child : c.children )
            Tell( account, child );
        EXPECT_EQ( c.lines, Lines( account ) );
        // Without an event the type is 0. The identifier is checked just for runs that have an
        // event.
        EXPECT_EQ( c.lines.empty() ? 0 : EVENTLOG_INFORMATION_TYPE, account.EventType() );
        if ( !c.lines.empty() )
        {
            // Written as a number, so that a changed identifier in the message table fails here.
            // The top two bits are the severity: 0x40000001 >> 30 is 1, informational, which
            // agrees with the event type above.
            EXPECT_EQ( 0x40000001u, account.EventId() );
        }
    }
}

// Every driver of the catalogue and the remover, each with more records than
// a line names: every driver keeps its lines and the remover's line is the
// last, whatever the number of drivers.
TEST( MainRunAccount, TheLimitsHoldEveryChildOfTheCatalogue )
{
    RunAccount account;
    // Has to be larger than NamedUsers and NamedDeleted, or the "more" counts computed below would
    // make no sense.
    const unsigned int many = 5000;
    std::vector< std::string > wanted = { Heading };
    // Walks the catalogue from its last entry to its first. The test and the decrement are one
    // expression because the index is unsigned: with three entries i is 2, 1, 0, and the loop ends
    // without using a wrapped index.
    for ( unsigned int i = DriverManagement::Gen4::CatalogueSize; i-- > 0; )
    {
        const wchar_t *name = DriverManagement::Gen4::Catalogue[ i ]->serviceName;
        account.Handling( name, false );
        // Live and deleted records are told alternately, yet all live ones are expected first and
        // the deleted ones after them. The account has to group them and not just repeat the order
        // of the calls.
        for ( unsigned int r = 0; r < many; ++r )
        {
            account.Judged( L"user", FileRecord( Reason::FileExists, App ), false );
            account.Judged( L"gone", FileRecord( Reason::FileGone, Gone ), true );
        }
        account.Ended( Ending::Live );
        account.Purged( name, false, PurgeResult::StillUsed );
        // The count covers the live records alone: 5000, not the 10000 that were told.
        wanted.push_back( Narrow( name ) + ": kept: used by " + std::to_string( many ) + " applications:" );
        for ( unsigned int u = 0; u < RunAccount::NamedUsers; ++u )
            wanted.push_back( "  user, from C:\\Apps\\Fixed\\app.exe (the file exists)" );
        // What goes beyond the named ones is summed up in one line, for the users here and for the
        // deleted records below, each group with its own limit.
        wanted.push_back( "  and " + std::to_string( many - RunAccount::NamedUsers ) + " more applications" );
        for ( unsigned int d = 0; d < RunAccount::NamedDeleted; ++d )
            wanted.push_back( "  record of gone deleted: its file C:\\Apps\\Gone\\app.exe no longer exists" );
        wanted.push_back( "  and " + std::to_string( many - RunAccount::NamedDeleted ) + " more records deleted" );
    }
    Tell( account, Remover( PurgeResult::StillUsed ) );
    wanted.push_back( RemoverKept );
    EXPECT_EQ( wanted, Lines( account ) );
}

TEST( MainRunAccount, ALongLineIsCutToTheLengthOfALine )
{
    RunAccount account;
    // The path alone is twice as long as a line may be, so the cut falls inside it whatever words
    // stand before it.
    const std::wstring file = L"C:\\" + std::wstring( 2 * RunAccount::MaximumLineLength, L'x' ) + L".exe";
    Tell( account, Used( L"vxlnk03", { { L"long", FileRecord( Reason::FileGone, file.c_str() ), true } } ) );
    const std::vector< std::string > lines = Lines( account );
    // Heading, driver and record. The checks below index the third line, so the test must stop
    // here if it is not there.
    ASSERT_EQ( 3u, lines.size() );
    // The length is exactly the maximum, with the three dots counted in it.
    EXPECT_EQ( static_cast< size_t >( RunAccount::MaximumLineLength ), lines[ 2 ].size() );
    const std::string start = "  record of long deleted: its file C:\\xxx";
    EXPECT_EQ( start, lines[ 2 ].substr( 0, start.size() ) );
    // An 'x' right before the dots shows that the end of the path was dropped, ".exe" included,
    // and the line's beginning kept.
    EXPECT_EQ( "x...", lines[ 2 ].substr( lines[ 2 ].size() - 4 ) );
}

// The system's own text of a Win32 code, as a reader of the event sees it.
std::string SystemText( unsigned int code )
{
    wchar_t text[ 512 ];
    // Language 0 lets the system pick the language, so the expected text follows the machine the
    // test runs on. FORMAT_MESSAGE_IGNORE_INSERTS is needed because some system texts hold inserts
    // such as %1 and no arguments are passed. On failure the length is 0 and the function returns
    // an empty string.
    const DWORD length = ::FormatMessageW( FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0, code, 0,
                                           text, 512, 0 );
    std::string narrow;
    // System texts end with a line break and may hold others inside; dropping them, and the blanks
    // left at the end, gives the single line that the event is expected to show.
    for ( DWORD i = 0; i < length; ++i )
        if ( text[ i ] != L'\r' && text[ i ] != L'\n' )
            narrow += static_cast< char >( text[ i ] );
    while ( !narrow.empty() && narrow.back() == ' ' )
        narrow.pop_back();
    return narrow;
}

// Covers what an early end adds to the account: the child that was being handled, the failure in
// words, the Windows error if there is one, the finished children, the open child, the outlook and
// the place of the raise.
TEST( MainRunAccount, ARunEndedEarlyTellsWhatFailedWhatWasDoneAndWhatComesNext )
{
    const char function[] = "static void LCommon::System::File::Delete(LUnicodeString)";
    LCommon::System::File::AccessDeniedException denied( ERROR_ACCESS_DENIED, function, 77 );
    // The account knows words for this call and writes "deleting a file". For FlushFileBuffers
    // below it has none and names the function instead, without its arguments.
    denied.SetCall( "DeleteFileU( path.Data() )" );
    LCommon::System::File::Exception unknownCall( ERROR_SHARING_VIOLATION, "void Other()", 12 );
    unknownCall.SetCall( "FlushFileBuffers( handle )" );
    // This exception and the next carry no Windows error code, so their events have no "Windows
    // error" line.
    const DriverManagement::BaseObject::UsageConflictException conflict( "unsigned int Stop()", 46 );
    const LMessageException assertion( "Assertion failed, m_objects.Length() != 0", "void Check()", 9 );
    const Record oldStick{ L"TrialTool", TimeRecord( 45 ), true };
    // The outlook that most of these events share. A stop left pending has its own, which names
    // the driver that stays until the stop completes.
    const std::string next = "What happens next: nothing more is done in this run; the remover runs again at the "
                             "next system start and goes on from there.";
    // SystemText returns an empty string when it fails; without this check the expected error
    // lines could be built from nothing.
    ASSERT_FALSE( SystemText( ERROR_ACCESS_DENIED ).empty() );

    struct Case
    {
        const char *what;
        std::vector< Child > done;
        // The child that is open when the run ends. Its result is not told, so the value its
        // helper fills in has no effect: Removed says Uninstalled, yet the expected line says that
        // the driver stays or that its removal was under way.
        Child handling;
        // A pointer to one of the exceptions above, which outlive the table. Holding a copy as the
        // base type would slice off the part that tells the kinds apart.
        const LBaseException *exception;
        std::vector< std::string > lines;
    };
    // The open child's line depends on how far it got. After Ended with Free, a usage conflict
    // gives the pending stop and another failure gives "its removal was under way"; without a call
    // of Ended the child is just "not finished". Children closed before keep the lines they have
    // in a finished run.
    const Case cases[] = {
        { "a stop left pending in the first driver, after its records went",
          {},
          Removed( L"vxenv01", { oldStick } ),
          &conflict,
          { "This run of the remover ended early, while handling vxenv01.",
            "What failed: the driver is in use and did not stop: its stop is still pending.",
            "vxenv01: no application uses it any more, so the remover sent it the stop control; its stop is still "
            "pending, so it stays installed for now.",
            "  record of TrialTool deleted: last used 45 days ago from a removable or network volume; such a record "
            "lasts 30 days",
            "What happens next: vxenv01 stays until its stop completes; nothing more is done in this run, and the "
            "remover runs again at the next system start and goes on from there.",
            "Raised in unsigned int Stop() at line 46." } },
        { "a file refused in the second driver",
          { Removed( L"vxenv01" ) },
          Removed( L"vxaid02" ),
          &denied,
          { "This run of the remover ended early, while handling vxaid02.", "What failed: deleting a file.",
            "Windows error 5: " + SystemText( ERROR_ACCESS_DENIED ),
            "vxenv01: removed: no application uses it any more.",
            "vxaid02: no application uses it any more; its removal was under way when the run ended.", next,
            std::string( "Raised in " ) + function + " at line 77." } },
        { "a call without words of its own, and a record not yet judged",
          {},
          { L"vxenv01", false, {}, false, Ending::Live, PurgeResult::StillUsed },
          &unknownCall,
          { "This run of the remover ended early, while handling vxenv01.",
            "What failed: the Windows call FlushFileBuffers.",
            "Windows error 32: " + SystemText( ERROR_SHARING_VIOLATION ),
            "vxenv01: not finished when the run ended.", next, "Raised in void Other() at line 12." } },
        { "the remover itself, after every driver",
          { Removed( L"vxenv01" ), Absent( L"vxaid02" ) },
          { L"vxclean01", true, {}, false, Ending::Live, PurgeResult::StillUsed },
          &denied,
          { "This run of the remover ended early, while handling vxclean01 (this remover).",
            "What failed: deleting a file.", "Windows error 5: " + SystemText( ERROR_ACCESS_DENIED ),
            "vxenv01: removed: no application uses it any more.", "vxaid02: not installed.",
            "vxclean01 (this remover): not finished when the run ended.", next,
            std::string( "Raised in " ) + function + " at line 77." } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.what );
        RunAccount account;
        for ( const Child &child : c.done )
            Tell( account, child );
        Tell( account, c.handling, /*finish=*/false );
        // Called while the last child is still open, since that is how the account knows what the
        // run was handling.
        account.EndedEarly( *c.exception );
        EXPECT_EQ( c.lines, Lines( account ) );
        EXPECT_EQ( EVENTLOG_WARNING_TYPE, account.EventType() );
        // The second kind of event, with severity 2 in the top two bits: a warning, as the event
        // type says.
        EXPECT_EQ( 0x80000002u, account.EventId() );
    }

    // Before the first child: nothing was done.
    RunAccount account;
    // No child was opened before this call, so the account can name none and says that the run had
    // not reached a driver.
    account.EndedEarly( assertion );
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ( ( std::vector< std::string >{
                   "This run of the remover ended early, before it handled any driver (while taking the management "
                   "lock or building its objects).",
                   "What failed: an internal check of the remover, \"Assertion failed, m_objects.Length() != 0\".",
                   "Nothing had been done in this run.", next, "Raised in void Check() at line 9." } ),
               Lines( account ) );
}

// Running out of memory is told without an exception object, so there is neither an error code nor
// a function and line to report, and the event ends with the outlook.
TEST( MainRunAccount, ARunOutOfMemoryTellsItWithoutARaiseSite )
{
    RunAccount account;
    // This driver is kept and none of its records is deleted, which in a finished run would be no
    // reason for an event. After an early end it is reported all the same.
    Tell( account, Used( L"vxenv01", { { L"PhotoStudio", FileRecord( Reason::FileExists, App ), false } } ) );
    // Opens the second driver and leaves it there, with no records and no ending told, so its line
    // can say no more than "not finished".
    account.Handling( L"vxaid02", false );
    account.EndedOutOfMemory();
    const std::vector< std::string > lines = {
        "This run of the remover ended early, while handling vxaid02.",
        "What failed: the remover ran out of memory.",
        "vxenv01: kept: used by 1 application:",
        "  PhotoStudio, from C:\\Apps\\Fixed\\app.exe (the file exists)",
        "vxaid02: not finished when the run ended.",
        "What happens next: nothing more is done in this run; the remover runs again at the next system start and "
        "goes on from there." };
    EXPECT_EQ( lines, Lines( account ) );
    EXPECT_EQ( EVENTLOG_WARNING_TYPE, account.EventType() );
}

} // namespace
