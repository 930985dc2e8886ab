// The names of one catalogue driver's classes and factories, in its own
// namespace:
//
//   namespace vxlnk03sys {
//   inline constexpr DriverTable Table = { L_DRIVER_NAMES( "vxlnk03" ), ... };
//   L_DECLARE_DRIVER_FAMILY( Table );
//   }
//
// The classes are those of TableDriver.h, shared by the five drivers: each
// object is built with its driver's table (Manager( Table, lifeTime,
// container ), Module( Table, container ), Registration( Table ), ...). A
// class of its own per driver would repeat the whole set of vtables and
// construction tables that the virtual bases bring, five times over.
#pragma once

#include "drivermanagement/gen4/TableDriver.h"

#include <type_traits>

// Names, in the enclosing driver namespace, the classes of table: Manager
// (a BaseOpenable where the table opens the status device), Module,
// Registration, LogSource and LifeTime; and its factories MakeManager and
// MakeLifeTime.
#define L_DECLARE_DRIVER_FAMILY( table )                                                            \
    using Manager = std::conditional_t< table.opensStatusDevice, ::DriverManagement::Gen4::TableOpenableManager, \
                                        ::DriverManagement::Gen4::TableManager >;                   \
    using Module = ::DriverManagement::Gen4::TableModule;                                           \
    using Registration = ::DriverManagement::Gen4::TableRegistration;                               \
    using LogSource = ::DriverManagement::Gen4::TableLogSource;                                     \
    using LifeTime = ::DriverManagement::Gen4::TableLifeTime;                                       \
    inline LPtrRef< Manager > MakeManager() { return Manager::Make( table ); }                      \
    inline LPtrRef< LifeTime > MakeLifeTime() { return LifeTime::Make( table ); }
