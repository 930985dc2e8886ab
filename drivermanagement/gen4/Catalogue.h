// The catalogue: the tables of the five drivers, in catalogue order. The
// remover's composites, the number of drivers and everything sized by it are
// derived from this one list.
#pragma once

#include "drivermanagement/gen4/vxaid02sys/vxaid02sys.h"
#include "drivermanagement/gen4/vxenv01sys/vxenv01sys.h"
#include "drivermanagement/gen4/vxlnk03sys/vxlnk03sys.h"
#include "drivermanagement/gen4/vxlnk04/vxlnk04.h"
#include "drivermanagement/gen4/vxvol02sys/vxvol02sys.h"

namespace DriverManagement {
namespace Gen4 {

inline constexpr const DriverTable *Catalogue[] = { &vxlnk03sys::Table, &WinNT::vxlnk04::Table,
                                                    &vxvol02sys::Table, &vxaid02sys::Table,
                                                    &vxenv01sys::Table };
inline constexpr unsigned int CatalogueSize = sizeof( Catalogue ) / sizeof( Catalogue[ 0 ] );

} // namespace Gen4
} // namespace DriverManagement
