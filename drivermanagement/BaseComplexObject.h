// Composite managed objects. Queries visit the children first to last and
// stop at the first child that decides the answer. The state changes of
// BaseIndependedComplexObject visit every child: building up (Activate,
// Install) first to last, tearing down (Deactivate, Remove, Uninstall,
// Purge) last to first, and combine the results. An exception from a child
// ends the operation at once; what earlier children did stays done.
//
// Every operation asserts "m_objects.Length() != 0".
#pragma once

#include "drivermanagement/BaseObject.h"
#include "foundation/LClassArray.h"
#include "foundation/LPtrRef.h"

namespace DriverManagement {

class BaseComplexObject : public BaseObject
{
public:
    typedef LClassArray< LPtrRef< BaseObject >, LPtrRef< BaseObject >, 2 > Objects;

    // Appends a child; answers its index.
    unsigned int Add( LPtrRef< BaseObject > object );

    // True when every child is.
    unsigned int IsActiveMeet() override;
    // True when any child is.
    unsigned int IsInstalled() override;
    // True when every child is.
    unsigned int IsInstalledUpToDate() override;
    // True when every child is.
    unsigned int IsExpired() override;
    void Touch() override;

protected:
    void AssertNotEmpty() const;

    Objects m_objects;
};

class BaseIndependedComplexObject : public BaseComplexObject
{
public:
    ActivateResult Activate() override;
    DeactivateResult Deactivate() override;
    InstallResult Install( unsigned int flags ) override;
    // Not supported: asserts "Unreachable point".
    UpdateResult Update( unsigned int flags ) override;
    RemoveResult Remove( unsigned int flags ) override;
    UninstallResult Uninstall( unsigned int flags ) override;
    PurgeResult Purge( unsigned int flags ) override;
};

// The combining rules, one result at a time.
class InstallCombination
{
public:
    // Install and Activate results share the numbers 0 to 4.
    void Add( unsigned int result );
    // 4 when every result was 4; else 0, 1, 2 or 3 by fresh and need-reboot.
    unsigned int Result() const;

private:
    bool m_allUpToDate = true;
    bool m_needReboot = false;
    bool m_fresh = true;
};

class RemoveCombination
{
public:
    // Remove and Deactivate results share the numbers 0 to 2.
    void Add( unsigned int result );
    // 2 when every result was 2; else 1 when any was 1; else 0.
    unsigned int Result() const;

private:
    bool m_allNotInstalled = true;
    bool m_needReboot = false;
};

class UninstallCombination
{
public:
    // Uninstall and Purge results share the numbers 0 to 5.
    void Add( unsigned int result );
    // 5 when every result was 5; 4 when every result was 4 or 5; else 0 to 3
    // by clean and need-reboot (a 5 does not spoil clean).
    unsigned int Result() const;

private:
    bool m_allNotInstalled = true;
    bool m_allUnused = true;
    bool m_needReboot = false;
    bool m_clean = true;
};

} // namespace DriverManagement
