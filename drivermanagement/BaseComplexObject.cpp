#include "drivermanagement/BaseComplexObject.h"

#include "foundation/Raise.h"

namespace DriverManagement {

void InstallCombination::Add( unsigned int result )
{
    if ( result > 4 )
        L_UNREACHABLE();
    m_allUpToDate = m_allUpToDate && result == 4;
    m_needReboot = m_needReboot || result == 1 || result == 3;
    m_fresh = m_fresh && result < 2;
}

unsigned int InstallCombination::Result() const
{
    if ( m_allUpToDate )
        return 4;
    if ( m_fresh )
        return m_needReboot ? 1 : 0;
    return m_needReboot ? 3 : 2;
}

void RemoveCombination::Add( unsigned int result )
{
    if ( result > 2 )
        L_UNREACHABLE();
    m_allNotInstalled = m_allNotInstalled && result == 2;
    m_needReboot = m_needReboot || result == 1;
}

unsigned int RemoveCombination::Result() const
{
    if ( m_allNotInstalled )
        return 2;
    return m_needReboot ? 1 : 0;
}

void UninstallCombination::Add( unsigned int result )
{
    if ( result > 5 )
        L_UNREACHABLE();
    m_allNotInstalled = m_allNotInstalled && result == 5;
    m_allUnused = m_allUnused && result >= 4;
    m_needReboot = m_needReboot || result == 1 || result == 3;
    m_clean = m_clean && ( result < 2 || result == 5 );
}

unsigned int UninstallCombination::Result() const
{
    if ( m_allNotInstalled )
        return 5;
    if ( m_allUnused )
        return 4;
    if ( m_clean )
        return m_needReboot ? 1 : 0;
    return m_needReboot ? 3 : 2;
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
        combination.Add( static_cast< unsigned int >( m_objects[ i ]->Activate() ) );
    return static_cast< ActivateResult >( combination.Result() );
}

DeactivateResult BaseIndependedComplexObject::Deactivate()
{
    AssertNotEmpty();
    RemoveCombination combination;
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( static_cast< unsigned int >( m_objects[ i ]->Deactivate() ) );
    return static_cast< DeactivateResult >( combination.Result() );
}

InstallResult BaseIndependedComplexObject::Install( unsigned int flags )
{
    AssertNotEmpty();
    InstallCombination combination;
    for ( unsigned int i = 0; i < m_objects.Length(); ++i )
        combination.Add( static_cast< unsigned int >( m_objects[ i ]->Install( flags ) ) );
    return static_cast< InstallResult >( combination.Result() );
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
        combination.Add( static_cast< unsigned int >( m_objects[ i ]->Remove( flags ) ) );
    return static_cast< RemoveResult >( combination.Result() );
}

UninstallResult BaseIndependedComplexObject::Uninstall( unsigned int flags )
{
    AssertNotEmpty();
    UninstallCombination combination;
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( static_cast< unsigned int >( m_objects[ i ]->Uninstall( flags ) ) );
    return static_cast< UninstallResult >( combination.Result() );
}

PurgeResult BaseIndependedComplexObject::Purge( unsigned int flags )
{
    AssertNotEmpty();
    UninstallCombination combination;
    for ( unsigned int i = m_objects.Length(); i-- > 0; )
        combination.Add( static_cast< unsigned int >( m_objects[ i ]->Purge( flags ) ) );
    return static_cast< PurgeResult >( combination.Result() );
}

} // namespace DriverManagement
