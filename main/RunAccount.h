// The account of one service run in the "Application" event log, under the
// remover's own source: at most one event per run, written when the work is
// over through a source handle registered when the run starts.
//
// - A run that removed anything or left anything for the next restart: an
//   information event, one line per driver in the order the run handled
//   them (removed; removed, its file goes at the next restart; still used;
//   not installed), and a line for the remover when it removed itself.
// - A run that an exception ended early: a warning event naming what was
//   being handled, the exception's kind, its Win32 code where it has one and
//   where it was raised, what the run had already done, and that the rest
//   waits for the next system start.
// - A run that changed nothing writes nothing.
//
// The account only watches: nothing it does reaches the work, and nothing
// it does throws. A source that cannot be registered, an event that cannot
// be written or built is left unwritten. It keeps one line per child of the
// accumulation, whatever the number of usage records.
#pragma once

#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "foundation/LBaseException.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "system/LogReporter.h"

namespace Main {

class RunAccount : public DriverManagement::ProjectSpecific::vxclean01::Accumulation::Observer
{
public:
    // Registers the source; a failure leaves the account without one.
    RunAccount();
    RunAccount( const RunAccount & ) = delete;
    RunAccount &operator=( const RunAccount & ) = delete;

    void Handling( const wchar_t *name, bool self ) override;
    void Purged( const wchar_t *name, bool self, DriverManagement::PurgeResult result ) override;

    // The run ended with exception, while handling what Handling last
    // named (or before the first child).
    void EndedEarly( const LBaseException &exception );
    // The run ended because memory ran out.
    void EndedOutOfMemory();

    enum
    {
        // The insertion strings of each kind of event (Messages.mc).
        RunStrings = 7,
        EndedEarlyStrings = 10,
        MaximumStrings = EndedEarlyStrings
    };

    // The run's event as the event log gets it: its type (0 when the run
    // writes none) and its identifier in the message table.
    unsigned short EventType() const;
    unsigned long EventId() const;
    // Its insertion strings; answers their number (0 when the run writes
    // no event). Throws what building them may throw (running out of
    // memory).
    unsigned int EventStrings( LUnicodeString ( &strings )[ MaximumStrings ] ) const;

    // Writes the run's event, if it has one, and gives the source back.
    void Write();

private:
    enum
    {
        // The remover and the five drivers.
        MaximumLines = 6,
        MaximumMessage = LMessageException::MaximumMessageLength
    };

    struct Line
    {
        const wchar_t *name;
        bool self;
        DriverManagement::PurgeResult result;
    };

    bool Changed() const;
    // The lines of the children handled, the remover's only where it
    // removed itself, from strings[ 0 ] on; answers how many.
    unsigned int LineStrings( LUnicodeString *strings, bool self ) const;

    LPtrRef< LCommon::System::Log::Reporter > m_reporter;
    Line m_lines[ MaximumLines ];
    unsigned int m_lineCount;
    // What the run was handling when it ended, or null before the first child.
    const wchar_t *m_handling;
    bool m_handlingSelf;

    // What the exception told, null while the run has not ended early. The
    // function text is a static text.
    const wchar_t *m_kind;
    bool m_hasCode;
    unsigned int m_code;
    const char *m_function;
    unsigned int m_line;
    char m_message[ MaximumMessage + 1 ];
};

} // namespace Main
