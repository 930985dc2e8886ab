// Stand-ins for the parts of a driver: a usage lifetime that answers from a
// script and can fail the way a missing service key does, and the driver
// classes with their four driver operations (IsActive, IsActiveUpToDate,
// Start, Stop) scripted. Every call goes to the journal of ScriptedObject.h
// ("life.Purge", "driver.Stop"), so a test sees the order in which the
// driver asks its parts, its lifetime and itself.
#pragma once

#include "ScriptedObject.h"

#include "drivermanagement/BaseLegacyDriver.h"
#include "drivermanagement/BaseLifeTime.h"
#include "drivermanagement/BaseService.h"
#include "foundation/Raise.h"

#include <string>

namespace DriverManagementTest {

// What a lifetime operation does besides answering.
enum class LifeTimeFailure
{
    None,
    // The driver's service key is missing.
    ObjectNotFound,
    // Any other failure of the lifetime (a registry refusal, say).
    Other
};

class ScriptedLifeTime : public DriverManagement::BaseLifeTime
{
public:
    static LPtrRef< ScriptedLifeTime > Create( Journal *journal )
    {
        return LPtrRef< ScriptedLifeTime >( new ScriptedLifeTime( journal ) );
    }

    unsigned int attached = 0;
    unsigned int purge = 0;
    unsigned int expired = 0;
    // The failures of IsAttached, Attach, Detach, Purge and IsExpired.
    LifeTimeFailure attachedFailure = LifeTimeFailure::None;
    LifeTimeFailure attachFailure = LifeTimeFailure::None;
    LifeTimeFailure detachFailure = LifeTimeFailure::None;
    LifeTimeFailure purgeFailure = LifeTimeFailure::None;
    LifeTimeFailure expiredFailure = LifeTimeFailure::None;

    unsigned int IsAttached() override { return Answer( "IsAttached", attachedFailure, attached ); }
    void Attach( unsigned int newlyInstalled ) override
    {
        Answer( "Attach(" + std::to_string( newlyInstalled ) + ")", attachFailure, 0 );
    }
    void Detach() override { Answer( "Detach", detachFailure, 0 ); }
    unsigned int Purge() override { return Answer( "Purge", purgeFailure, purge ); }
    unsigned int IsExpired() override { return Answer( "IsExpired", expiredFailure, expired ); }

private:
    explicit ScriptedLifeTime( Journal *journal ) : m_journal( journal ) {}

    unsigned int Answer( const std::string &call, LifeTimeFailure failure, unsigned int answer )
    {
        m_journal->push_back( "life." + call );
        if ( failure == LifeTimeFailure::ObjectNotFound )
            L_THROW( ObjectNotFoundException );
        if ( failure == LifeTimeFailure::Other )
            L_THROW( DriverManagement::BaseObject::UsageConflictException );
        return answer;
    }

    Journal *m_journal;
};

// The answers of the four driver operations.
struct DriverAnswers
{
    unsigned int active;
    unsigned int activeUpToDate;
    unsigned int start;
    unsigned int stop;
};

// A driver class (BaseDriver or BaseLegacyDriver) whose four driver
// operations answer from answers; everything else is the class's own.
template < class Base >
class ScriptedDriverOf : public Base
{
public:
    template < class... Arguments >
    explicit ScriptedDriverOf( Journal *journal, Arguments... arguments )
        : Base( arguments... ), m_journal( journal )
    {
    }

    DriverAnswers answers = { 0, 0, 1, 1 };

    unsigned int IsActive() override { return Record( "IsActive", answers.active ); }
    unsigned int IsActiveUpToDate() override { return Record( "IsActiveUpToDate", answers.activeUpToDate ); }
    unsigned int Start() override { return Record( "Start", answers.start ); }
    unsigned int Stop() override { return Record( "Stop", answers.stop ); }

    using Base::AddPart;

private:
    unsigned int Record( const char *call, unsigned int answer )
    {
        m_journal->push_back( std::string( "driver." ) + call );
        return answer;
    }

    Journal *m_journal;
};

typedef ScriptedDriverOf< DriverManagement::BaseLegacyDriver > ScriptedLegacyDriver;
typedef ScriptedDriverOf< DriverManagement::BaseDriver > ScriptedPlainDriver;

// A service whose IsActive and IsActiveUpToDate answer from answers and
// whose Start and Stop only record themselves; Stop throws
// UsageConflictException (a stop left pending) when stopPending is set.
class ScriptedService : public DriverManagement::BaseService
{
public:
    ScriptedService( Journal *journal, LPtrRef< DriverManagement::BasePeModule > module,
                     LPtrRef< DriverManagement::BaseServiceRegistration > registration )
        : BaseService( L"ScriptedService", module, registration ), m_journal( journal )
    {
    }

    DriverAnswers answers = { 0, 0, 1, 1 };
    bool stopPending = false;

    unsigned int IsActive() override { return Record( "IsActive", answers.active ); }
    unsigned int IsActiveUpToDate() override { return Record( "IsActiveUpToDate", answers.activeUpToDate ); }
    void Start() override { Record( "Start", 0 ); }
    void Stop() override
    {
        Record( "Stop", 0 );
        if ( stopPending )
            L_THROW( UsageConflictException );
    }

private:
    unsigned int Record( const char *call, unsigned int answer )
    {
        m_journal->push_back( std::string( "service." ) + call );
        return answer;
    }

    Journal *m_journal;
};

} // namespace DriverManagementTest
