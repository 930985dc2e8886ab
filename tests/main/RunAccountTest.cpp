// The service run's account, told a run as the accumulation and the work
// tell it, read back as the strings its event is written with; the events
// of whole runs on simulated machines are in tests/scenarios.
#include "main/RunAccount.h"

#include "drivermanagement/BaseObject.h"
#include "system/File.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DriverManagement::PurgeResult;
using Main::RunAccount;

// The strings of the account's event joined and cut into lines, as a reader
// of the event sees it; empty for no event.
std::vector< std::string > Lines( const RunAccount &account )
{
    LUnicodeString strings[ RunAccount::MaximumStrings ];
    const unsigned int count = account.EventStrings( strings );
    std::string text;
    for ( unsigned int i = 0; i < count; ++i )
        for ( unsigned int c = 0; c < strings[ i ].Length(); ++c )
            text += static_cast< char >( strings[ i ][ c ] );
    std::vector< std::string > lines;
    if ( !count )
        return lines;
    size_t start = 0;
    for ( size_t end; ( end = text.find( "\r\n", start ) ) != std::string::npos; start = end + 2 )
        lines.push_back( text.substr( start, end - start ) );
    lines.push_back( text.substr( start ) );
    return lines;
}

struct Child
{
    const wchar_t *name;
    bool self;
    PurgeResult result;
};

void Purge( RunAccount &account, const std::vector< Child > &children )
{
    for ( const Child &child : children )
    {
        account.Handling( child.name, child.self );
        account.Purged( child.name, child.self, child.result );
    }
}

const PurgeResult Removed = PurgeResult::Uninstalled;
const PurgeResult RemovedAtRestart = PurgeResult::UninstalledNeedReboot;
const PurgeResult StillUsed = PurgeResult::StillUsed;
const PurgeResult NotInstalled = PurgeResult::NotInstalled;

std::vector< Child > WholeRun( PurgeResult vxenv01, PurgeResult vxaid02, PurgeResult vxvol02, PurgeResult vxlnk04,
                          PurgeResult vxlnk03, PurgeResult self )
{
    return { { L"vxenv01", false, vxenv01 }, { L"vxaid02", false, vxaid02 }, { L"vxvol02", false, vxvol02 },
             { L"vxlnk04", false, vxlnk04 }, { L"vxlnk03", false, vxlnk03 }, { L"vxclean01", true, self } };
}

const char Heading[] = "This run of the remover removed what no application needs any more:";

TEST( MainRunAccount, AFinishedRunTellsEachDriverOnlyWhereItChangedSomething )
{
    struct Case
    {
        const char *what;
        std::vector< Child > children;
        std::vector< std::string > lines;
    };
    const Case cases[] = {
        { "every driver still used", WholeRun( StillUsed, StillUsed, StillUsed, StillUsed, StillUsed, StillUsed ), {} },
        { "nothing installed",
          WholeRun( NotInstalled, NotInstalled, NotInstalled, NotInstalled, NotInstalled, NotInstalled ),
          {} },
        { "a driver removed, the remover stays",
          WholeRun( Removed, StillUsed, NotInstalled, StillUsed, RemovedAtRestart, StillUsed ),
          { Heading, "vxenv01: removed", "vxaid02: still used", "vxvol02: not installed", "vxlnk04: still used",
            "vxlnk03: removed, its file goes at the next restart" } },
        { "only the remover goes",
          WholeRun( NotInstalled, NotInstalled, NotInstalled, NotInstalled, NotInstalled, RemovedAtRestart ),
          { Heading, "vxenv01: not installed", "vxaid02: not installed", "vxvol02: not installed",
            "vxlnk04: not installed", "vxlnk03: not installed",
            "vxclean01 (this remover): removed, its file goes at the next restart" } },
        { "a driver only partly removed",
          WholeRun( PurgeResult::PartlyUninstalled, StillUsed, StillUsed, StillUsed, StillUsed, StillUsed ),
          { Heading, "vxenv01: partly removed", "vxaid02: still used", "vxvol02: still used", "vxlnk04: still used",
            "vxlnk03: still used" } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.what );
        RunAccount account;
        Purge( account, c.children );
        EXPECT_EQ( c.lines, Lines( account ) );
        EXPECT_EQ( c.lines.empty() ? 0 : EVENTLOG_INFORMATION_TYPE, account.EventType() );
        if ( !c.lines.empty() )
        {
            EXPECT_EQ( 0x40000001u, account.EventId() );
        }
    }
}

TEST( MainRunAccount, ARunEndedEarlyTellsWhereWhyAndWhatWasDone )
{
    const char function[] = "static void LCommon::System::File::Delete(LUnicodeString)";
    const LCommon::System::File::AccessDeniedException denied( ERROR_ACCESS_DENIED, function, 77 );
    const DriverManagement::BaseObject::UsageConflictException conflict( "unsigned int Stop()", 46 );
    const LMessageException assertion( "Assertion failed, m_objects.Length() != 0", "void Check()", 9 );

    struct Case
    {
        const char *what;
        std::vector< Child > done;
        const wchar_t *handling;
        bool self;
        const LBaseException *exception;
        std::vector< std::string > lines;
    };
    const Case cases[] = {
        { "a file refused in the second driver",
          { { L"vxenv01", false, Removed } },
          L"vxaid02",
          false,
          &denied,
          { "This run of the remover ended early, while handling vxaid02.", "The cause: Windows error 5.",
            std::string( "Raised in " ) + function + " at line 77.", "Already done in this run:",
            "vxenv01: removed", "The rest waits for the next system start." } },
        { "a stop left pending in the first driver",
          {},
          L"vxenv01",
          false,
          &conflict,
          { "This run of the remover ended early, while handling vxenv01.",
            "The cause: usage conflict (a driver in use cannot be stopped now).",
            "Raised in unsigned int Stop() at line 46.", "Nothing had been done in this run.",
            "The rest waits for the next system start." } },
        { "a failed check before the first driver",
          {},
          0,
          false,
          &assertion,
          { "This run of the remover ended early, while handling the start of the run (the management lock and "
            "its objects).",
            "The cause: failed check, \"Assertion failed, m_objects.Length() != 0\".",
            "Raised in void Check() at line 9.",
            "Nothing had been done in this run.", "The rest waits for the next system start." } },
        { "the remover itself, after every driver",
          { { L"vxenv01", false, Removed },
            { L"vxaid02", false, RemovedAtRestart },
            { L"vxvol02", false, NotInstalled },
            { L"vxlnk04", false, StillUsed },
            { L"vxlnk03", false, Removed } },
          L"vxclean01",
          true,
          &denied,
          { "This run of the remover ended early, while handling vxclean01 (this remover).",
            "The cause: Windows error 5.", std::string( "Raised in " ) + function + " at line 77.",
            "Already done in this run:", "vxenv01: removed", "vxaid02: removed, its file goes at the next restart",
            "vxvol02: not installed", "vxlnk04: still used", "vxlnk03: removed",
            "The rest waits for the next system start." } },
    };
    for ( const Case &c : cases )
    {
        SCOPED_TRACE( c.what );
        RunAccount account;
        Purge( account, c.done );
        if ( c.handling )
            account.Handling( c.handling, c.self );
        account.EndedEarly( *c.exception );
        EXPECT_EQ( c.lines, Lines( account ) );
        EXPECT_EQ( EVENTLOG_WARNING_TYPE, account.EventType() );
        EXPECT_EQ( 0x80000002u, account.EventId() );
    }
}

TEST( MainRunAccount, ARunOutOfMemoryTellsItWithoutARaiseSite )
{
    RunAccount account;
    Purge( account, { { L"vxenv01", false, StillUsed } } );
    account.Handling( L"vxaid02", false );
    account.EndedOutOfMemory();
    const std::vector< std::string > lines = { "This run of the remover ended early, while handling vxaid02.",
                                               "The cause: out of memory.", "Already done in this run:",
                                               "vxenv01: still used", "The rest waits for the next system start." };
    EXPECT_EQ( lines, Lines( account ) );
    EXPECT_EQ( EVENTLOG_WARNING_TYPE, account.EventType() );
}

} // namespace
