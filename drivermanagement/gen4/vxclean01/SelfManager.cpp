#include "drivermanagement/gen4/vxclean01/SelfManager.h"

#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/Catalogue.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "foundation/Raise.h"

namespace DriverManagement {
namespace ProjectSpecific {
namespace vxclean01 {

namespace {

// A catalogue driver's manager, whose lifetime tells observer (where there
// is one) what its purges decide.
LPtrRef< BaseObject > MakeDriver( const Gen4::DriverTable &table, GenericLifeTime::Observer *observer )
{
    if ( table.opensStatusDevice )
        return Gen4::TableOpenableManager::Make( table, observer );
    return Gen4::TableManager::Make( table, observer );
}

// The drivers of the catalogue, in its order.
void AddDrivers( BaseComplexObject &composite, GenericLifeTime::Observer *observer )
{
    for ( const Gen4::DriverTable *table : Gen4::Catalogue )
        composite.Add( MakeDriver( *table, observer ) );
}

// The children of the accumulation by index: the remover, then the drivers
// in catalogue order.
const wchar_t *ChildName( unsigned int index )
{
    return index == 0 ? Gen4::WinNT::vxclean01::ServiceName : Gen4::Catalogue[ index - 1 ]->serviceName;
}

} // namespace

SelfManager::SelfManager( LPtrRef< BasePeModuleContainer > container ) : Manager( container )
{
}

unsigned int SelfManager::IsExpired()
{
    LPtrRef< BaseIndependedComplexObject > drivers( new BaseIndependedComplexObject );
    AddDrivers( *drivers, /*observer=*/0 );
    return drivers->IsExpired();
}

Accumulation::Accumulation() : m_observer( 0 )
{
    Add( MakeSelfManager() );
    AddDrivers( *this, /*observer=*/0 );
}

Accumulation::Accumulation( Observer &observer ) : m_observer( &observer )
{
    Add( MakeSelfManager() );
    AddDrivers( *this, &observer );
}

PurgeResult Accumulation::PurgeChild( unsigned int index, unsigned int flags )
{
    if ( !m_observer )
        return BaseIndependedComplexObject::PurgeChild( index, flags );
    m_observer->Handling( ChildName( index ), index == 0 );
    const PurgeResult result = BaseIndependedComplexObject::PurgeChild( index, flags );
    m_observer->Purged( ChildName( index ), index == 0, result );
    return result;
}

LPtrRef< SelfManager > MakeSelfManager()
{
    return LPtrRef< SelfManager >( new SelfManager( NullPeModuleContainer::Create() ) );
}

} // namespace vxclean01
} // namespace ProjectSpecific
} // namespace DriverManagement
