/*
 * Turns calls on managed objects into journal lines and scripted results, so that a test can
 * compare which calls arrived and in what order. A test drives an object through Call, which maps
 * an Operation to the matching virtual method. In ScriptedObject the overrides end in Answer,
 * which writes the journal line first and then throws or returns the number stored for that
 * operation. MinimalObject has no such table: it records its calls and returns plain fields.
 * Objects that share a journal add to one list, so the order of calls across them is kept too.
 */
#include "ScriptedObject.h"

#include "foundation/Raise.h"

namespace DriverManagementTest {

using namespace DriverManagement;

// The names become part of the journal lines, so changing one changes what tests must expect.
// None, and a value outside the enumeration, both end at the last return.
const char *OperationName( Operation operation )
{
    switch ( operation )
    {
    case Operation::IsActiveMeet:
        return "IsActiveMeet";
    case Operation::Activate:
        return "Activate";
    case Operation::Deactivate:
        return "Deactivate";
    case Operation::IsInstalled:
        return "IsInstalled";
    case Operation::IsInstalledUpToDate:
        return "IsInstalledUpToDate";
    case Operation::Install:
        return "Install";
    case Operation::Update:
        return "Update";
    case Operation::Remove:
        return "Remove";
    case Operation::Uninstall:
        return "Uninstall";
    case Operation::Purge:
        return "Purge";
    case Operation::IsExpired:
        return "IsExpired";
    case Operation::Touch:
        return "Touch";
    case Operation::None:
        break;
    }
    return "None";
}

// The flags reach the five operations that take them, Install, Update, Remove, Uninstall and
// Purge; for the rest they are ignored. An exception from the object passes through to the caller.
unsigned int Call( BaseObject &object, Operation operation, unsigned int flags )
{
    switch ( operation )
    {
    case Operation::IsActiveMeet:
        return object.IsActiveMeet();
    case Operation::Activate:
        return static_cast< unsigned int >( object.Activate() );
    case Operation::Deactivate:
        return static_cast< unsigned int >( object.Deactivate() );
    case Operation::IsInstalled:
        return object.IsInstalled();
    case Operation::IsInstalledUpToDate:
        return object.IsInstalledUpToDate();
    case Operation::Install:
        return static_cast< unsigned int >( object.Install( flags ) );
    case Operation::Update:
        return static_cast< unsigned int >( object.Update( flags ) );
    case Operation::Remove:
        return static_cast< unsigned int >( object.Remove( flags ) );
    case Operation::Uninstall:
        return static_cast< unsigned int >( object.Uninstall( flags ) );
    case Operation::Purge:
        return static_cast< unsigned int >( object.Purge( flags ) );
    case Operation::IsExpired:
        return object.IsExpired();
    case Operation::Touch:
        // Touch returns nothing, so the 0 is made up here, and a number set for Touch by SetAnswer
        // is not seen by the caller.
        object.Touch();
        return 0;
    case Operation::None:
        break;
    }
    // None names no method, so a caller must not pass it.
    L_UNREACHABLE();
}

// An object "m" asked to Touch adds "m.Touch". The journal is used through a plain pointer, so it
// must outlive the object.
void MinimalObject::Record( Operation operation )
{
    m_journal->push_back( m_name + "." + OperationName( operation ) );
}

// The flags are written in decimal: Remove with 0x10 on "r" adds "r.Remove(16)".
void MinimalObject::Record( Operation operation, unsigned int flags )
{
    m_journal->push_back( m_name + "." + OperationName( operation ) + "(" + std::to_string( flags ) + ")" );
}

unsigned int MinimalObject::IsInstalled()
{
    Record( Operation::IsInstalled );
    return installed;
}

InstallResult MinimalObject::Install( unsigned int flags )
{
    Record( Operation::Install, flags );
    // The cast checks no range, so a test can make the object return a number that InstallResult
    // does not name.
    return static_cast< InstallResult >( installResult );
}

RemoveResult MinimalObject::Remove( unsigned int flags )
{
    Record( Operation::Remove, flags );
    return static_cast< RemoveResult >( removeResult );
}

// The empty initializer sets all twelve answers to 0. None is passed to Answer by no override, so
// nothing throws until ThrowOn is called.
ScriptedObject::ScriptedObject( const char *name, Journal *journal )
    : MinimalObject( name, journal ), m_answers(), m_throwOn( Operation::None )
{
}

unsigned int ScriptedObject::Answer( Operation operation )
{
    Record( operation );
    // The throw follows the record, so a failing call still shows in the journal. It repeats on
    // each call until ThrowOn names another operation.
    if ( operation == m_throwOn )
        L_THROW( BaseObject::UsageConflictException );
    // The array has one slot for each value below None, that is 0 to 11; None itself would index
    // past its end.
    return m_answers[ Index( operation ) ];
}

// The flags go into the journal line but do not influence the answer.
unsigned int ScriptedObject::Answer( Operation operation, unsigned int flags )
{
    Record( operation, flags );
    if ( operation == m_throwOn )
        L_THROW( BaseObject::UsageConflictException );
    return m_answers[ Index( operation ) ];
}

unsigned int ScriptedObject::IsActiveMeet()
{
    return Answer( Operation::IsActiveMeet );
}

ActivateResult ScriptedObject::Activate()
{
    return static_cast< ActivateResult >( Answer( Operation::Activate ) );
}

DeactivateResult ScriptedObject::Deactivate()
{
    return static_cast< DeactivateResult >( Answer( Operation::Deactivate ) );
}

// Replaces MinimalObject's version, so the installed field has no effect here; the same holds for
// installResult and removeResult.
unsigned int ScriptedObject::IsInstalled()
{
    return Answer( Operation::IsInstalled );
}

unsigned int ScriptedObject::IsInstalledUpToDate()
{
    return Answer( Operation::IsInstalledUpToDate );
}

InstallResult ScriptedObject::Install( unsigned int flags )
{
    return static_cast< InstallResult >( Answer( Operation::Install, flags ) );
}

UpdateResult ScriptedObject::Update( unsigned int flags )
{
    return static_cast< UpdateResult >( Answer( Operation::Update, flags ) );
}

RemoveResult ScriptedObject::Remove( unsigned int flags )
{
    return static_cast< RemoveResult >( Answer( Operation::Remove, flags ) );
}

UninstallResult ScriptedObject::Uninstall( unsigned int flags )
{
    return static_cast< UninstallResult >( Answer( Operation::Uninstall, flags ) );
}

PurgeResult ScriptedObject::Purge( unsigned int flags )
{
    return static_cast< PurgeResult >( Answer( Operation::Purge, flags ) );
}

unsigned int ScriptedObject::IsExpired()
{
    return Answer( Operation::IsExpired );
}

void ScriptedObject::Touch()
{
    // The number is dropped, but going through Answer keeps the call recorded and lets ThrowOn
    // apply to it.
    Answer( Operation::Touch );
}

} // namespace DriverManagementTest
