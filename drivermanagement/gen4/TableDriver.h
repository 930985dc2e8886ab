// The parts and the manager of a catalogue driver, built from its table:
// its usage lifetime, module file, service registration and event-log
// source, and the manager that joins them. One set of classes serves the
// five drivers; each driver's namespace names them (DriverFamily.h), and
// every object keeps the table it was built with.
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "drivermanagement/BaseDriverModule.h"
#include "drivermanagement/BaseLegacyDriver.h"
#include "drivermanagement/BaseLegacyDriverRegistration.h"
#include "drivermanagement/BaseLogSource.h"
#include "drivermanagement/BaseOpenable.h"
#include "drivermanagement/gen4/DriverTable.h"
#include "drivermanagement/gen4/GenericLifeTime.h"

namespace DriverManagement {
namespace Gen4 {

// Attaches and detaches through the driver's usage device, control code 0.
class TableLifeTime : public GenericLifeTime
{
public:
    TableLifeTime( const DriverTable &table, LUnicodeString unique, LUnicodeString filePathName );

    // A lifetime with no user of its own: it reads and clears the records
    // of others.
    static LPtrRef< TableLifeTime > Make( const DriverTable &table,
                                          DriverManagement::GenericLifeTime::Observer *observer = 0 );

    void AttachThroughDriver( unsigned int newlyInstalled ) override;
    void DetachThroughDriver() override;

private:
    const DriverTable &m_table;
};

// The driver's file in the drivers directory. Where the table has the
// signature switch and m_checkSignature is 1, an up-to-date file must also
// carry a valid image signature (on NT 5 and later).
class TableModule : public BaseDriverModule
{
public:
    // checkSignature counts only where the table has the switch.
    TableModule( const DriverTable &table, LPtrRef< BasePeModuleContainer > container,
                 unsigned int checkSignature = 0 );

    unsigned int IsInstalledUpToDate() override;

protected:
    const DriverTable &m_table;
    unsigned int m_checkSignature;
};

// A kernel driver started at boot, normal error control, no description,
// no dependencies.
class TableRegistration : public BaseLegacyDriverRegistration
{
public:
    explicit TableRegistration( const DriverTable &table );
};

// The driver's source in the "System" log: no categories, error, warning
// and information events, the driver file as event message file.
class TableLogSource : public BaseLogSource
{
public:
    explicit TableLogSource( const DriverTable &table );
};

class TableManager : public BaseLegacyDriver
{
public:
    // The module and the registration, then the driver of both, then the
    // log source as its third part: the parts, in order, are module,
    // registration, log source.
    TableManager( const DriverTable &table, LPtrRef< BaseLifeTime > lifeTime,
                  LPtrRef< BasePeModuleContainer > container, unsigned int checkSignature = 0 );

    // The manager with the empty module container: it removes, uninstalls
    // and purges, and never installs. The signature switch is off. Its
    // lifetime tells observer, where there is one, what its purges decide.
    static LPtrRef< TableManager > Make( const DriverTable &table,
                                         DriverManagement::GenericLifeTime::Observer *observer = 0 );

    // The usage device opens.
    unsigned int IsActive() override;
    // The loaded driver meets the container's build type, version and
    // target system (which the empty container cannot tell: its assertion).
    unsigned int IsActiveUpToDate() override;
    // Where the table allows: the service control manager's start and stop;
    // elsewhere nothing, and 0.
    unsigned int Start() override;
    unsigned int Stop() override;

protected:
    const DriverTable &m_table;
    LPtrRef< BasePeModuleContainer > m_container;
};

// A manager whose driver offers a status device. Opening it translates the
// driver's answers: 0xE0000001 IncompatibleOsException, 0xE0000004
// SafeModeDetectedException, 0xE0000003 UsageConflictException where the
// table says so; any other failure is the open's own exception.
class TableOpenableManager : public TableManager, public BaseOpenable
{
public:
    using TableManager::TableManager;

    // As TableManager::Make.
    static LPtrRef< TableOpenableManager > Make( const DriverTable &table,
                                                 DriverManagement::GenericLifeTime::Observer *observer = 0 );

    LPtrRef< LCommon::System::Handle > Open() override;

    // What a failure of opening the status device with code means, for the
    // driver of table: one of the core's exceptions, or the open's own
    // failure, which Open throws on unchanged.
    enum class StatusMeaning
    {
        OwnFailure,
        IncompatibleOs,
        UsageConflict,
        SafeMode
    };
    static StatusMeaning MeaningOfStatus( const DriverTable &table, unsigned int code );
};

} // namespace Gen4
} // namespace DriverManagement
