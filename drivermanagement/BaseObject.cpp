/*
 * Supplies the default behaviour of managed objects and the conversions between their result
 * enumerations. A derived class must provide IsInstalled, Install and Remove; the default Update,
 * Uninstall and Purge call these virtually and translate what comes back. A value outside the
 * known enumerators ends in L_UNREACHABLE.
 */
#include "drivermanagement/BaseObject.h"

#include "foundation/Raise.h"

namespace DriverManagement {

namespace {

// Matches by name because the numbers differ: NotInstalled is 2 in RemoveResult but 5 in the
// targets, where 2 means PartlyUninstalled.
template < class To, class From >
To FromRemove( From result )
{
    switch ( result )
    {
    case From::Removed:
        return To::Uninstalled;
    case From::RemovedNeedReboot:
        return To::UninstalledNeedReboot;
    case From::NotInstalled:
        return To::NotInstalled;
    }
    L_UNREACHABLE();
}

// Casts the number, so both enumerations must keep identical values with NotInstalled (5) as the
// largest; a 6 is refused.
template < class To, class From >
To Same( From result )
{
    const unsigned int value = static_cast< unsigned int >( result );
    if ( value > static_cast< unsigned int >( From::NotInstalled ) )
        L_UNREACHABLE();
    return static_cast< To >( value );
}

} // namespace

UninstallResult ToUninstallResult( RemoveResult result )
{
    return FromRemove< UninstallResult >( result );
}

PurgeResult ToPurgeResult( RemoveResult result )
{
    return FromRemove< PurgeResult >( result );
}

PurgeResult ToPurgeResult( UninstallResult result )
{
    return Same< PurgeResult >( result );
}

UninstallResult ToUninstallResult( PurgeResult result )
{
    return Same< UninstallResult >( result );
}

UpdateResult ToUpdateResult( InstallResult result )
{
    switch ( result )
    {
    case InstallResult::Installed:
    case InstallResult::Updated:
        return UpdateResult::Updated;
    case InstallResult::InstalledNeedReboot:
    case InstallResult::UpdatedNeedReboot:
        return UpdateResult::UpdatedNeedReboot;
    case InstallResult::UpToDate:
        return UpdateResult::UpToDate;
    }
    L_UNREACHABLE();
}

unsigned int BaseObject::IsActiveMeet()
{
    return 1;
}

ActivateResult BaseObject::Activate()
{
    return ActivateResult::AlreadyActive;
}

DeactivateResult BaseObject::Deactivate()
{
    return DeactivateResult::NotActive;
}

unsigned int BaseObject::IsInstalledUpToDate()
{
    return IsInstalled();
}

UpdateResult BaseObject::Update( unsigned int flags )
{
    // Checked first so that Update does not create a missing object through Install.
    if ( !IsInstalled() )
        return UpdateResult::NotInstalled;
    return ToUpdateResult( Install( flags ) );
}

UninstallResult BaseObject::Uninstall( unsigned int flags )
{
    return ToUninstallResult( Remove( flags ) );
}

PurgeResult BaseObject::Purge( unsigned int flags )
{
    // No users are consulted here, so StillUsed cannot result; a shared object has to override
    // this.
    return ToPurgeResult( Remove( flags ) );
}

unsigned int BaseObject::IsExpired()
{
    return 1;
}

void BaseObject::Touch()
{
}

} // namespace DriverManagement
