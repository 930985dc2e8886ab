// Stand-in children for the composites: managed objects that answer from a
// script and write every call they receive, with its flags, to a journal
// that the test owns ("b.Purge(1)", "a.IsInstalled").
#pragma once

#include "drivermanagement/BaseObject.h"
#include "foundation/LPtrRef.h"

#include <string>
#include <vector>

namespace DriverManagementTest {

typedef std::vector< std::string > Journal;

// The twelve operations, in slot order.
enum class Operation : unsigned int
{
    IsActiveMeet,
    Activate,
    Deactivate,
    IsInstalled,
    IsInstalledUpToDate,
    Install,
    Update,
    Remove,
    Uninstall,
    Purge,
    IsExpired,
    Touch,
    None
};

const char *OperationName( Operation operation );

// Calls the operation; answers its result as a number (0 for Touch).
unsigned int Call( DriverManagement::BaseObject &object, Operation operation, unsigned int flags );

// Supplies only what every concrete object must (IsInstalled, Install,
// Remove); everything else is BaseObject's default.
class MinimalObject : public DriverManagement::BaseObject
{
public:
    MinimalObject( const char *name, Journal *journal ) : m_name( name ), m_journal( journal ) {}

    unsigned int installed = 0;
    unsigned int installResult = 0;
    unsigned int removeResult = 0;

    unsigned int IsInstalled() override;
    DriverManagement::InstallResult Install( unsigned int flags ) override;
    DriverManagement::RemoveResult Remove( unsigned int flags ) override;

protected:
    void Record( Operation operation );
    void Record( Operation operation, unsigned int flags );

    std::string m_name;
    Journal *m_journal;
};

// Overrides all twelve operations. Each answers Answer( operation ), which
// may lie outside its enumeration; the operation named by ThrowOn throws
// UsageConflictException after it is recorded.
class ScriptedObject : public MinimalObject
{
public:
    ScriptedObject( const char *name, Journal *journal );

    static LPtrRef< ScriptedObject > Create( const char *name, Journal *journal )
    {
        return LPtrRef< ScriptedObject >( new ScriptedObject( name, journal ) );
    }

    void SetAnswer( Operation operation, unsigned int answer ) { m_answers[ Index( operation ) ] = answer; }
    void ThrowOn( Operation operation ) { m_throwOn = operation; }

    unsigned int IsActiveMeet() override;
    DriverManagement::ActivateResult Activate() override;
    DriverManagement::DeactivateResult Deactivate() override;
    unsigned int IsInstalled() override;
    unsigned int IsInstalledUpToDate() override;
    DriverManagement::InstallResult Install( unsigned int flags ) override;
    DriverManagement::UpdateResult Update( unsigned int flags ) override;
    DriverManagement::RemoveResult Remove( unsigned int flags ) override;
    DriverManagement::UninstallResult Uninstall( unsigned int flags ) override;
    DriverManagement::PurgeResult Purge( unsigned int flags ) override;
    unsigned int IsExpired() override;
    void Touch() override;

private:
    static unsigned int Index( Operation operation ) { return static_cast< unsigned int >( operation ); }
    unsigned int Answer( Operation operation );
    unsigned int Answer( Operation operation, unsigned int flags );

    unsigned int m_answers[ static_cast< unsigned int >( Operation::None ) ];
    Operation m_throwOn;
};

} // namespace DriverManagementTest
