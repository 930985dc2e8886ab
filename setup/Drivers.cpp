/*
 * Keeps one constant table that ties each driver's catalogue entry to its image identifier and to
 * a function that builds its manager. At and Find hand out rows of that table itself, not copies,
 * so the address of a row identifies its driver. To install one, the kit makes a lifetime with
 * MakeLifeTime and passes it with the loaded image to the row's makeManager.
 */
#include "setup/Drivers.h"

#include "drivermanagement/gen4/vxaid02sys/vxaid02sys.h"
#include "drivermanagement/gen4/vxenv01sys/vxenv01sys.h"
#include "drivermanagement/gen4/vxlnk03sys/vxlnk03sys.h"
#include "drivermanagement/gen4/vxlnk04/vxlnk04.h"
#include "drivermanagement/gen4/vxvol02sys/vxvol02sys.h"
#include "foundation/Raise.h"
#include "setup/PayloadIds.h"

namespace Setup {

namespace Gen4 = DriverManagement::Gen4;
using DriverManagement::BaseLegacyDriver;
using DriverManagement::BaseLifeTime;
using DriverManagement::BasePeModuleContainer;

namespace {

// The table is a template argument, so each instance is a plain function of the same signature and
// fits the makeManager pointer.
template < class ManagerType, const Gen4::DriverTable &table >
LPtrRef< BaseLegacyDriver > MakeManager( LPtrRef< BaseLifeTime > lifeTime, LPtrRef< BasePeModuleContainer > container )
{
    return LPtrRef< BaseLegacyDriver >( new ManagerType( table, lifeTime, container, /*checkSignature=*/1 ) );
}

// The row order is the order in which install and detach work through the drivers.
const Drivers::Driver Catalogue[] = {
    { Gen4::vxlnk03sys::Table, VXSETUP_PAYLOAD_VXLNK03,
      MakeManager< Gen4::vxlnk03sys::Manager, Gen4::vxlnk03sys::Table > },
    { Gen4::WinNT::vxlnk04::Table, VXSETUP_PAYLOAD_VXLNK04,
      MakeManager< Gen4::WinNT::vxlnk04::Manager, Gen4::WinNT::vxlnk04::Table > },
    { Gen4::vxvol02sys::Table, VXSETUP_PAYLOAD_VXVOL02,
      MakeManager< Gen4::vxvol02sys::Manager, Gen4::vxvol02sys::Table > },
    { Gen4::vxaid02sys::Table, VXSETUP_PAYLOAD_VXAID02,
      MakeManager< Gen4::vxaid02sys::Manager, Gen4::vxaid02sys::Table > },
    { Gen4::vxenv01sys::Table, VXSETUP_PAYLOAD_VXENV01,
      MakeManager< Gen4::vxenv01sys::Manager, Gen4::vxenv01sys::Table > },
};
// Kit sizes its arrays by Count and loops up to it, so a new row needs a new Count.
static_assert( sizeof( Catalogue ) / sizeof( Catalogue[ 0 ] ) == Drivers::Count, "one row per catalogue driver" );

} // namespace

const Drivers::Driver &Drivers::At( unsigned int index )
{
    L_ASSERT( index < Count );
    return Catalogue[ index ];
}

const Drivers::Driver *Drivers::Find( const LUnicodeString &name )
{
    for ( const Driver &driver : Catalogue )
        if ( name == LUnicodeString( driver.table.serviceName ) )
            return &driver;
    // Null is an ordinary answer, which the kit reports as an unknown driver name.
    return 0;
}

LPtrRef< BaseLifeTime > Drivers::MakeLifeTime( const Driver &driver, const LUnicodeString &unique,
                                               const LUnicodeString &filePathName )
{
    // Detach passes an empty filePathName here, install the application's full path.
    return LPtrRef< BaseLifeTime >( new Gen4::TableLifeTime( driver.table, unique, filePathName ) );
}

} // namespace Setup
