// The defaults of the managed-object interface, seen through an object that
// supplies only IsInstalled, Install and Remove.
#include "ScriptedObject.h"
#include "support/Assertions.h"

#include <gtest/gtest.h>

namespace DriverManagementTest {
namespace {

using namespace DriverManagement;

// Pins down what the base object does by itself when a derived object supplies just three
// operations. The scripted object answers from fields that the tests set and writes each call,
// with its flags, into the journal. The tests can so compare both the mapped result and the exact
// calls behind it. The journal accumulates, so loops that compare it clear it before each case.
class BaseObjectDefaults : public testing::Test
{
protected:
    BaseObjectDefaults() : object( new MinimalObject( "x", &journal ) ) {}

    // Declared before the object, which is given its address: members are destroyed in reverse
    // order, so the journal outlives the fixture's reference to the object.
    Journal journal;
    LPtrRef< MinimalObject > object;
};

TEST_F( BaseObjectDefaults, FixedAnswersAskNothing )
{
    EXPECT_EQ( 1u, object->IsActiveMeet() );
    EXPECT_EQ( ActivateResult::AlreadyActive, object->Activate() );
    EXPECT_EQ( DeactivateResult::NotActive, object->Deactivate() );
    EXPECT_EQ( 1u, object->IsExpired() );
    object->Touch();
    // One comparison covers all five calls above: a single forwarded call from any of them would
    // leave an entry.
    EXPECT_EQ( Journal(), journal );
}

TEST_F( BaseObjectDefaults, IsInstalledUpToDateAnswersIsInstalled )
{
    for ( unsigned int installed : { 0u, 1u } )
    {
        SCOPED_TRACE( installed );
        journal.clear();
        object->installed = installed;
        EXPECT_EQ( installed, object->IsInstalledUpToDate() );
        EXPECT_EQ( Journal( { "x.IsInstalled" } ), journal );
    }
}

// The flag is set, yet the journal ends at the IsInstalled call: absence is settled before Install
// is reached.
TEST_F( BaseObjectDefaults, UpdateOfAbsentObjectInstallsNothing )
{
    object->installed = 0;
    EXPECT_EQ( UpdateResult::NotInstalled, object->Update( 1 ) );
    EXPECT_EQ( Journal( { "x.IsInstalled" } ), journal );
}

// Update folds Install results in pairs, since the object was there beforehand: 0 and 2 both give
// Updated, 1 and 3 both give UpdatedNeedReboot.
TEST_F( BaseObjectDefaults, UpdateOfPresentObjectMapsInstall )
{
    const struct
    {
        unsigned int install;
        UpdateResult update;
    } cases[] = {
        { 0, UpdateResult::Updated },           { 1, UpdateResult::UpdatedNeedReboot },
        { 2, UpdateResult::Updated },           { 3, UpdateResult::UpdatedNeedReboot },
        { 4, UpdateResult::UpToDate },
    };
    object->installed = 1;
    for ( const auto &c : cases )
    {
        for ( unsigned int flags : { 0u, 1u } )
        {
            SCOPED_TRACE( testing::Message() << "Install " << c.install << ", flags " << flags );
            journal.clear();
            object->installResult = c.install;
            EXPECT_EQ( c.update, object->Update( flags ) );
            EXPECT_EQ( Journal( { "x.IsInstalled", "x.Install(" + std::to_string( flags ) + ")" } ), journal );
        }
    }
}

// Remove's 2 becomes 5, so its result cannot simply be passed through. Neither operation asks
// IsInstalled first; the journal holds the Remove call alone.
TEST_F( BaseObjectDefaults, UninstallAndPurgeMapRemove )
{
    const struct
    {
        unsigned int remove;
        unsigned int result;
    } cases[] = { { 0, 0 }, { 1, 1 }, { 2, 5 } };
    for ( Operation operation : { Operation::Uninstall, Operation::Purge } )
    {
        for ( const auto &c : cases )
        {
            for ( unsigned int flags : { 0u, 1u } )
            {
                SCOPED_TRACE( testing::Message() << OperationName( operation ) << " over Remove " << c.remove
                                                 << ", flags " << flags );
                journal.clear();
                object->removeResult = c.remove;
                EXPECT_EQ( c.result, Call( *object, operation, flags ) );
                EXPECT_EQ( Journal( { "x.Remove(" + std::to_string( flags ) + ")" } ), journal );
            }
        }
    }
}

TEST_F( BaseObjectDefaults, ResultOutsideItsSetIsUnreachable )
{
    // Needed for Update to get as far as Install; an absent object would end in NotInstalled
    // without an assertion.
    object->installed = 1;
    // The first value past each valid range: Install answers 0 to 4, Remove 0 to 2.
    object->installResult = 5;
    object->removeResult = 3;
    for ( Operation operation : { Operation::Update, Operation::Uninstall, Operation::Purge } )
    {
        SCOPED_TRACE( OperationName( operation ) );
        EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { Call( *object, operation, 1 ); }, "Unreachable point" ) );
    }
    // Read as signed this is -1, which would slip under a check of the upper bound alone.
    object->installResult = 0xFFFFFFFFu;
    object->removeResult = 0xFFFFFFFFu;
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { object->Update( 1 ); }, "Unreachable point" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { object->Purge( 1 ); }, "Unreachable point" ) );
}

} // namespace
} // namespace DriverManagementTest
