/*
 * Ties a driver's presence to the use recorded in m_lifeTime. Install puts the parts in place and
 * then attaches a use; Uninstall detaches it and leaves the rest to Purge, which removes the
 * driver only when no use holds it.
 */
#include "drivermanagement/BaseLegacyDriver.h"

#include "drivermanagement/ServiceActivation.h"
#include "foundation/Raise.h"

namespace DriverManagement {

BaseLegacyDriver::BaseLegacyDriver( LUnicodeString name, LPtrRef< BaseLifeTime > lifeTime,
                                    LPtrRef< BaseObject > module, LPtrRef< BaseObject > registration )
    : m_name( name ), m_lifeTime( lifeTime )
{
    // The order matters: the module is in place before it is registered, and removal, running
    // backwards, drops the registration before the file.
    AddPart( module );
    AddPart( registration );
}

unsigned int BaseLegacyDriver::IsInstalledUpToDate()
{
    return ( BaseDriver::IsInstalledUpToDate() && m_lifeTime->IsAttached() ) ? 1 : 0;
}

InstallResult BaseLegacyDriver::Install( unsigned int flags )
{
    // Attaching follows the install, so an install that throws records no use.
    const InstallResult result = BaseDriver::Install( flags );
    switch ( result )
    {
    case InstallResult::Installed:
    case InstallResult::InstalledNeedReboot:
        m_lifeTime->Attach( 1 );
        break;
    case InstallResult::Updated:
    case InstallResult::UpdatedNeedReboot:
    case InstallResult::UpToDate:
        m_lifeTime->Attach( 0 );
        break;
    default:
        L_UNREACHABLE();
    }
    return result;
}

UninstallResult BaseLegacyDriver::Uninstall( unsigned int flags )
{
    try
    {
        m_lifeTime->Detach();
    }
    catch ( const BaseLifeTime::ObjectNotFoundException & )
    {
    }
    // Reached even when there was nothing to detach, so leftover parts are still removed.
    return ToUninstallResult( Purge( flags ) );
}

PurgeResult BaseLegacyDriver::Purge( unsigned int flags )
{
    try
    {
        // Returns before Remove, so a driver still in use is neither stopped nor deleted.
        if ( !m_lifeTime->Purge() )
            return PurgeResult::StillUsed;
    }
    catch ( const BaseLifeTime::ObjectNotFoundException & )
    {
        // No service key: nothing records a user.
    }
    return ToPurgeResult( Remove( flags ) );
}

unsigned int BaseLegacyDriver::IsExpired()
{
    return m_lifeTime->IsExpired();
}

void BaseLegacyDriver::Touch()
{
    m_lifeTime->Attach( 0 );
}

unsigned int BaseLegacyDriver::Start()
{
    ServiceActivation::Start( m_name );
    return 1;
}

unsigned int BaseLegacyDriver::Stop()
{
    // A 0 from here becomes DeactivatedNeedReboot in Deactivate.
    return ServiceActivation::Stop( m_name, /*refusalAllowed=*/true );
}

} // namespace DriverManagement
