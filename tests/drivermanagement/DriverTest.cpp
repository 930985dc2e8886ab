// Drivers and services as managed objects: how they join their parts, their
// usage lifetime and their own start and stop. The parts are the scripted
// objects of ScriptedObject.h (m, r and l: module, registration, log
// source), the lifetime and the four driver operations are scripted
// (ScriptedDriver.h); every call lands in one journal, so each case checks
// the answer and exactly what was asked, in order.
#include "LifeTimeTestSupport.h"
#include "ScriptedDriver.h"
#include "support/Assertions.h"

#include "drivermanagement/NullPeModuleContainer.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace DriverManagementTest {
namespace {

using namespace DriverManagement;

// Joins the expected call lists of successive steps. The left list is taken by value and extended,
// so neither operand changes and a shared table row such as Activations can be used on either
// side.
Journal operator+( Journal first, const Journal &second )
{
    // An empty second list adds nothing, which lets rows without deactivation or removal calls use
    // the same sum as the others.
    first.insert( first.end(), second.begin(), second.end() );
    return first;
}

// The parts' calls of one operation: m, r, l in building order, l, r, m in
// tearing-down order.
Journal PartsBuilding( const char *operation, unsigned int flags )
{
    Journal calls;
    // The flags become part of the text, so a part called with the wrong flags fails the
    // comparison too: "Install" with 1 gives m.Install(1), r.Install(1), l.Install(1).
    for ( const char *part : { "m", "r", "l" } )
        calls.push_back( std::string( part ) + "." + operation + "(" + std::to_string( flags ) + ")" );
    return calls;
}

Journal PartsTearingDown( const char *operation, unsigned int flags )
{
    Journal calls;
    // The exact reverse of the building order: "Remove" with 0 gives l.Remove(0), r.Remove(0),
    // m.Remove(0).
    for ( const char *part : { "l", "r", "m" } )
        calls.push_back( std::string( part ) + "." + operation + "(" + std::to_string( flags ) + ")" );
    return calls;
}

// Ways of running an activation, each with the result BaseDriver::Activate
// gives and the driver operations it calls.
struct Activation
{
    const char *name;
    DriverAnswers answers; // active, activeUpToDate, start, stop
    // Kept as a number because InstallCombinesThePartsAndTheActivation uses it as a column index.
    // The tests cast the enumeration to compare with it.
    unsigned int result;
    Journal calls;
};

// The rows follow one decision path. The up-to-date question comes first and a yes ends the
// activation with 4. Otherwise a running instance is stopped before the start, and the start's
// answer picks 0 or 1 if nothing ran, 2 or 3 if something did.
const Activation Activations[] = {
    { "not running, started", { 0, 0, 1, 1 }, 0, { "driver.IsActiveUpToDate", "driver.IsActive", "driver.Start" } },
    { "not running, start deferred", { 0, 0, 0, 1 }, 1, { "driver.IsActiveUpToDate", "driver.IsActive", "driver.Start" } },
    { "older instance restarted",
      { 1, 0, 1, 1 },
      2,
      { "driver.IsActiveUpToDate", "driver.IsActive", "driver.Stop", "driver.Start" } },
    { "older instance stopped, start deferred",
      { 1, 0, 0, 1 },
      3,
      { "driver.IsActiveUpToDate", "driver.IsActive", "driver.Stop", "driver.Start" } },
    // A driver that refuses to stop is not started again.
    { "older instance refuses the stop", { 1, 0, 1, 0 }, 3, { "driver.IsActiveUpToDate", "driver.IsActive", "driver.Stop" } },
    { "expected instance runs", { 1, 1, 1, 1 }, 4, { "driver.IsActiveUpToDate" } },
};

// The activation that gives the result.
const Activation &ActivationGiving( unsigned int result )
{
    // Result 3 stands in two rows and the first one wins, so Install is tried with the deferred
    // start and not with the refused stop.
    for ( const Activation &activation : Activations )
        if ( activation.result == result )
            return activation;
    // Marks the test as failed but lets it go on, so a valid row still has to be returned.
    ADD_FAILURE() << "no activation gives " << result;
    return Activations[ 0 ];
}

// A legacy driver of three scripted parts and a scripted lifetime.
class LegacyDriverTest : public testing::Test
{
protected:
    // The module and the registration go in through the constructor and the log source is added
    // afterwards. That gives the order m, r, l which PartsBuilding expects.
    LegacyDriverTest()
        : module( ScriptedObject::Create( "m", &journal ) ), registration( ScriptedObject::Create( "r", &journal ) ),
          logSource( ScriptedObject::Create( "l", &journal ) ), lifeTime( ScriptedLifeTime::Create( &journal ) ),
          driver( new ScriptedLegacyDriver( &journal, LUnicodeString( L"LegacyDriverTest" ), lifeTime, module,
                                            registration ) )
    {
        driver->AddPart( logSource );
    }

    // Every part answers the operation alike, so the parts together answer
    // the same.
    void PartsAnswer( Operation operation, unsigned int answer )
    {
        // An answer stays set until it is replaced, so a loop over several rows has to call this
        // again whenever the parts' answer differs between them.
        for ( ScriptedObject *part : { module.Get(), registration.Get(), logSource.Get() } )
            part->SetAnswer( operation, answer );
    }

    // Declared first, so it is built before and destroyed after the parts, the lifetime and the
    // driver, which all receive its address.
    Journal journal;
    LPtrRef< ScriptedObject > module;
    LPtrRef< ScriptedObject > registration;
    LPtrRef< ScriptedObject > logSource;
    LPtrRef< ScriptedLifeTime > lifeTime;
    // Declared last because its construction uses the lifetime, the module and the registration
    // above.
    LPtrRef< ScriptedLegacyDriver > driver;
};

// ---------------------------------------------------------------------------
// Activation and the queries.

TEST_F( LegacyDriverTest, ActivateStopsAnOlderInstanceOnlyToStartItAgain )
{
    // One driver serves all rows, so the journal is emptied and the answers are replaced before
    // each call. Otherwise the calls of the previous row would be compared as well.
    for ( const Activation &activation : Activations )
    {
        SCOPED_TRACE( activation.name );
        journal.clear();
        driver->answers = activation.answers;
        EXPECT_EQ( activation.result, static_cast< unsigned int >( driver->Activate() ) );
        EXPECT_EQ( activation.calls, journal );
    }
}

// Deactivate asks only whether something runs, not whether it is the expected instance. The last
// row has an up-to-date instance and it is stopped like the older one; a refused stop changes the
// result, not the calls.
TEST_F( LegacyDriverTest, DeactivateStopsWhatRuns )
{
    const struct
    {
        DriverAnswers answers;
        DeactivateResult result;
        Journal calls;
    } cases[] = {
        { { 0, 0, 1, 1 }, DeactivateResult::NotActive, { "driver.IsActive" } },
        { { 1, 0, 1, 1 }, DeactivateResult::Deactivated, { "driver.IsActive", "driver.Stop" } },
        { { 1, 1, 1, 0 }, DeactivateResult::DeactivatedNeedReboot, { "driver.IsActive", "driver.Stop" } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "active " << c.answers.active << ", stop " << c.answers.stop );
        journal.clear();
        driver->answers = c.answers;
        EXPECT_EQ( c.result, driver->Deactivate() );
        EXPECT_EQ( c.calls, journal );
    }
}

TEST_F( LegacyDriverTest, Queries )
{
    const struct
    {
        const char *name;
        Operation operation;
        // The answer all three parts give to the operation. In the IsActiveMeet and IsExpired rows
        // it has no effect, since their expected calls contain no part.
        unsigned int parts;
        DriverAnswers answers;
        // The lifetime's answer to whether this application is recorded. It counts only for
        // IsInstalledUpToDate, and only once the parts and the running instance have passed.
        unsigned int attached;
        unsigned int result;
        // The lists also pin down where a query stops asking. IsInstalled ends at the first part
        // that says yes, so one part answering 1 gives just m.IsInstalled; IsInstalledUpToDate
        // ends at the first no, so an old module hides r, l, the driver and the lifetime.
        Journal calls;
    } cases[] = {
        { "meets: the expected instance runs", Operation::IsActiveMeet, 0, { 1, 1, 1, 1 }, 0, 1,
          { "driver.IsActiveUpToDate" } },
        { "meets: nothing runs", Operation::IsActiveMeet, 0, { 0, 0, 1, 1 }, 0, 1,
          { "driver.IsActiveUpToDate", "driver.IsActive" } },
        { "meets not: an older instance runs", Operation::IsActiveMeet, 0, { 1, 0, 1, 1 }, 0, 0,
          { "driver.IsActiveUpToDate", "driver.IsActive" } },
        { "installed: a part is there", Operation::IsInstalled, 1, { 0, 0, 1, 1 }, 0, 1, { "m.IsInstalled" } },
        { "installed: no part, but it runs", Operation::IsInstalled, 0, { 1, 0, 1, 1 }, 0, 1,
          { "m.IsInstalled", "r.IsInstalled", "l.IsInstalled", "driver.IsActive" } },
        { "not installed", Operation::IsInstalled, 0, { 0, 0, 1, 1 }, 0, 0,
          { "m.IsInstalled", "r.IsInstalled", "l.IsInstalled", "driver.IsActive" } },
        { "up to date: parts, instance and record", Operation::IsInstalledUpToDate, 1, { 1, 1, 1, 1 }, 1, 1,
          { "m.IsInstalledUpToDate", "r.IsInstalledUpToDate", "l.IsInstalledUpToDate", "driver.IsActiveUpToDate",
            "life.IsAttached" } },
        { "not up to date: this application is not recorded", Operation::IsInstalledUpToDate, 1, { 1, 1, 1, 1 }, 0, 0,
          { "m.IsInstalledUpToDate", "r.IsInstalledUpToDate", "l.IsInstalledUpToDate", "driver.IsActiveUpToDate",
            "life.IsAttached" } },
        { "not up to date: an older instance runs", Operation::IsInstalledUpToDate, 1, { 1, 0, 1, 1 }, 1, 0,
          { "m.IsInstalledUpToDate", "r.IsInstalledUpToDate", "l.IsInstalledUpToDate", "driver.IsActiveUpToDate" } },
        { "not up to date: a part is old", Operation::IsInstalledUpToDate, 0, { 1, 1, 1, 1 }, 1, 0,
          { "m.IsInstalledUpToDate" } },
        { "expired", Operation::IsExpired, 0, { 1, 1, 1, 1 }, 0, 1, { "life.IsExpired" } },
        { "not expired", Operation::IsExpired, 0, { 1, 1, 1, 1 }, 0, 0, { "life.IsExpired" } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        journal.clear();
        PartsAnswer( c.operation, c.parts );
        driver->answers = c.answers;
        lifeTime->attached = c.attached;
        // The expected result doubles as the lifetime's scripted answer, because IsExpired hands
        // that answer on unchanged. The other rows are not affected, as none of them asks
        // life.IsExpired.
        lifeTime->expired = c.result;
        EXPECT_EQ( c.result, Call( *driver, c.operation, 0 ) );
        EXPECT_EQ( c.calls, journal );
    }
}

TEST_F( LegacyDriverTest, TouchRefreshesTheRecordOnly )
{
    driver->Touch();
    // The 0 is the same argument Install passes for a driver that was there before, so a touch
    // does not mark the driver as newly installed. No part and no driver operation is called.
    EXPECT_EQ( Journal( { "life.Attach(0)" } ), journal );
}

// ---------------------------------------------------------------------------
// Install: the parts, the activation the flags ask for, then the record.

TEST_F( LegacyDriverTest, InstallCombinesThePartsAndTheActivation )
{
    // Rows: the parts' result; columns: the activation's result.
    const struct
    {
        // Only 0, 2 and 4 appear here, because with 1 and 3 the driver is not activated at all;
        // the next test covers those.
        unsigned int parts;
        // Indexed by the activation's result, 0 to 4. With the parts at 2 and a deferred start (1)
        // the whole is 3. With the parts at 0 and the expected instance already running (4) it is
        // 2, and 4 comes out only when both sides say 4.
        unsigned int results[ 5 ];
    } table[] = {
        { 0, { 0, 1, 2, 3, 2 } },
        { 2, { 2, 3, 2, 3, 2 } },
        { 4, { 2, 3, 2, 3, 4 } },
    };
    for ( const auto &row : table )
        for ( unsigned int activated = 0; activated < 5; ++activated )
        {
            const Activation &activation = ActivationGiving( activated );
            const unsigned int result = row.results[ activated ];
            SCOPED_TRACE( testing::Message() << "parts " << row.parts << ", " << activation.name );
            journal.clear();
            PartsAnswer( Operation::Install, row.parts );
            driver->answers = activation.answers;
            // Flags 1 asks for the activation. It runs after the parts are installed, and the
            // record comes last because its argument depends on the combined result.
            EXPECT_EQ( result, static_cast< unsigned int >( driver->Install( 1 ) ) );
            // Newly installed by this call (0, 1): the driver may go once
            // its users have; there before (2, 3, 4): it stays.
            const char *record = result <= 1 ? "life.Attach(1)" : "life.Attach(0)";
            // The record follows the combined result and not the parts alone: parts 0 with
            // activation 2 give 2, so life.Attach(0) is expected although the parts by themselves
            // were new.
            EXPECT_EQ( PartsBuilding( "Install", 1 ) + activation.calls + Journal( { record } ), journal );
        }
}

// Without an activation the result of Install is simply that of the parts, so the rows need no
// separate expected value. The missing driver calls in the journal prove that the activation was
// skipped.
TEST_F( LegacyDriverTest, InstallActivatesNothingThatNeedsARestartOrWithFlagsZero )
{
    const struct
    {
        unsigned int parts;
        unsigned int flags;
        const char *record;
    } cases[] = {
        { 1, 1, "life.Attach(1)" }, { 3, 1, "life.Attach(0)" }, { 0, 0, "life.Attach(1)" },
        { 1, 0, "life.Attach(1)" }, { 2, 0, "life.Attach(0)" }, { 3, 0, "life.Attach(0)" },
        { 4, 0, "life.Attach(0)" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "parts " << c.parts << ", flags " << c.flags );
        journal.clear();
        PartsAnswer( Operation::Install, c.parts );
        // These answers would let an activation succeed and leave its calls in the journal, so a
        // wrongly attempted one cannot go unnoticed.
        driver->answers = { 0, 0, 1, 1 };
        EXPECT_EQ( c.parts, static_cast< unsigned int >( driver->Install( c.flags ) ) );
        EXPECT_EQ( PartsBuilding( "Install", c.flags ) + Journal( { c.record } ), journal );
    }
}

TEST_F( LegacyDriverTest, InstallPassesTheFailureOfTheRecord )
{
    PartsAnswer( Operation::Install, 0 );
    // The failure is raised at the very last step of Install, after the parts have been installed.
    lifeTime->attachFailure = LifeTimeFailure::ObjectNotFound;
    EXPECT_TRUE( LifeTimeTests::Raises< BaseLifeTime::ObjectNotFoundException >( [&] { driver->Install( 0 ); } ) );
    // The journal ends with the failed attach. The installed parts are not removed again, so a
    // caller that catches the exception has to reckon with them being there.
    EXPECT_EQ( PartsBuilding( "Install", 0 ) + Journal( { "life.Attach(1)" } ), journal );
}

// ---------------------------------------------------------------------------
// Remove: the deactivation the flags ask for, then the parts.

TEST_F( LegacyDriverTest, RemoveCombinesTheDeactivationAndTheParts )
{
    const struct
    {
        const char *name;
        DriverAnswers answers;
        // Only the calls of the deactivation. The removal of the parts follows in all three cases,
        // even after a refused stop.
        Journal calls;
    } deactivations[] = {
        { "stopped", { 1, 0, 1, 1 }, { "driver.IsActive", "driver.Stop" } },
        { "refuses the stop", { 1, 0, 1, 0 }, { "driver.IsActive", "driver.Stop" } },
        { "not running", { 0, 0, 1, 1 }, { "driver.IsActive" } },
    };
    // Rows: the parts' result; columns: the deactivation's result.
    const struct
    {
        unsigned int parts;
        // The columns follow the order of deactivations above. Parts at 2 give 0 when the driver
        // was stopped, since something was taken away after all, 1 when it refused the stop, and 2
        // only when it was not running either. A refused stop gives 1 in every row.
        unsigned int results[ 3 ];
    } table[] = {
        { 0, { 0, 1, 0 } },
        { 1, { 1, 1, 1 } },
        { 2, { 0, 1, 2 } },
    };
    for ( const auto &row : table )
        for ( unsigned int d = 0; d < 3; ++d )
        {
            SCOPED_TRACE( testing::Message() << "parts " << row.parts << ", " << deactivations[ d ].name );
            journal.clear();
            PartsAnswer( Operation::Remove, row.parts );
            driver->answers = deactivations[ d ].answers;
            EXPECT_EQ( row.results[ d ], static_cast< unsigned int >( driver->Remove( 1 ) ) );
            // The stop has to come before the parts are torn down, and the order of the sum checks
            // exactly that.
            EXPECT_EQ( deactivations[ d ].calls + PartsTearingDown( "Remove", 1 ), journal );
        }
}

TEST_F( LegacyDriverTest, RemoveWithFlagsZeroLeavesTheDriverRunning )
{
    for ( unsigned int parts : { 0u, 1u, 2u } )
    {
        SCOPED_TRACE( parts );
        journal.clear();
        PartsAnswer( Operation::Remove, parts );
        // A running driver that refuses to stop. An attempted deactivation would turn the results
        // 0 and 2 into 1 and add driver calls to the journal.
        driver->answers = { 1, 0, 1, 0 };
        EXPECT_EQ( parts, static_cast< unsigned int >( driver->Remove( 0 ) ) );
        EXPECT_EQ( PartsTearingDown( "Remove", 0 ), journal );
    }
}

// ---------------------------------------------------------------------------
// Purge and Uninstall: the lifetime decides whether the driver goes.

TEST_F( LegacyDriverTest, PurgeOfADriverStillUsedTouchesNothing )
{
    PartsAnswer( Operation::Remove, 0 );
    // The driver runs and would stop, and its parts would go, so the lifetime's answer is the one
    // thing that keeps it. Flags 1 does not override that answer.
    driver->answers = { 1, 1, 1, 1 };
    lifeTime->purge = 0;
    for ( unsigned int flags : { 0u, 1u } )
    {
        SCOPED_TRACE( flags );
        journal.clear();
        EXPECT_EQ( PurgeResult::StillUsed, driver->Purge( flags ) );
        EXPECT_EQ( Journal( { "life.Purge" } ), journal );
    }
}

// Once the lifetime lets the driver go, Purge works through Remove with the same flags and
// translates its result: 0 becomes Uninstalled, 1 UninstalledNeedReboot and 2 NotInstalled.
TEST_F( LegacyDriverTest, PurgeRemovesADriverNoLongerUsed )
{
    const struct
    {
        const char *name;
        // In the rows with ObjectNotFound this is 0, the answer for a driver still in use. The
        // driver is removed nevertheless, which shows that the exception and not this value
        // decides.
        unsigned int purge;
        LifeTimeFailure failure;
        unsigned int flags;
        DriverAnswers answers;
        unsigned int parts;
        PurgeResult result;
        // Only the middle of the expected journal. The comparison puts life.Purge before it and
        // the tearing down of the parts after it, as these are common to all rows.
        Journal deactivation;
    } cases[] = {
        { "stopped and removed", 1, LifeTimeFailure::None, 1, { 1, 0, 1, 1 }, 0, PurgeResult::Uninstalled,
          { "driver.IsActive", "driver.Stop" } },
        // Any answer but 0 means that nobody needs the driver.
        { "lifetime answers 2", 2, LifeTimeFailure::None, 1, { 0, 0, 1, 1 }, 0, PurgeResult::Uninstalled,
          { "driver.IsActive" } },
        // The stop is refused: the parts go all the same, at the restart.
        { "loaded driver refuses the stop", 1, LifeTimeFailure::None, 1, { 1, 0, 1, 0 }, 0,
          PurgeResult::UninstalledNeedReboot, { "driver.IsActive", "driver.Stop" } },
        { "a part goes at the restart", 1, LifeTimeFailure::None, 1, { 0, 0, 1, 1 }, 1,
          PurgeResult::UninstalledNeedReboot, { "driver.IsActive" } },
        // No service key: nothing records a user.
        { "service key missing", 0, LifeTimeFailure::ObjectNotFound, 1, { 0, 0, 1, 1 }, 0, PurgeResult::Uninstalled,
          { "driver.IsActive" } },
        { "nothing installed", 1, LifeTimeFailure::None, 1, { 0, 0, 1, 1 }, 2, PurgeResult::NotInstalled,
          { "driver.IsActive" } },
        { "nothing installed, service key missing", 0, LifeTimeFailure::ObjectNotFound, 1, { 0, 0, 1, 1 }, 2,
          PurgeResult::NotInstalled, { "driver.IsActive" } },
        // Flags 0: the driver is neither asked nor stopped, loaded or not.
        { "flags 0, loaded", 1, LifeTimeFailure::None, 0, { 1, 0, 1, 0 }, 0, PurgeResult::Uninstalled, {} },
        { "flags 0, nothing installed", 1, LifeTimeFailure::None, 0, { 1, 0, 1, 0 }, 2, PurgeResult::NotInstalled,
          {} },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        journal.clear();
        lifeTime->purge = c.purge;
        // Set in each row, None included, because the lifetime object is shared and would
        // otherwise keep the failure of an earlier row.
        lifeTime->purgeFailure = c.failure;
        driver->answers = c.answers;
        PartsAnswer( Operation::Remove, c.parts );
        EXPECT_EQ( c.result, driver->Purge( c.flags ) );
        EXPECT_EQ( Journal( { "life.Purge" } ) + c.deactivation + PartsTearingDown( "Remove", c.flags ), journal );
    }
}

TEST_F( LegacyDriverTest, PurgeLetsOtherFailuresOfTheLifetimeThrough )
{
    // ObjectNotFound is the one failure read as "no users". This one leaves the usage unknown, so
    // the exception passes through and neither the driver nor its parts are touched.
    lifeTime->purgeFailure = LifeTimeFailure::Other;
    PartsAnswer( Operation::Remove, 0 );
    EXPECT_TRUE( LifeTimeTests::Raises< BaseObject::UsageConflictException >( [&] { driver->Purge( 1 ); } ) );
    EXPECT_EQ( Journal( { "life.Purge" } ), journal );
}

// Detaching first takes this application out of the record, so the purge that follows judges by
// the remaining users. With flags 0 the driver is not asked or stopped, and a removal consists of
// the parts' calls alone.
TEST_F( LegacyDriverTest, UninstallDetachesThenPurges )
{
    const struct
    {
        const char *name;
        LifeTimeFailure detach;
        unsigned int purge;
        UninstallResult result;
        Journal removal;
    } cases[] = {
        { "still used by others", LifeTimeFailure::None, 0, UninstallResult::StillUsed, {} },
        { "the last user", LifeTimeFailure::None, 1, UninstallResult::Uninstalled, PartsTearingDown( "Remove", 0 ) },
        // No service key to detach from: the purge decides all the same.
        { "service key missing", LifeTimeFailure::ObjectNotFound, 0, UninstallResult::StillUsed, {} },
    };
    // Set once before the loop because all rows use the same answer. The rows that end in
    // StillUsed do not reach the parts.
    PartsAnswer( Operation::Remove, 0 );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        journal.clear();
        lifeTime->detachFailure = c.detach;
        lifeTime->purge = c.purge;
        EXPECT_EQ( c.result, driver->Uninstall( 0 ) );
        EXPECT_EQ( Journal( { "life.Detach", "life.Purge" } ) + c.removal, journal );
    }
}

TEST_F( LegacyDriverTest, UninstallLetsOtherFailuresOfTheDetachThrough )
{
    lifeTime->detachFailure = LifeTimeFailure::Other;
    // The lifetime would allow the removal, so the journal ending at life.Detach shows that Purge
    // was not even tried after the failure.
    lifeTime->purge = 1;
    EXPECT_TRUE( LifeTimeTests::Raises< BaseObject::UsageConflictException >( [&] { driver->Uninstall( 1 ); } ) );
    EXPECT_EQ( Journal( { "life.Detach" } ), journal );
}

// ---------------------------------------------------------------------------
// What a driver refuses.

TEST_F( LegacyDriverTest, UpdateIsRefused )
{
    // The parts claim to be installed, so the refusal does not depend on an absent driver. The
    // empty journal shows that it comes before any part is asked.
    PartsAnswer( Operation::IsInstalled, 1 );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { driver->Update( 1 ); }, "Unreachable point" ) );
    EXPECT_EQ( Journal(), journal );
}

// A driver whose own Activate, Deactivate, Remove or Purge answers a value
// outside its enumeration, for the operations that build on them.
class StrayLegacyDriver : public ScriptedLegacyDriver
{
public:
    using ScriptedLegacyDriver::ScriptedLegacyDriver;

    // Names the one operation that answers strayAnswer. With None all four overrides pass the call
    // on, and the class behaves like its base.
    Operation stray = Operation::None;
    unsigned int strayAnswer = 0;

    // Install reaches the activation through this virtual method, so a stray answer here shows up
    // inside Install. The same holds for Deactivate in Remove, Remove in Purge and Purge in
    // Uninstall.
    ActivateResult Activate() override
    {
        return stray == Operation::Activate ? static_cast< ActivateResult >( strayAnswer )
                                            : ScriptedLegacyDriver::Activate();
    }
    DeactivateResult Deactivate() override
    {
        return stray == Operation::Deactivate ? static_cast< DeactivateResult >( strayAnswer )
                                              : ScriptedLegacyDriver::Deactivate();
    }
    RemoveResult Remove( unsigned int flags ) override
    {
        return stray == Operation::Remove ? static_cast< RemoveResult >( strayAnswer )
                                          : ScriptedLegacyDriver::Remove( flags );
    }
    PurgeResult Purge( unsigned int flags ) override
    {
        return stray == Operation::Purge ? static_cast< PurgeResult >( strayAnswer )
                                         : ScriptedLegacyDriver::Purge( flags );
    }
};

TEST_F( LegacyDriverTest, ResultsOutsideTheirEnumerationsAssert )
{
    const struct
    {
        const char *name;
        // The inner operation that strays, while called is the outer one that has to interpret the
        // answer. The last two rows leave it at None and let the parts give the bad value instead.
        Operation stray;
        // The first number past the known results: activation knows 0 to 4, so 5 is used, and
        // deactivation and removal know 0 to 2, so 3 is used.
        unsigned int strayAnswer;
        Operation parts;
        unsigned int partsAnswer;
        Operation called;
    } cases[] = {
        { "activation 5 in Install", Operation::Activate, 5, Operation::Install, 0, Operation::Install },
        { "deactivation 3 in Remove", Operation::Deactivate, 3, Operation::Remove, 0, Operation::Remove },
        { "removal 3 in Purge", Operation::Remove, 3, Operation::Remove, 0, Operation::Purge },
        { "purge 6 in Uninstall", Operation::Purge, 6, Operation::Remove, 0, Operation::Uninstall },
        { "parts' install 5", Operation::None, 0, Operation::Install, 5, Operation::Install },
        { "parts' removal 3", Operation::None, 0, Operation::Remove, 3, Operation::Remove },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        // Every row builds its own journal, parts, lifetime and driver and leaves those of the
        // fixture alone, so nothing left behind by an aborted operation reaches the next row.
        Journal calls;
        LPtrRef< ScriptedObject > part = ScriptedObject::Create( "m", &calls );
        part->SetAnswer( c.parts, c.partsAnswer );
        LPtrRef< ScriptedObject > registration = ScriptedObject::Create( "r", &calls );
        registration->SetAnswer( c.parts, c.partsAnswer );
        LPtrRef< ScriptedLifeTime > records = ScriptedLifeTime::Create( &calls );
        // Nobody needs the driver. Without this the Purge row would end as still used before
        // Remove could give its stray answer.
        records->purge = 1;
        LPtrRef< StrayLegacyDriver > stray(
            new StrayLegacyDriver( &calls, LUnicodeString( L"StrayLegacyDriver" ), records, part, registration ) );
        stray->answers = { 1, 0, 1, 1 };
        stray->stray = c.stray;
        stray->strayAnswer = c.strayAnswer;
        // Flags 1 is needed for the first two rows: with 0, Install would skip the activation and
        // Remove the deactivation, and the stray values would not be seen.
        EXPECT_TRUE( VxTest::RaisesAssertion( [&] { Call( *stray, c.called, 1 ); }, "Unreachable point" ) );
        // Nothing is recorded for a result that cannot be told.
        for ( const std::string &call : calls )
            EXPECT_EQ( std::string::npos, call.find( "life.Attach" ) ) << call;
    }
}

// ---------------------------------------------------------------------------
// BaseDriver itself: no lifetime, the defaults of the managed object.

TEST( PlainDriverTest, UpToDateWithoutARecordAndPurgedAsRemoved )
{
    Journal journal;
    LPtrRef< ScriptedObject > part = ScriptedObject::Create( "m", &journal );
    LPtrRef< ScriptedPlainDriver > driver( new ScriptedPlainDriver( &journal ) );
    driver->AddPart( part );
    driver->answers = { 1, 1, 1, 1 };
    part->SetAnswer( Operation::IsInstalledUpToDate, 1 );
    // The parts and the running instance are enough here. A driver with a lifetime would ask
    // life.IsAttached as well before it says yes.
    EXPECT_EQ( 1u, driver->IsInstalledUpToDate() );
    EXPECT_EQ( Journal( { "m.IsInstalledUpToDate", "driver.IsActiveUpToDate" } ), journal );

    // Uninstall and Purge are Remove, stop included.
    part->SetAnswer( Operation::Remove, 2 );
    // With no lifetime there is nobody to ask about other users, so both operations go straight to
    // the removal.
    for ( Operation operation : { Operation::Uninstall, Operation::Purge } )
    {
        SCOPED_TRACE( OperationName( operation ) );
        journal.clear();
        // The part answers 2, not installed, but the running driver was stopped, so the whole is
        // 0, as in the table of RemoveCombinesTheDeactivationAndTheParts.
        EXPECT_EQ( 0u, Call( *driver, operation, 1 ) );
        EXPECT_EQ( Journal( { "driver.IsActive", "driver.Stop", "m.Remove(1)" } ), journal );
    }
    // The default without a lifetime is expired, in line with a purge that removes
    // unconditionally.
    EXPECT_EQ( 1u, driver->IsExpired() );
    journal.clear();
    driver->Touch();
    // There is no record to refresh, so Touch does nothing at all, whereas the driver with a
    // lifetime attaches again.
    EXPECT_EQ( Journal(), journal );
}

// ---------------------------------------------------------------------------
// BaseService: a failure to start or stop is an exception, not a result.

class ServiceObjectTest : public testing::Test
{
protected:
    ServiceObjectTest()
        : service( new ScriptedService(
              &journal,
              // Parts that Activate and Deactivate never reach.
              LPtrRef< BasePeModule >( new BasePeModule( L"C:\\ServiceObjectTest\\missing.exe",
                                                         NullPeModuleContainer::Create() ) ),
              LPtrRef< BaseServiceRegistration >( new BaseServiceRegistration(
                  L"ServiceObjectTest", L"", L"", BaseServiceRegistration::Service::Type::OwnProcess,
                  BaseServiceRegistration::Service::StartType::OnDemand,
                  BaseServiceRegistration::Service::ErrorControlType::Normal, L"missing.exe", L"",
                  LUnicodeStringArray(), L"", L"" ) ) ) )
    {
    }

    // Has to stand before the service, whose construction takes its address.
    Journal journal;
    LPtrRef< ScriptedService > service;
};

// The same order of questions as for a driver, but with three outcomes only, because there is no
// deferred start to report. A running older instance is stopped before the start and gives
// Reactivated.
TEST_F( ServiceObjectTest, ActivateStartsInEveryCaseButTheExpectedInstance )
{
    const struct
    {
        const char *name;
        DriverAnswers answers;
        ActivateResult result;
        Journal calls;
    } cases[] = {
        { "expected instance runs", { 1, 1, 1, 1 }, ActivateResult::AlreadyActive, { "service.IsActiveUpToDate" } },
        { "older instance runs", { 1, 0, 1, 1 }, ActivateResult::Reactivated,
          { "service.IsActiveUpToDate", "service.IsActive", "service.Stop", "service.Start" } },
        { "nothing runs", { 0, 0, 1, 1 }, ActivateResult::Activated,
          { "service.IsActiveUpToDate", "service.IsActive", "service.Start" } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        journal.clear();
        service->answers = c.answers;
        EXPECT_EQ( c.result, service->Activate() );
        EXPECT_EQ( c.calls, journal );
    }
}

TEST_F( ServiceObjectTest, DeactivateStopsWhatRuns )
{
    // Nothing runs, so the journal must end after the question: Stop is not called on a service
    // that is not running.
    service->answers = { 0, 0, 1, 1 };
    EXPECT_EQ( DeactivateResult::NotActive, service->Deactivate() );
    EXPECT_EQ( Journal( { "service.IsActive" } ), journal );
    journal.clear();
    service->answers = { 1, 0, 1, 1 };
    EXPECT_EQ( DeactivateResult::Deactivated, service->Deactivate() );
    EXPECT_EQ( Journal( { "service.IsActive", "service.Stop" } ), journal );
}

TEST_F( ServiceObjectTest, AStopLeftPendingEndsActivateAndDeactivate )
{
    service->answers = { 1, 0, 1, 1 };
    // Makes the scripted Stop raise the exception, although its ordinary answer above is 1.
    service->stopPending = true;
    EXPECT_TRUE( LifeTimeTests::Raises< BaseObject::UsageConflictException >( [&] { service->Activate(); } ) );
    // Start is missing from the list: the exception leaves Activate at once, so no new instance is
    // started while the old one is still stopping.
    EXPECT_EQ( Journal( { "service.IsActiveUpToDate", "service.IsActive", "service.Stop" } ), journal );
    journal.clear();
    // The pending stop is still set, so Deactivate meets the same failure and raises it too, where
    // a driver would answer DeactivatedNeedReboot.
    EXPECT_TRUE( LifeTimeTests::Raises< BaseObject::UsageConflictException >( [&] { service->Deactivate(); } ) );
    EXPECT_EQ( Journal( { "service.IsActive", "service.Stop" } ), journal );
}

} // namespace
} // namespace DriverManagementTest
