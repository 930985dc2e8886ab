#include "drivermanagement/gen4/vxclean01/SelfManager.h"

#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/vxaid02sys/vxaid02sys.h"
#include "drivermanagement/gen4/vxenv01sys/vxenv01sys.h"
#include "drivermanagement/gen4/vxlnk03sys/vxlnk03sys.h"
#include "drivermanagement/gen4/vxlnk04/vxlnk04.h"
#include "drivermanagement/gen4/vxvol02sys/vxvol02sys.h"

namespace DriverManagement {
namespace ProjectSpecific {
namespace vxclean01 {

namespace {

// The five drivers, in catalogue order.
void AddDrivers( BaseComplexObject &composite )
{
    composite.Add( Gen4::vxlnk03sys::MakeManager() );
    composite.Add( Gen4::WinNT::vxlnk04::MakeManager() );
    composite.Add( Gen4::vxvol02sys::MakeManager() );
    composite.Add( Gen4::vxaid02sys::MakeManager() );
    composite.Add( Gen4::vxenv01sys::MakeManager() );
}

} // namespace

SelfManager::SelfManager( LPtrRef< BasePeModuleContainer > container ) : Manager( container )
{
}

unsigned int SelfManager::IsExpired()
{
    LPtrRef< BaseIndependedComplexObject > drivers( new BaseIndependedComplexObject );
    AddDrivers( *drivers );
    return drivers->IsExpired();
}

Accumulation::Accumulation()
{
    Add( MakeSelfManager() );
    AddDrivers( *this );
}

LPtrRef< SelfManager > MakeSelfManager()
{
    return LPtrRef< SelfManager >( new SelfManager( NullPeModuleContainer::Create() ) );
}

} // namespace vxclean01
} // namespace ProjectSpecific
} // namespace DriverManagement
