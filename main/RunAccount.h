// The account of one service run in the "Application" event log, under the
// remover's own source: at most one event per run, written when the work is
// over through a source handle registered when the run starts.
//
// - A run that changed the machine (a driver or the remover removed, or a
//   usage record deleted): an information event. Each driver has a line in
//   the order the run handled them, saying what was done and why: removed,
//   and what waits for the next restart where something does; kept, and the
//   applications that use it (a bounded number named with their files, then
//   how many more), or that it was installed before any application asked
//   for its removal; not installed. Below a driver's line, each usage record
//   the run deleted, with its reason (a bounded number, then how many more).
//   Last the remover's own line.
// - A run that an exception ended early: a warning event with the same
//   lines for what the run had done (the driver it was handling included),
//   what failed in words, the Win32 code with the system's text, what
//   happens next, and, last, where it was raised.
// - A run that changed nothing writes nothing.
//
// The account only watches: nothing it does reaches the work, and nothing
// it does throws. What it needs from the lifetimes it is told as they
// decide; what waits for the restart it reads once the work is over, before
// the lock is left (ReadBack). A source that cannot be registered, an event
// that cannot be written or built is left unwritten.
#pragma once

#include "drivermanagement/gen4/Catalogue.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "foundation/LBaseException.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "system/LogReporter.h"

#include "MessageInserts.h"

namespace Main {

class RunAccount : public DriverManagement::ProjectSpecific::vxclean01::Accumulation::Observer
{
public:
    typedef DriverManagement::GenericLifeTime::Verdict Verdict;

    // Registers the source; a failure leaves the account without one.
    RunAccount();
    RunAccount( const RunAccount & ) = delete;
    RunAccount &operator=( const RunAccount & ) = delete;

    void Handling( const wchar_t *name, bool self ) override;
    void Purged( const wchar_t *name, bool self, DriverManagement::PurgeResult result ) override;
    void Judged( const LUnicodeString &name, const Verdict &verdict, bool deleted ) override;
    void Ended( Ending ending ) override;

    // After the work, while the lock is held: whether the files of what was
    // removed with a restart pending are still there, and whether those
    // drivers are still loaded.
    void ReadBack();

    // The run ended with exception, while handling what Handling last
    // named (or before the first child).
    void EndedEarly( const LBaseException &exception );
    // The run ended because memory ran out.
    void EndedOutOfMemory();

    // The insertion strings, as main/Messages.mc takes them, by name.
    enum : unsigned int
    {
        StringCount = VXCLEAN01_EVENT_STRINGS,
        HeadingString = 0,
        // A warning's: what failed, and the Win32 code with its text.
        FailureString = 1,
        WindowsCodeString = 2,
        FirstLineString = 3,
        // A warning's: what happens next, and where it was raised.
        NextString = StringCount - 2,
        SiteString = StringCount - 1,
        LineStrings = NextString - FirstLineString
    };

    // How many records a driver's lines name: applications that keep it,
    // records deleted; the rest is counted on one more line each.
    enum : unsigned int
    {
        Children = DriverManagement::Gen4::CatalogueSize + 1,
        NamedUsers = 3,
        // As many deleted records as the strings leave room for, at most 8.
        RoomPerDriver = ( LineStrings - 1 ) / DriverManagement::Gen4::CatalogueSize,
        NamedDeleted = RoomPerDriver >= 1 + NamedUsers + 1 + 8 + 1 ? 8 : RoomPerDriver - ( 1 + NamedUsers + 1 + 1 ),
        LinesPerDriver = 1 + NamedUsers + 1 + NamedDeleted + 1,
        // A line is cut there: a file path may be 32,767 characters long.
        MaximumLineLength = 640
    };
    // The limits of the event log: a message inserts %1 to %99; ReportEvent
    // takes strings of at most 31,839 characters and, with all of them,
    // refuses an event of more than 261,991 bytes (0x3FF67).
    static_assert( static_cast< unsigned int >( StringCount ) <=
                       static_cast< unsigned int >( LCommon::System::Log::Reporter::MaximumStrings ),
                   "a message inserts at most 99 strings" );
    static_assert( RoomPerDriver >= 1 + NamedUsers + 1 + 1 + 1, "no room for a driver's lines in the event" );
    static_assert( NamedDeleted >= 1 && DriverManagement::Gen4::CatalogueSize * LinesPerDriver + 1 <= LineStrings,
                   "the drivers' lines do not fit the event's strings" );
    static_assert( MaximumLineLength + 2 <= 31839, "a string of the event is longer than ReportEvent takes" );
    static_assert( StringCount * ( MaximumLineLength + 3 ) * sizeof( wchar_t ) <= 0x3FF67,
                   "the event is larger than ReportEvent takes" );

    // The run's event as the event log gets it: its type (0 when the run
    // writes none) and its identifier in the message table.
    unsigned short EventType() const;
    unsigned long EventId() const;
    // Its insertion strings; answers their number (0 when the run writes
    // no event). Throws what building them may throw (running out of
    // memory).
    unsigned int EventStrings( LUnicodeString ( &strings )[ StringCount ] ) const;

    // Writes the run's event, if it has one, and gives the source back.
    void Write();

private:
    enum
    {
        MaximumMessage = LMessageException::MaximumMessageLength
    };

    struct Child
    {
        const wchar_t *name;
        bool self;
        // Purged: the result stands; otherwise the run ended in it.
        bool purged;
        DriverManagement::PurgeResult result;
        bool ended;
        Ending ending;
        // The applications that keep it, and the records deleted, as their
        // lines read; and how many of each there were.
        LUnicodeString users[ NamedUsers ];
        unsigned int userCount;
        LUnicodeString deleted[ NamedDeleted ];
        unsigned int deletedCount;
        // Read back after the work.
        bool read;
        bool fileLeft;
        bool loaded;
    };

    Child *Find( const wchar_t *name, bool self );
    bool Changed() const;
    // The lines of the children, from strings[ FirstLineString ] on.
    void LineStringsOf( LUnicodeString *strings ) const;
    void StatusLine( const Child &child, LUnicodeString &text ) const;

    LPtrRef< LCommon::System::Log::Reporter > m_reporter;
    Child m_children[ Children ];
    unsigned int m_childCount;
    // What the run is handling, or null before the first child and between
    // children.
    Child *m_handling;
    // A line could not be kept for want of memory.
    bool m_short;

    // What the exception told, null while the run has not ended early. The
    // function text is a static text.
    const wchar_t *m_kind;
    bool m_usageConflict;
    bool m_hasCode;
    unsigned int m_code;
    const char *m_function;
    const char *m_call;
    unsigned int m_line;
    char m_message[ MaximumMessage + 1 ];
};

} // namespace Main
