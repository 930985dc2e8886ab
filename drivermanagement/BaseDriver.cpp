/*
 * Joins a driver's stored parts with its running instance. Install and Remove hand the parts to
 * ServiceActivation together with a callback to Activate or Deactivate, which in turn rely on the
 * derived class's Start and Stop. A derived class has to add its parts before the part operations
 * are used.
 */
#include "drivermanagement/BaseDriver.h"

#include "drivermanagement/ServiceActivation.h"
#include "foundation/Raise.h"

namespace DriverManagement {

BaseDriver::BaseDriver() : m_parts( new BaseIndependedComplexObject )
{
}

unsigned int BaseDriver::AddPart( LPtrRef< BaseObject > part )
{
    return m_parts->Add( part );
}

unsigned int BaseDriver::IsActiveMeet()
{
    // A stopped driver passes; only a running instance that is not the expected one answers 0.
    return ( IsActiveUpToDate() || !IsActive() ) ? 1 : 0;
}

ActivateResult BaseDriver::Activate()
{
    // With the default IsActiveUpToDate a running driver returns here, so the restart below needs
    // an override that tells versions apart.
    if ( IsActiveUpToDate() )
        return ActivateResult::AlreadyActive;
    if ( IsActive() )
    {
        // Start again only what really stopped.
        const bool restarted = Stop() && Start();
        return restarted ? ActivateResult::Reactivated : ActivateResult::ReactivatedNeedReboot;
    }
    return Start() ? ActivateResult::Activated : ActivateResult::ActivatedNeedReboot;
}

DeactivateResult BaseDriver::Deactivate()
{
    if ( !IsActive() )
        return DeactivateResult::NotActive;
    return Stop() ? DeactivateResult::Deactivated : DeactivateResult::DeactivatedNeedReboot;
}

unsigned int BaseDriver::IsInstalled()
{
    // A driver still loaded after its parts are gone counts as installed.
    return ( m_parts->IsInstalled() || IsActive() ) ? 1 : 0;
}

unsigned int BaseDriver::IsInstalledUpToDate()
{
    return ( m_parts->IsInstalledUpToDate() && IsActiveUpToDate() ) ? 1 : 0;
}

InstallResult BaseDriver::Install( unsigned int flags )
{
    return ServiceActivation::Install( *m_parts, flags, [this] { return Activate(); } );
}

UpdateResult BaseDriver::Update( unsigned int )
{
    L_UNREACHABLE();
}

RemoveResult BaseDriver::Remove( unsigned int flags )
{
    return ServiceActivation::Remove( *m_parts, flags, [this] { return Deactivate(); } );
}

unsigned int BaseDriver::IsActiveUpToDate()
{
    return IsActive();
}

} // namespace DriverManagement
