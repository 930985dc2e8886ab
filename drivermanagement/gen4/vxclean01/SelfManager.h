// The remover as the running remover sees itself, and everything one
// service run purges.
#pragma once

#include "drivermanagement/BaseComplexObject.h"
#include "drivermanagement/GenericLifeTime.h"
#include "drivermanagement/gen4/vxclean01/Manager.h"

namespace DriverManagement {
namespace ProjectSpecific {
namespace vxclean01 {

class SelfManager : public Gen4::WinNT::vxclean01::Manager
{
public:
    explicit SelfManager( LPtrRef< BasePeModuleContainer > container );

    // True only when the use of every one of the five drivers has ended,
    // asked of their lifetimes in catalogue order and stopping at the first
    // driver still needed. The remover itself takes no part.
    unsigned int IsExpired() override;
};

// The remover's SelfManager, then the managers of the five drivers. Purged
// last to first: the drivers first, the remover itself last.
class Accumulation : public BaseIndependedComplexObject
{
public:
    // Told of each child that Purge handles, before and after, and of what
    // each driver's lifetime decides in between; it only watches: what it
    // does never reaches the purge, and it must not throw.
    class Observer : public GenericLifeTime::Observer
    {
    public:
        void Judged( const LUnicodeString &, const GenericLifeTime::Verdict &, bool ) override {}
        void Ended( Ending ) override {}

        // name is the child's service name; self tells the remover itself.
        virtual void Handling( const wchar_t *name, bool self ) = 0;
        virtual void Purged( const wchar_t *name, bool self, PurgeResult result ) = 0;

    protected:
        ~Observer() = default;
    };

    Accumulation();
    // The observer outlives the accumulation's purges.
    explicit Accumulation( Observer &observer );

protected:
    PurgeResult PurgeChild( unsigned int index, unsigned int flags ) override;

private:
    Observer *m_observer;
};

// A SelfManager with the empty module container.
LPtrRef< SelfManager > MakeSelfManager();

} // namespace vxclean01
} // namespace ProjectSpecific
} // namespace DriverManagement
