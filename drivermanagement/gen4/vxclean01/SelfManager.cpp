#include "drivermanagement/gen4/vxclean01/SelfManager.h"

#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "drivermanagement/gen4/vxaid02sys/vxaid02sys.h"
#include "drivermanagement/gen4/vxenv01sys/vxenv01sys.h"
#include "drivermanagement/gen4/vxlnk03sys/vxlnk03sys.h"
#include "drivermanagement/gen4/vxlnk04/vxlnk04.h"
#include "drivermanagement/gen4/vxvol02sys/vxvol02sys.h"
#include "foundation/Raise.h"

namespace DriverManagement {
namespace ProjectSpecific {
namespace vxclean01 {

namespace {

// The children of the accumulation by index: the remover, then the five
// drivers in catalogue order (AddDrivers).
const wchar_t *const ChildNames[] = { Gen4::WinNT::vxclean01::ServiceName, Gen4::vxlnk03sys::Table.serviceName,
                                      Gen4::WinNT::vxlnk04::Table.serviceName, Gen4::vxvol02sys::Table.serviceName,
                                      Gen4::vxaid02sys::Table.serviceName, Gen4::vxenv01sys::Table.serviceName };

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

Accumulation::Accumulation() : m_observer( 0 )
{
    Add( MakeSelfManager() );
    AddDrivers( *this );
    L_ASSERT( m_objects.Length() == sizeof( ChildNames ) / sizeof( ChildNames[ 0 ] ) );
}

Accumulation::Accumulation( Observer &observer ) : Accumulation()
{
    m_observer = &observer;
}

PurgeResult Accumulation::PurgeChild( unsigned int index, unsigned int flags )
{
    if ( !m_observer )
        return BaseIndependedComplexObject::PurgeChild( index, flags );
    m_observer->Handling( ChildNames[ index ], index == 0 );
    const PurgeResult result = BaseIndependedComplexObject::PurgeChild( index, flags );
    m_observer->Purged( ChildNames[ index ], index == 0, result );
    return result;
}

LPtrRef< SelfManager > MakeSelfManager()
{
    return LPtrRef< SelfManager >( new SelfManager( NullPeModuleContainer::Create() ) );
}

} // namespace vxclean01
} // namespace ProjectSpecific
} // namespace DriverManagement
