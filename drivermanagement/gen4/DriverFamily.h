// The five classes and the two factories of one catalogue driver, made
// from its table. Each driver's namespace names them:
//
//   namespace vxlnk03sys {
//   inline constexpr DriverTable Table = { L_DRIVER_NAMES( "vxlnk03" ), ... };
//   L_DECLARE_DRIVER_FAMILY( Table );
//   }
//
// Every family's objects are those of TableDriver.h with the family's table;
// the template only gives each driver types of its own.
#pragma once

#include "drivermanagement/NullPeModuleContainer.h"
#include "drivermanagement/gen4/TableDriver.h"

#include <type_traits>

namespace DriverManagement {
namespace Gen4 {

template < const DriverTable &T >
class DriverFamily
{
public:
    class LifeTime : public TableLifeTime
    {
    public:
        LifeTime( LUnicodeString unique, LUnicodeString filePathName ) : TableLifeTime( T, unique, filePathName ) {}
    };

    class Module : public TableModule
    {
    public:
        // checkSignature counts only where the table has the switch.
        explicit Module( LPtrRef< BasePeModuleContainer > container, unsigned int checkSignature = 0 )
            : TableModule( T, container, checkSignature )
        {
        }
    };

    class Registration : public TableRegistration
    {
    public:
        Registration() : TableRegistration( T ) {}
    };

    class LogSource : public TableLogSource
    {
    public:
        LogSource() : TableLogSource( T ) {}
    };

    class Manager : public std::conditional_t< T.opensStatusDevice, TableOpenableManager, TableManager >
    {
        typedef std::conditional_t< T.opensStatusDevice, TableOpenableManager, TableManager > Base;

    public:
        // The registration, then the module, then the driver of both, then
        // the log source as its third part.
        Manager( LPtrRef< BaseLifeTime > lifeTime, LPtrRef< BasePeModuleContainer > container,
                 unsigned int checkSignature = 0 )
            : Manager( lifeTime, container, LPtrRef< BaseObject >( new Registration ), checkSignature )
        {
        }

    private:
        Manager( LPtrRef< BaseLifeTime > lifeTime, LPtrRef< BasePeModuleContainer > container,
                 LPtrRef< BaseObject > registration, unsigned int checkSignature )
            : Base( T, lifeTime, container, registration,
                    LPtrRef< BaseObject >( new Module( container, checkSignature ) ),
                    LPtrRef< BaseObject >( new LogSource ) )
        {
        }
    };

    // A lifetime with no user of its own: it reads and clears the records
    // of others.
    static LPtrRef< LifeTime > MakeLifeTime() { return LPtrRef< LifeTime >( new LifeTime( L"", L"" ) ); }

    // The manager with the empty module container: it removes, uninstalls
    // and purges, and never installs. The signature switch is off.
    static LPtrRef< Manager > MakeManager()
    {
        LPtrRef< BasePeModuleContainer > container = NullPeModuleContainer::Create();
        return LPtrRef< Manager >( new Manager( MakeLifeTime(), container, /*checkSignature=*/0 ) );
    }
};

} // namespace Gen4
} // namespace DriverManagement

// Names, in the enclosing driver namespace, the family of table: Manager,
// Module, Registration, LogSource, LifeTime, MakeManager and MakeLifeTime.
#define L_DECLARE_DRIVER_FAMILY( table )                                                            \
    using Family = ::DriverManagement::Gen4::DriverFamily< table >;                                \
    using Manager = Family::Manager;                                                                \
    using Module = Family::Module;                                                                  \
    using Registration = Family::Registration;                                                      \
    using LogSource = Family::LogSource;                                                            \
    using LifeTime = Family::LifeTime;                                                              \
    inline LPtrRef< Manager > MakeManager() { return Family::MakeManager(); }                       \
    inline LPtrRef< LifeTime > MakeLifeTime() { return Family::MakeLifeTime(); }
