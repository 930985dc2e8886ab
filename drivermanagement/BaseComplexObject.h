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

protected:
    // Purges the child at index; Purge calls it once per child, last to
    // first. A composite that watches its children overrides it.
    virtual PurgeResult PurgeChild( unsigned int index, unsigned int flags );
};

// The combining rules, one result at a time. A result outside its
// enumeration asserts "Unreachable point".
class InstallCombination
{
public:
    // Activate results share the numbers of the Install results.
    void Add( InstallResult result );
    // UpToDate when every result was; else Installed or Updated (fresh when
    // every result was an install), with NeedReboot when any asked for it.
    InstallResult Result() const;

private:
    bool m_allUpToDate = true;
    bool m_needReboot = false;
    bool m_fresh = true;
};

class RemoveCombination
{
public:
    // Deactivate results share the numbers of the Remove results.
    void Add( RemoveResult result );
    // NotInstalled when every result was; else RemovedNeedReboot when any
    // was; else Removed.
    RemoveResult Result() const;

private:
    bool m_allNotInstalled = true;
    bool m_needReboot = false;
};

class UninstallCombination
{
public:
    // Purge results share the numbers of the Uninstall results.
    void Add( UninstallResult result );
    // NotInstalled when every result was; StillUsed when every result was
    // StillUsed or NotInstalled; else Uninstalled or PartlyUninstalled (clean
    // when every result was Uninstalled, with or without reboot, or
    // NotInstalled), with NeedReboot when any asked for it.
    UninstallResult Result() const;

private:
    bool m_allNotInstalled = true;
    bool m_allUnused = true;
    bool m_needReboot = false;
    bool m_clean = true;
};

} // namespace DriverManagement
