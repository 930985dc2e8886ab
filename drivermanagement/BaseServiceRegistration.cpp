/*
 * Turns the stored settings into one service control manager entry and decides whether an existing
 * entry still matches them. Install builds on the two questions: a match ends it, a mismatch
 * rewrites the entry in place, and absence creates it. Both questions go through ConnectForQuery
 * and fall back to the registry key when the manager refuses the connection. Install and Remove
 * open the manager directly for their changes, so there the same refusal leaves as an exception.
 */
#include "drivermanagement/BaseServiceRegistration.h"

#include "foundation/Raise.h"
#include "system/Environment.h"
#include "system/File.h"
#include "system/RegistryKey.h"
#include "system/ServiceControlManager.h"

namespace DriverManagement {

using LCommon::System::Environment;
using LCommon::System::File;
using LCommon::System::RegistryKey;
using LCommon::System::ServiceControl::Manager;
typedef BaseServiceRegistration::Service Service;

namespace {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
const wchar_t DriversDirectory[] = L"\\SystemRoot\\system32\\drivers\\";
// The directories of DriversDirectory, outermost first.
const wchar_t *const DriversDirectories[] = { L"SystemRoot", L"system32", L"drivers" };
const unsigned int DriversDepth = sizeof( DriversDirectories ) / sizeof( DriversDirectories[ 0 ] );

// The manager for questions, or null when this caller may not connect to it.
LPtrRef< Manager > ConnectForQuery()
{
    try
    {
        return Manager::OpenLocal( Manager::AccessType::Connect );
    }
    catch ( const Manager::AccessDeniedException & )
    {
        // Null tells the callers to ask the registry instead; other failures to connect pass
        // through.
        return LPtrRef< Manager >();
    }
}

bool SameNamesInPlace( const LUnicodeStringArray &present, const LUnicodeStringArray &expected )
{
    // Equal lengths are settled first because the loop indexes both arrays up to
    // expected.Length(). Order counts: A, B against B, A is a mismatch.
    if ( present.Length() != expected.Length() )
        return false;
    for ( unsigned int i = 0; i < expected.Length(); ++i )
        if ( present[ i ] != expected[ i ] )
            return false;
    return true;
}

} // namespace

// Stores the settings without asking the manager, so an unsuitable one first shows when an
// operation uses it.
BaseServiceRegistration::BaseServiceRegistration( LUnicodeString name, LUnicodeString displayName,
                                                  LUnicodeString description, Service::Type serviceType,
                                                  Service::StartType startType,
                                                  Service::ErrorControlType errorControl,
                                                  LUnicodeString binaryPathName, LUnicodeString loadOrderGroup,
                                                  LUnicodeStringArray dependencies, LUnicodeString serviceStartName,
                                                  LUnicodeString password )
    : m_name( name ), m_displayName( displayName ), m_description( description ), m_serviceType( serviceType ),
      m_startType( startType ), m_errorControl( errorControl ), m_binaryPathName( binaryPathName ),
      m_loadOrderGroup( loadOrderGroup ), m_dependencies( dependencies ), m_serviceStartName( serviceStartName ),
      m_password( password )
{
}

unsigned int BaseServiceRegistration::IsInstalled()
{
    const LPtrRef< Manager > manager = ConnectForQuery();
    if ( !manager.Valid() )
        return IsRegistryKeyExist();
    return Service::IsExist( manager, m_name );
}

unsigned int BaseServiceRegistration::IsInstalledUpToDate()
{
    const LPtrRef< Manager > manager = ConnectForQuery();
    if ( !manager.Valid() )
        return IsRegistryKeyExist();
    LPtrRef< Service > service;
    try
    {
        service = Service::Open( manager, m_name, Service::AccessType::QueryConfig );
    }
    catch ( const Service::NotFoundException & )
    {
        // This 0 lets Install go on to its second question and from there to creation.
        return 0;
    }
    catch ( const Service::AccessDeniedException & )
    {
        // Existence is all this caller can learn.
        return IsInstalled();
    }
    return IsConfigUpToDate( *service->QueryConfig() );
}

unsigned int BaseServiceRegistration::IsConfigUpToDate( const Service::Config &config ) const
{
    // The length test comes first because an unset text would otherwise differ from whatever the
    // manager holds, and Install would rewrite the entry each time.
    if ( m_displayName.Length() && !config.GetDisplayName().IsSame( m_displayName ) )
        return 0;
    if ( config.GetType() != static_cast< unsigned int >( m_serviceType ) ||
         config.GetStartType() != static_cast< unsigned int >( m_startType ) ||
         config.GetErrorControl() != static_cast< unsigned int >( m_errorControl ) )
        return 0;
    // Normalising both sides keeps a mere difference of spelling, such as "drivers\f" against the
    // full form, from counting as a mismatch.
    if ( m_binaryPathName.Length() &&
         NormalizeImagePath( config.GetBinaryPath() ) != NormalizeImagePath( m_binaryPathName ) )
        return 0;
    if ( m_loadOrderGroup.Length() && !config.GetLoadOrderGroup().IsSame( m_loadOrderGroup ) )
        return 0;
    if ( m_dependencies.Length() && !SameNamesInPlace( config.GetDependencies(), m_dependencies ) )
        return 0;
    if ( m_serviceStartName.Length() && config.GetServiceStartName() != m_serviceStartName )
        return 0;
    return 1;
}

LUnicodeString BaseServiceRegistration::NormalizeImagePath( LUnicodeString path ) const
{
    if ( m_serviceType != Service::Type::KernelDriver )
        return Environment::ExpandVariables( path );
    const LUnicodeStringArray components = File::SplitPath( path );
    const unsigned int count = components.Length();
    // Zero components would make count - 1 wrap around, and more than four cannot name a file
    // directly in the drivers directory.
    if ( count == 0 || count > DriversDepth + 1 )
        return path;
    // The directories before the file name are the innermost count - 1 of
    // the drivers directory.
    const unsigned int first = DriversDepth - ( count - 1 );
    // For "drivers\f" count is 2 and first is 2, so just "drivers" is compared; for
    // "system32\drivers\f" they are 3 and 1. A bare "f" gives first 3 and skips the loop, so it is
    // taken as a file in the drivers directory.
    for ( unsigned int i = 0; i + 1 < count; ++i )
        if ( components[ i ] != LUnicodeString( DriversDirectories[ first + i ] ) )
            return path;
    return LUnicodeString( DriversDirectory ) + components[ count - 1 ];
}

InstallResult BaseServiceRegistration::Install( unsigned int )
{
    // The description and the password take no part in this test, so a difference in those alone
    // ends here as UpToDate.
    if ( IsInstalledUpToDate() )
        return InstallResult::UpToDate;
    if ( IsInstalled() )
    {
        // Changing an entry needs a right on the service itself, not the right to create services,
        // so Connect is enough for the manager.
        const LPtrRef< Service > service = Service::Open( Manager::OpenLocal( Manager::AccessType::Connect ), m_name,
                                                          Service::AccessType::ChangeConfig );
        try
        {
            service->ChangeConfig( m_displayName, m_serviceType, m_startType, m_errorControl, m_binaryPathName,
                                   m_loadOrderGroup, /*tag=*/0, m_dependencies, m_serviceStartName, m_password );
        }
        catch ( const Service::MarkedForDeleteException &e )
        {
            // The old entry disappears only with the next restart.
            throw BaseObject::NeedRebootImmediatelyException( L_SITE, &e );
        }
        return InstallResult::Updated;
    }
    LPtrRef< Service > service;
    try
    {
        service = Service::Create( Manager::OpenLocal( Manager::AccessType::CreateService ), m_name, m_displayName,
                                   Service::AccessType::AllAccess, m_serviceType, m_startType, m_errorControl,
                                   m_binaryPathName, m_loadOrderGroup, /*tag=*/0, m_dependencies, m_serviceStartName,
                                   m_password );
    }
    catch ( const Service::MarkedForDeleteException &e )
    {
        // An old entry of this name waits for deletion: Windows answers so
        // while its last handle is open elsewhere, and for a while after the
        // last one closed, when the name no longer opens. Nothing is made.
        throw BaseObject::NeedRebootImmediatelyException( L_SITE, &e );
    }
    // The service's key exists only once Create has succeeded, so the mark is removed after it;
    // the update branch does not touch it.
    RemoveWow64Mark();
    try
    {
        // Create takes no description, so it is written separately through the handle just
        // obtained. Any failure but NotSupportedException leaves Install although the entry
        // already exists.
        service->ChangeDescription( m_description );
    }
    catch ( const Service::NotSupportedException & )
    {
        // A system without service descriptions: the entry works without one.
    }
    return InstallResult::Installed;
}

RemoveResult BaseServiceRegistration::Remove( unsigned int )
{
    try
    {
        // Windows drops a deleted entry only when its last handle closes, so the service is held
        // just as a temporary of this statement and not in a variable.
        Service::Open( Manager::OpenLocal( Manager::AccessType::Connect ), m_name, Service::AccessType::Delete )
            ->Delete();
        return RemoveResult::Removed;
    }
    catch ( const Service::MarkedForDeleteException & )
    {
        return RemoveResult::RemovedNeedReboot;
    }
    catch ( const Service::NotFoundException & )
    {
        return RemoveResult::NotInstalled;
    }
}

unsigned int BaseServiceRegistration::IsRegistryKeyExist()
{
    return RegistryKey::LocalMachine()->IsChildExist( LUnicodeString( ServicesKey ) + m_name );
}

void BaseServiceRegistration::RemoveWow64Mark()
{
    try
    {
        // Both Open and DeleteValue can find nothing, and the one handler covers both. A refused
        // access is not absorbed and would end Install after the entry was created.
        RegistryKey::LocalMachine()
            ->Open( LUnicodeString( ServicesKey ) + m_name, RegistryKey::accessWrite )
            ->DeleteValue( L"WOW64" );
    }
    catch ( const RegistryKey::NotFoundException & )
    {
    }
}

} // namespace DriverManagement
