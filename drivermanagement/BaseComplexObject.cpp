/*
 * Folds the answers of an ordered list of children into the single answer of their composite.
 * Installing, removing and the like walk m_objects and feed each child's result into a combination
 * object made for that call, whose flags start at neutral values and move one way only; Result
 * then tests them in a fixed order of precedence. Activate, Deactivate and Purge borrow the
 * install, remove and uninstall combinations by converting their results there and back. A child
 * has to be added before any operation is called.
 */
#include "drivermanagement/BaseComplexObject.h"

#include "foundation/Raise.h"

namespace DriverManagement {

void InstallCombination::Add( InstallResult result )
{
    // Activate casts its children's results to this type, so a number above the last enumerator is
    // stopped here before it can alter a flag.
    if ( result > InstallResult::UpToDate )
        L_UNREACHABLE();
    m_allUpToDate = m_allUpToDate && result == InstallResult::UpToDate;
    m_needReboot = m_needReboot || result == InstallResult::InstalledNeedReboot ||
                   result == InstallResult::UpdatedNeedReboot;
    // UpToDate clears this flag as well: Installed followed by UpToDate leaves m_allUpToDate and
    // m_fresh both false, and Result answers Updated.
    m_fresh = m_fresh && ( result == InstallResult::Installed || result == InstallResult::InstalledNeedReboot );
}

InstallResult InstallCombination::Result() const
{
    // Has to come before the m_fresh test, because a run of UpToDate results has cleared m_fresh
    // and would otherwise end as Updated.
    if ( m_allUpToDate )
        return InstallResult::UpToDate;
    if ( m_fresh )
        return m_needReboot ? InstallResult::InstalledNeedReboot : InstallResult::Installed;
    return m_needReboot ? InstallResult::UpdatedNeedReboot : InstallResult::Updated;
}

void RemoveCombination::Add( RemoveResult result )
{
    if ( result > RemoveResult::NotInstalled )
        L_UNREACHABLE();
    // One child that was really removed settles this for good: NotInstalled, Removed, NotInstalled
    // combines to Removed.
    m_allNotInstalled = m_allNotInstalled && result == RemoveResult::NotInstalled;
    m_needReboot = m_needReboot || result == RemoveResult::RemovedNeedReboot;
}

RemoveResult RemoveCombination::Result() const
{
    if ( m_allNotInstalled )
        return RemoveResult::NotInstalled;
    return m_needReboot ? RemoveResult::RemovedNeedReboot : RemoveResult::Removed;
}

void UninstallCombination::Add( UninstallResult result )
{
    if ( result > UninstallResult::NotInstalled )
        L_UNREACHABLE();
    m_allNotInstalled = m_allNotInstalled && result == UninstallResult::NotInstalled;
    m_allUnused = m_allUnused && ( result == UninstallResult::StillUsed || result == UninstallResult::NotInstalled );
    m_needReboot = m_needReboot || result == UninstallResult::UninstalledNeedReboot ||
                   result == UninstallResult::PartlyUninstalledNeedReboot;
    // StillUsed clears this flag without setting m_needReboot, so Uninstalled with StillUsed gives
    // PartlyUninstalled, while Uninstalled with NotInstalled stays Uninstalled.
    m_clean = m_clean && ( result == UninstallResult::Uninstalled || result == UninstallResult::UninstalledNeedReboot ||
                           result == UninstallResult::NotInstalled );
}

UninstallResult UninstallCombination::Result() const
{
    // When every result was NotInstalled, m_allUnused and m_clean are true as well, so testing
    // this any later would answer StillUsed.
    if ( m_allNotInstalled )
        return UninstallResult::NotInstalled;
    if ( m_allUnused )
        return UninstallResult::StillUsed;
    if ( m_clean )
        return m_needReboot ? UninstallResult::UninstalledNeedReboot : UninstallResult::Uninstalled;
    return m_needReboot ? UninstallResult::PartlyUninstalledNeedReboot : UninstallResult::PartlyUninstalled;
}

unsigned int BaseComplexObject::Add( LPtrRef< BaseObject > object )
{
    return m_objects.Append( object );
}

void BaseComplexObject::AssertNotEmpty() const
{
    L_ASSERT( m_objects.Length() != 0 );
}

unsigned int BaseComplexObject::IsActiveMeet()
{
    AssertNotEmpty();
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        if ( !m_objects[ i ]->IsActiveMeet() )
            return 0;
    return 1;
}

// One installed child is enough here, whereas IsInstalledUpToDate needs all of them, so a
// half-installed composite can answer 1 to this and 0 to the other.
unsigned int BaseComplexObject::IsInstalled()
{
    AssertNotEmpty();
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        if ( m_objects[ i ]->IsInstalled() )
            return 1;
    return 0;
}

unsigned int BaseComplexObject::IsInstalledUpToDate()
{
    AssertNotEmpty();
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        if ( !m_objects[ i ]->IsInstalledUpToDate() )
            return 0;
    return 1;
}

unsigned int BaseComplexObject::IsExpired()
{
    AssertNotEmpty();
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        if ( !m_objects[ i ]->IsExpired() )
            return 0;
    return 1;
}

void BaseComplexObject::Touch()
{
    AssertNotEmpty();
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        m_objects[ i ]->Touch();
}

ActivateResult BaseIndependedComplexObject::Activate()
{
    AssertNotEmpty();
    InstallCombination combination;
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        combination.Add( static_cast< InstallResult >( m_objects[ i ]->Activate() ) );
    return static_cast< ActivateResult >( combination.Result() );
}

DeactivateResult BaseIndependedComplexObject::Deactivate()
{
    AssertNotEmpty();
    RemoveCombination combination;
    // Tests i before decrementing it: two children give the indexes 1 and 0, and the unsigned
    // counter needs no comparison below zero.
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( static_cast< RemoveResult >( m_objects[ i ]->Deactivate() ) );
    return static_cast< DeactivateResult >( combination.Result() );
}

InstallResult BaseIndependedComplexObject::Install( unsigned int flags )
{
    AssertNotEmpty();
    InstallCombination combination;
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        combination.Add( m_objects[ i ]->Install( flags ) );
    return combination.Result();
}

UpdateResult BaseIndependedComplexObject::Update( unsigned int )
{
    L_UNREACHABLE();
}

RemoveResult BaseIndependedComplexObject::Remove( unsigned int flags )
{
    AssertNotEmpty();
    RemoveCombination combination;
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( m_objects[ i ]->Remove( flags ) );
    return combination.Result();
}

UninstallResult BaseIndependedComplexObject::Uninstall( unsigned int flags )
{
    AssertNotEmpty();
    UninstallCombination combination;
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( m_objects[ i ]->Uninstall( flags ) );
    return combination.Result();
}

PurgeResult BaseIndependedComplexObject::Purge( unsigned int flags )
{
    AssertNotEmpty();
    UninstallCombination combination;
    // Goes through the virtual PurgeChild so that an override sees each child; StillUsed from one
    // child does not keep the rest from being purged.
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( ToUninstallResult( PurgeChild( i, flags ) ) );
    return ToPurgeResult( combination.Result() );
}

PurgeResult BaseIndependedComplexObject::PurgeChild( unsigned int index, unsigned int flags )
{
    return m_objects[ index ]->Purge( flags );
}

} // namespace DriverManagement
