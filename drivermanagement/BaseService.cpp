/*
 * Combines what the parts say about installation with the running state that a subclass reports
 * through IsActive. Install and Remove hand the parts to ServiceActivation with a callback to
 * Activate or Deactivate, and these work through the virtual Start and Stop, so an override of
 * either takes effect on both routes.
 */
#include "drivermanagement/BaseService.h"

#include "drivermanagement/ServiceActivation.h"

namespace DriverManagement {

BaseService::BaseService( LUnicodeString name, LPtrRef< BasePeModule > module,
                          LPtrRef< BaseServiceRegistration > registration )
    : m_parts( new BaseIndependedComplexObject ), m_name( name )
{
    AddPart( module );
    AddPart( registration );
}

unsigned int BaseService::AddPart( LPtrRef< BaseObject > part )
{
    return m_parts->Add( part );
}

unsigned int BaseService::IsActiveMeet()
{
    // Only a running instance that is not the expected one gives 0; a stopped service passes.
    return ( IsActiveUpToDate() || !IsActive() ) ? 1 : 0;
}

ActivateResult BaseService::Activate()
{
    // With the default IsActiveUpToDate a running service ends here, so Reactivated needs an
    // override that tells instances apart.
    if ( IsActiveUpToDate() )
        return ActivateResult::AlreadyActive;
    ActivateResult result = ActivateResult::Activated;
    if ( IsActive() )
    {
        Stop();
        result = ActivateResult::Reactivated;
    }
    Start();
    return result;
}

DeactivateResult BaseService::Deactivate()
{
    if ( !IsActive() )
        return DeactivateResult::NotActive;
    Stop();
    return DeactivateResult::Deactivated;
}

unsigned int BaseService::IsInstalled()
{
    // A service that still runs counts as installed even when its parts are gone.
    return ( m_parts->IsInstalled() || IsActive() ) ? 1 : 0;
}

unsigned int BaseService::IsInstalledUpToDate()
{
    return ( m_parts->IsInstalledUpToDate() && IsActiveUpToDate() ) ? 1 : 0;
}

InstallResult BaseService::Install( unsigned int flags )
{
    return ServiceActivation::Install( *m_parts, flags, [this] { return Activate(); } );
}

RemoveResult BaseService::Remove( unsigned int flags )
{
    return ServiceActivation::Remove( *m_parts, flags, [this] { return Deactivate(); } );
}

unsigned int BaseService::IsActiveUpToDate()
{
    return IsActive();
}

void BaseService::Start()
{
    ServiceActivation::Start( m_name );
}

void BaseService::Stop()
{
    ServiceActivation::Stop( m_name, /*refusalAllowed=*/false );
}

} // namespace DriverManagement
