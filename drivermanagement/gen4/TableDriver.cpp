/*
 * Turns one driver's constant table into the objects that look after that driver. The manager
 * hands the table to its module, registration and log source as it builds them, and several of
 * these objects keep a reference to it, so a table must outlive whatever is built from it.
 * Questions about the loaded driver go to its usage device, while starting and stopping go through
 * the base driver class once the table permits them. Opening the status device is a separate path,
 * where Windows error codes are turned into the core's exceptions.
 */
#include "drivermanagement/gen4/TableDriver.h"

#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/imagesigning/PeValidator.h"
#include "foundation/Raise.h"
#include "system/File.h"
#include "system/Manager.h"

namespace DriverManagement {
namespace Gen4 {

using LCommon::System::File;

namespace {

// The status device's answers that mean something to the core; the busy
// answer only where the table says so.
const struct
{
    unsigned int code;
    TableOpenableManager::StatusMeaning meaning;
    // Where this is true, the row counts for a table with busyMeansUsageConflict set and is passed
    // over for the others.
    bool onlyWhereBusyMeansConflict;
} StatusAnswers[] = {
    { 0xE0000001u, TableOpenableManager::StatusMeaning::IncompatibleOs, false },
    { 0xE0000003u, TableOpenableManager::StatusMeaning::UsageConflict, true },
    { 0xE0000004u, TableOpenableManager::StatusMeaning::SafeMode, false },
};

// Generic read, shared for reading, writing and deletion, existing only.
const unsigned int DeviceShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

TableLifeTime::TableLifeTime( const DriverTable &table, LUnicodeString unique, LUnicodeString filePathName )
    : GenericLifeTime( table.serviceName, unique, filePathName ), m_table( table )
{
}

LPtrRef< TableLifeTime > TableLifeTime::Make( const DriverTable &table,
                                              DriverManagement::GenericLifeTime::Observer *observer )
{
    LPtrRef< TableLifeTime > lifeTime( new TableLifeTime( table, L"", L"" ) );
    lifeTime->SetObserver( observer );
    return lifeTime;
}

void TableLifeTime::AttachThroughDriver( unsigned int newlyInstalled )
{
    // Reached from Attach after the registry has denied a write. A File::Exception thrown here
    // does not reach the caller as such: Attach replaces it with the registry's refusal.
    AttachByDevice( m_table.usageDevice, /*code=*/0, newlyInstalled );
}

void TableLifeTime::DetachThroughDriver()
{
    DetachByDevice( m_table.usageDevice, /*code=*/0 );
}

TableModule::TableModule( const DriverTable &table, LPtrRef< BasePeModuleContainer > container,
                          unsigned int checkSignature )
    : BaseDriverModule( table.fileName, container ), m_table( table ), m_checkSignature( checkSignature )
{
}

unsigned int TableModule::IsInstalledUpToDate()
{
    if ( !BaseDriverModule::IsInstalledUpToDate() )
        return 0;
    // Exactly 1 turns the check on; any other value, 2 for instance, leaves the base class's
    // answer standing.
    if ( !m_table.hasSignatureSwitch || m_checkSignature != 1 )
        return 1;
    if ( !LCommon::System::Manager::Instance().IsNt5OrLater() )
        return 1;
    // The signature is examined last, for a file that has already passed the base check, and the
    // validator's result becomes the answer.
    return ImageSigning1::PeValidator::IsSignatureValid( m_path );
}

TableRegistration::TableRegistration( const DriverTable &table )
    : BaseLegacyDriverRegistration( table.serviceName, table.displayName, /*description=*/L"",
                                    LCommon::System::ServiceControl::Service::StartType::Boot,
                                    LCommon::System::ServiceControl::Service::ErrorControlType::Normal,
                                    table.imagePath, table.loadOrderGroup, LUnicodeStringArray() )
{
}

TableLogSource::TableLogSource( const DriverTable &table )
    : BaseLogSource( L"System", table.serviceName, /*categoryCount=*/0,
                     EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE,
                     /*categoryMessageFile=*/L"", table.eventMessageFile, /*parameterMessageFile=*/L"" )
{
}

// Not delegating to a constructor that takes the registration: GCC leaves
// the registration made for such a delegation allocated when the target
// constructor throws (memory running out while the driver is built).
TableManager::TableManager( const DriverTable &table, LPtrRef< BaseLifeTime > lifeTime,
                            LPtrRef< BasePeModuleContainer > container, unsigned int checkSignature )
    : BaseLegacyDriver( table.serviceName, lifeTime,
                        LPtrRef< BaseObject >( new TableModule( table, container, checkSignature ) ),
                        LPtrRef< BaseObject >( new TableRegistration( table ) ) ),
      m_table( table ), m_container( container )
{
    // Added in the body because the base constructor takes just the first two parts; this keeps
    // the log source third.
    AddPart( LPtrRef< BaseObject >( new TableLogSource( table ) ) );
}

LPtrRef< TableManager > TableManager::Make( const DriverTable &table,
                                            DriverManagement::GenericLifeTime::Observer *observer )
{
    return LPtrRef< TableManager >(
        new TableManager( table, TableLifeTime::Make( table, observer ), NullPeModuleContainer::Create() ) );
}

unsigned int TableManager::IsActive()
{
    return IsDeviceExist( m_table.usageDevice );
}

unsigned int TableManager::IsActiveUpToDate()
{
    // The container is asked before the device is opened, so one that cannot answer fails here
    // even when the driver is not loaded.
    const BuildType buildType = m_container->GetBuildType();
    const unsigned long long version = m_container->GetVersion();
    const unsigned long long osVersion = m_container->GetTargetOsVersion();
    // The version is a minimum but the target system must match exactly: if the container says
    // 2.5, a loaded 2.3 gives 0 and a loaded 2.6 passes that test.
    return IsDeviceVersionMeet( m_table.usageDevice, m_table.versionQueryCode, buildType, version, osVersion );
}

unsigned int TableManager::Start()
{
    return m_table.mayStart ? BaseLegacyDriver::Start() : 0;
}

unsigned int TableManager::Stop()
{
    // A stop the table forbids gives the same 0 as a driver that refuses the stop control, so
    // callers cannot tell the two apart.
    return m_table.mayStop ? BaseLegacyDriver::Stop() : 0;
}

// Hides the inherited Make, whose result type would not fit the MakeManager of a driver with a
// status device.
LPtrRef< TableOpenableManager > TableOpenableManager::Make( const DriverTable &table,
                                                            DriverManagement::GenericLifeTime::Observer *observer )
{
    return LPtrRef< TableOpenableManager >(
        new TableOpenableManager( table, TableLifeTime::Make( table, observer ), NullPeModuleContainer::Create() ) );
}

LPtrRef< LCommon::System::Handle > TableOpenableManager::Open()
{
    try
    {
        LPtrRef< File > device( new File( m_table.statusDevice, File::Read, DeviceShare, /*flags=*/0, OPEN_EXISTING ) );
        return device->GetHandle();
    }
    catch ( const File::Exception &e )
    {
        // The cases that throw need no break, since L_THROW leaves the function.
        switch ( MeaningOfStatus( m_table, e.GetWindowsError() ) )
        {
        case StatusMeaning::IncompatibleOs:
            L_THROW( BaseObject::IncompatibleOsException );
        case StatusMeaning::UsageConflict:
            L_THROW( BaseObject::UsageConflictException );
        case StatusMeaning::SafeMode:
            L_THROW( BaseObject::SafeModeDetectedException );
        case StatusMeaning::OwnFailure:
            break;
        }
        // Rethrows the caught object itself, so a derived type such as File::NotFoundException
        // survives; throwing e by name would cut it down to File::Exception.
        throw;
    }
}

TableOpenableManager::StatusMeaning TableOpenableManager::MeaningOfStatus( const DriverTable &table,
                                                                           unsigned int code )
{
    // With busyMeansUsageConflict false, 0xE0000003 matches the second row's code but fails its
    // condition; the third row does not match either, so the result is OwnFailure.
    for ( const auto &answer : StatusAnswers )
        if ( answer.code == code && ( !answer.onlyWhereBusyMeansConflict || table.busyMeansUsageConflict ) )
            return answer.meaning;
    return StatusMeaning::OwnFailure;
}

} // namespace Gen4
} // namespace DriverManagement
