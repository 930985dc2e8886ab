// The composites: the order in which they visit their children, the rules by
// which they combine the children's results, and what ends a walk early.
// Children are named a, b, c, ... in the order they were added.
#include "ScriptedObject.h"
#include "support/Assertions.h"

#include "drivermanagement/BaseComplexObject.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace DriverManagementTest {
namespace {

using namespace DriverManagement;

// The journal of one operation visiting the named children in the given
// order; flags < 0 for the operations without flags.
Journal Visits( Operation operation, const std::string &names, long long flags = -1 )
{
    Journal visits;
    for ( char name : names )
    {
        std::string entry = std::string( 1, name ) + "." + OperationName( operation );
        // flags is wider than unsigned int, so every 32-bit value, 0x80000000 included, stays
        // non-negative and -1 is free to mean no flags.
        if ( flags >= 0 )
            entry += "(" + std::to_string( flags ) + ")";
        visits.push_back( entry );
    }
    return visits;
}

// Must agree with the operations whose journal entries carry flags, as VisitsOf builds the
// expected text from it.
bool TakesFlags( Operation operation )
{
    switch ( operation )
    {
    case Operation::Install:
    case Operation::Update:
    case Operation::Remove:
    case Operation::Uninstall:
    case Operation::Purge:
        return true;
    default:
        return false;
    }
}

// Deactivate, Remove, Uninstall and Purge visit the children last to first.
bool TearsDown( Operation operation )
{
    return operation == Operation::Deactivate || operation == Operation::Remove ||
           operation == Operation::Uninstall || operation == Operation::Purge;
}

// Visits(), taking the flags only where the operation has them.
Journal VisitsOf( Operation operation, const std::string &names, unsigned int flags )
{
    // The cast keeps -1 negative. Without it both branches would become unsigned int, and -1 would
    // be journaled as the flags 4294967295.
    return Visits( operation, names, TakesFlags( operation ) ? static_cast< long long >( flags ) : -1 );
}

std::string Reversed( std::string names )
{
    return std::string( names.rbegin(), names.rend() );
}

class ComplexObjectTest : public testing::Test
{
protected:
    // The composite starts without children; the test of the empty composite uses it as it is,
    // without Build.
    ComplexObjectTest() : composite( new BaseIndependedComplexObject ) {}

    // A fresh composite of answers.size() children; child i answers answers[ i ] to operation.
    void Build( Operation operation, const std::vector< unsigned int > &answers )
    {
        // A new composite for each case, so that children of an earlier case cannot be visited
        // again.
        composite = LPtrRef< BaseIndependedComplexObject >( new BaseIndependedComplexObject );
        children.clear();
        journal.clear();
        for ( unsigned int answer : answers )
        {
            // The name follows from the index, 'a' for the first child, which keeps it in step
            // with Names().
            const char name[ 2 ] = { static_cast< char >( 'a' + children.size() ), 0 };
            children.push_back( ScriptedObject::Create( name, &journal ) );
            children.back()->SetAnswer( operation, answer );
            composite->Add( children.back() );
        }
    }

    // Covers at most eight children; a ninth would be missing from the expected visits.
    std::string Names() const { return std::string( "abcdefgh" ).substr( 0, children.size() ); }

    // Declared first so that it is destroyed last: the children hold a pointer to it.
    Journal journal;
    LPtrRef< BaseIndependedComplexObject > composite;
    std::vector< LPtrRef< ScriptedObject > > children;
};

// ---------------------------------------------------------------------------
// Queries: first to last, stopping at the child that decides.

class ComplexObjectQueries : public ComplexObjectTest
{
};

TEST_F( ComplexObjectQueries, VisitFirstToLastAndStopAtTheDecidingChild )
{
    // IsInstalled behaves as an "or" and stops at the first non-zero answer; the other three
    // behave as an "and" and stop at the first zero. Any non-zero answer counts as true and the
    // result is brought down to 1, as { 0, 0, 2 } and { 2, 7, 1 } show.
    const struct
    {
        Operation operation;
        std::vector< unsigned int > answers;
        unsigned int result;
        // The children called, up to and including the one that decides.
        const char *visited;
    } cases[] = {
        { Operation::IsActiveMeet, { 1 }, 1, "a" },
        { Operation::IsActiveMeet, { 0 }, 0, "a" },
        { Operation::IsActiveMeet, { 1, 1, 1 }, 1, "abc" },
        { Operation::IsActiveMeet, { 1, 0, 1 }, 0, "ab" },
        { Operation::IsActiveMeet, { 0, 1, 1 }, 0, "a" },
        { Operation::IsInstalled, { 1 }, 1, "a" },
        { Operation::IsInstalled, { 0 }, 0, "a" },
        { Operation::IsInstalled, { 1, 0, 0 }, 1, "a" },
        { Operation::IsInstalled, { 0, 1, 0 }, 1, "ab" },
        { Operation::IsInstalled, { 0, 0, 0 }, 0, "abc" },
        { Operation::IsInstalled, { 0, 0, 2 }, 1, "abc" },
        { Operation::IsInstalledUpToDate, { 1 }, 1, "a" },
        { Operation::IsInstalledUpToDate, { 0 }, 0, "a" },
        { Operation::IsInstalledUpToDate, { 1, 1, 1 }, 1, "abc" },
        { Operation::IsInstalledUpToDate, { 1, 1, 0 }, 0, "abc" },
        { Operation::IsInstalledUpToDate, { 0, 1, 1 }, 0, "a" },
        { Operation::IsExpired, { 1 }, 1, "a" },
        { Operation::IsExpired, { 0 }, 0, "a" },
        { Operation::IsExpired, { 1, 1, 1 }, 1, "abc" },
        { Operation::IsExpired, { 1, 0, 1 }, 0, "ab" },
        { Operation::IsExpired, { 2, 7, 1 }, 1, "abc" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << OperationName( c.operation ) << " over "
                                         << testing::PrintToString( c.answers ) );
        Build( c.operation, c.answers );
        EXPECT_EQ( c.result, Call( *composite, c.operation, 0 ) );
        // The whole journal is compared, so one call too many fails just as a missing one does.
        EXPECT_EQ( Visits( c.operation, c.visited ), journal );
    }
}

TEST_F( ComplexObjectQueries, TouchReachesEveryChildFirstToLast )
{
    // The zeros only set the number of children; there is no answer that could end a Touch.
    Build( Operation::Touch, { 0, 0, 0 } );
    composite->Touch();
    EXPECT_EQ( Visits( Operation::Touch, "abc" ), journal );
}

// ---------------------------------------------------------------------------
// State changes: every child, building up first to last and tearing down
// last to first, whatever the earlier children answered.

class ComplexObjectCombination : public ComplexObjectTest
{
protected:
    struct Case
    {
        // In the order of adding, also for the operations that visit in reverse.
        std::vector< unsigned int > answers;
        unsigned int result;
    };

    // Runs each case on a fresh composite and expects every child to be visited, even when an
    // early answer could already settle the result.
    void Check( Operation operation, const std::vector< Case > &cases )
    {
        for ( const Case &c : cases )
        {
            SCOPED_TRACE( testing::Message() << OperationName( operation ) << " over "
                                             << testing::PrintToString( c.answers ) );
            Build( operation, c.answers );
            EXPECT_EQ( c.result, Call( *composite, operation, /*flags=*/1 ) );
            EXPECT_EQ( VisitsOf( operation, TearsDown( operation ) ? Reversed( Names() ) : Names(), 1 ), journal );
        }
    }
};

// The result is 4 only if every child answers 4, and 0 or 1 only if every child answers 0 or 1;
// any other mix gives 2 or 3. An answer of 1 or 3 from any child selects the odd number of the
// pair. So { 0, 4 } gives 2, { 4, 4, 1 } gives 3 and { 1, 0, 0 } gives 1.
TEST_F( ComplexObjectCombination, InstallAndActivate )
{
    // Children answers are in the order the children were added.
    const std::vector< Case > cases = {
        { { 0 }, 0 },
        { { 1 }, 1 },
        { { 2 }, 2 },
        { { 3 }, 3 },
        { { 4 }, 4 },
        { { 0, 4 }, 2 },
        { { 0, 1 }, 1 },
        { { 4, 4 }, 4 },
        { { 0, 3 }, 3 },
        { { 4, 0 }, 2 },
        { { 0, 0, 0 }, 0 },
        { { 1, 0, 0 }, 1 },
        { { 2, 0, 0 }, 2 },
        { { 4, 4, 1 }, 3 },
        { { 1, 4, 4 }, 3 },
        { { 2, 1 }, 3 },
        { { 4, 4, 4 }, 4 },
    };
    Check( Operation::Install, cases );
    // Both operations use the same numbers, so one table serves both, though only Install is
    // journaled with flags.
    Check( Operation::Activate, cases );
}

// A single 1 makes the result 1. Without one, the result is 2 only if every child answers 2, and
// otherwise 0: { 2, 2, 1 } gives 1 and { 2, 0 } gives 0.
TEST_F( ComplexObjectCombination, RemoveAndDeactivate )
{
    const std::vector< Case > cases = {
        { { 0 }, 0 },
        { { 1 }, 1 },
        { { 2 }, 2 },
        { { 2, 2 }, 2 },
        { { 2, 0 }, 0 },
        { { 0, 1 }, 1 },
        { { 1, 2 }, 1 },
        { { 2, 2, 1 }, 1 },
        { { 0, 2, 0 }, 0 },
        { { 2, 2, 2 }, 2 },
    };
    Check( Operation::Remove, cases );
    Check( Operation::Deactivate, cases );
}

// An answer of 5 has no weight unless every child gives it; the remaining answers combine as they
// do for Install. So { 4, 5, 0 } counts as { 4, 0 } and gives 2, while { 5, 1 } gives 1.
TEST_F( ComplexObjectCombination, UninstallAndPurge )
{
    const std::vector< Case > cases = {
        { { 0 }, 0 },
        { { 1 }, 1 },
        { { 2 }, 2 },
        { { 3 }, 3 },
        { { 4 }, 4 },
        { { 5 }, 5 },
        { { 5, 5, 0 }, 0 },
        { { 5, 4 }, 4 },
        { { 0, 4 }, 2 },
        { { 1, 4 }, 3 },
        { { 5, 5 }, 5 },
        { { 4, 4 }, 4 },
        { { 4, 5, 4 }, 4 },
        { { 5, 1 }, 1 },
        { { 0, 1, 5 }, 1 },
        { { 0, 2 }, 2 },
        { { 5, 2 }, 2 },
        { { 3, 0 }, 3 },
        { { 2, 1 }, 3 },
        { { 4, 5, 0 }, 2 },
    };
    Check( Operation::Uninstall, cases );
    Check( Operation::Purge, cases );
}

TEST_F( ComplexObjectCombination, FlagsReachEveryChildUnchanged )
{
    // Update also takes flags but is left out, since the composite refuses it before reaching a
    // child.
    for ( Operation operation : { Operation::Install, Operation::Remove, Operation::Uninstall, Operation::Purge } )
    {
        // The top bit would show up as a different number if the flags passed through a signed
        // type on the way.
        for ( unsigned int flags : { 0u, 1u, 0x80000000u } )
        {
            SCOPED_TRACE( testing::Message() << OperationName( operation ) << "( " << flags << " )" );
            Build( operation, { 0, 0 } );
            Call( *composite, operation, flags );
            EXPECT_EQ( Visits( operation, TearsDown( operation ) ? "ba" : "ab", flags ), journal );
        }
    }
}

// ---------------------------------------------------------------------------
// What ends an operation early.

class ComplexObjectFailures : public ComplexObjectTest
{
};

// The operations that walk the children. Update is absent because it asserts without visiting any.
const Operation Visiting[] = {
    Operation::IsActiveMeet, Operation::Activate, Operation::Deactivate, Operation::IsInstalled,
    Operation::IsInstalledUpToDate, Operation::Install, Operation::Remove, Operation::Uninstall,
    Operation::Purge, Operation::IsExpired, Operation::Touch,
};

TEST_F( ComplexObjectFailures, EveryOperationOfAnEmptyCompositeAsserts )
{
    for ( Operation operation : Visiting )
    {
        SCOPED_TRACE( OperationName( operation ) );
        // The expected text is the asserted expression itself, so rewording that condition in the
        // composite means changing it here too.
        EXPECT_TRUE(
            VxTest::RaisesAssertion( [ & ] { Call( *composite, operation, 1 ); }, "m_objects.Length() != 0" ) );
    }
}

TEST_F( ComplexObjectFailures, UpdateIsRefusedWithoutAskingAnyChild )
{
    // With no children the message is still the one for a refused operation, not the one for an
    // empty composite.
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { composite->Update( 1 ); }, "Unreachable point" ) );
    Build( Operation::Update, { 0, 0 } );
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { composite->Update( 1 ); }, "Unreachable point" ) );
    EXPECT_EQ( Journal(), journal );
}

TEST_F( ComplexObjectFailures, ChildResultOutsideItsSetIsUnreachable )
{
    // The middle child answers a value its enumeration lacks; the child
    // visited after it is not called.
    const struct
    {
        Operation operation;
        // Mostly the first number past the valid ones: 5 for Activate and Install, 3 for
        // Deactivate and Remove, 6 for Uninstall and Purge. The two large values show that the
        // check is not limited to near misses.
        unsigned int outside;
    } cases[] = {
        { Operation::Activate, 5 },   { Operation::Install, 5 }, { Operation::Install, 0xFFFFFFFFu },
        { Operation::Deactivate, 3 }, { Operation::Remove, 3 },  { Operation::Uninstall, 6 },
        { Operation::Purge, 6 },      { Operation::Purge, 0x80000000u },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << OperationName( c.operation ) << " answering " << c.outside );
        // The outer children answer a valid 0, so only the middle one can cause the assertion.
        Build( c.operation, { 0, c.outside, 0 } );
        EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { Call( *composite, c.operation, 1 ); }, "Unreachable point" ) );
        // The offending child is in the journal because it was called. The walk ends there, so
        // each answer is checked as it arrives and not after the last child.
        EXPECT_EQ( VisitsOf( c.operation, TearsDown( c.operation ) ? "cb" : "ab", 1 ), journal );
    }
}

TEST_F( ComplexObjectFailures, ExceptionOfAChildEndsTheWalkUnchanged )
{
    // The middle child throws. The child visited before it answers so that
    // the walk goes on (for a query, an answer that does not decide it); the
    // child visited after it is not called, and nothing is undone.
    for ( Operation operation : Visiting )
    {
        SCOPED_TRACE( OperationName( operation ) );
        // These three queries end at a zero, so the first child must answer 1 to let them go on.
        // IsInstalled ends at a non-zero answer and needs 0, which is also a valid answer for the
        // state changes.
        const bool stopsOnFalse = operation == Operation::IsActiveMeet ||
                                  operation == Operation::IsInstalledUpToDate || operation == Operation::IsExpired;
        Build( operation, { stopsOnFalse ? 1u : 0u, 0, 0 } );
        // Child b is in the middle whichever way the walk runs.
        children[ 1 ]->ThrowOn( operation );
        // Stays as it is if nothing is thrown, and the comparison below then fails with a readable
        // text.
        const char *caught = "(nothing)";
        try
        {
            Call( *composite, operation, 1 );
        }
        catch ( const LBaseException &e )
        {
            // typeid compares the exact dynamic type, so an exception wrapped or replaced on the
            // way, even by a derived one, is reported under its own name.
            caught = typeid( e ) == typeid( BaseObject::UsageConflictException ) ? "UsageConflictException"
                                                                                : typeid( e ).name();
        }
        EXPECT_STREQ( "UsageConflictException", caught );
        EXPECT_EQ( VisitsOf( operation, TearsDown( operation ) ? "cb" : "ab", 1 ), journal );
    }
}

// ---------------------------------------------------------------------------

TEST( ComplexObjectChildren, AddAnswersTheIndexAndTheCompositeHoldsItsChildren )
{
    Journal journal;
    LPtrRef< ScriptedObject > a = ScriptedObject::Create( "a", &journal );
    LPtrRef< ScriptedObject > b = ScriptedObject::Create( "b", &journal );
    {
        LPtrRef< BaseIndependedComplexObject > composite( new BaseIndependedComplexObject );
        EXPECT_EQ( 0u, composite->Add( a ) );
        EXPECT_EQ( 1u, composite->Add( b ) );
        // A duplicate is accepted and gets an index of its own.
        EXPECT_EQ( 2u, composite->Add( a ) );
        // One reference is held by the test and one by each entry in the composite: two entries
        // for a, one for b.
        EXPECT_EQ( 3u, a->GetReferenceCount() );
        EXPECT_EQ( 2u, b->GetReferenceCount() );
        // The same child added twice is visited twice.
        composite->Touch();
        EXPECT_EQ( Journal( { "a.Touch", "b.Touch", "a.Touch" } ), journal );
    }
    // The composite went away with the inner scope and gave back a reference for every entry, the
    // duplicate included.
    EXPECT_EQ( 1u, a->GetReferenceCount() );
    EXPECT_EQ( 1u, b->GetReferenceCount() );
}

// ---------------------------------------------------------------------------
// BaseComplexObject answers the queries from its children but keeps the
// BaseObject defaults for the state changes, which reach its own Install and
// Remove (as a driver built of parts supplies them), not the children's.

class OwnPartsComposite : public BaseComplexObject
{
public:
    explicit OwnPartsComposite( Journal *journal ) : m_journal( journal ) {}

    // Plain numbers, cast to the enumerations when returned, so that a test can set a result by
    // its value.
    unsigned int installResult = 0;
    unsigned int removeResult = 0;

    InstallResult Install( unsigned int flags ) override
    {
        // The "self." prefix sets the composite's own calls apart from those of its children in
        // the shared journal.
        m_journal->push_back( "self.Install(" + std::to_string( flags ) + ")" );
        return static_cast< InstallResult >( installResult );
    }
    RemoveResult Remove( unsigned int flags ) override
    {
        m_journal->push_back( "self.Remove(" + std::to_string( flags ) + ")" );
        return static_cast< RemoveResult >( removeResult );
    }

private:
    // Not owned; it must outlive the composite.
    Journal *m_journal;
};

class ComplexObjectDefaults : public testing::Test
{
protected:
    ComplexObjectDefaults()
        : composite( new OwnPartsComposite( &journal ) ), a( ScriptedObject::Create( "a", &journal ) ),
          b( ScriptedObject::Create( "b", &journal ) )
    {
        composite->Add( a );
        composite->Add( b );
    }

    // Comes before the other members because their initializers pass its address on, and it must
    // still exist when they are released.
    Journal journal;
    LPtrRef< OwnPartsComposite > composite;
    LPtrRef< ScriptedObject > a;
    LPtrRef< ScriptedObject > b;
};

TEST_F( ComplexObjectDefaults, ActivateAndDeactivateAskNobody )
{
    EXPECT_EQ( ActivateResult::AlreadyActive, composite->Activate() );
    EXPECT_EQ( DeactivateResult::NotActive, composite->Deactivate() );
    // An empty journal rules out the children as well as the composite's own Install and Remove.
    EXPECT_EQ( Journal(), journal );
}

TEST_F( ComplexObjectDefaults, UninstallAndPurgeMapTheOwnRemove )
{
    // Remove's 2 comes back as NotInstalled and its 1 as UninstalledNeedReboot. The journal shows
    // that each call hands its flags on to Remove.
    composite->removeResult = 2;
    EXPECT_EQ( UninstallResult::NotInstalled, composite->Uninstall( 1 ) );
    composite->removeResult = 1;
    EXPECT_EQ( PurgeResult::UninstalledNeedReboot, composite->Purge( 0 ) );
    EXPECT_EQ( Journal( { "self.Remove(1)", "self.Remove(0)" } ), journal );
}

TEST_F( ComplexObjectDefaults, UpdateAsksTheChildrenWhetherInstalledThenInstallsItself )
{
    // Child a is not given an answer; that b is asked after it shows that a answered zero. The one
    // installed child is enough for Update to go on to Install, whose 3 becomes UpdatedNeedReboot.
    b->SetAnswer( Operation::IsInstalled, 1 );
    composite->installResult = 3;
    EXPECT_EQ( UpdateResult::UpdatedNeedReboot, composite->Update( 1 ) );
    EXPECT_EQ( Journal( { "a.IsInstalled", "b.IsInstalled", "self.Install(1)" } ), journal );

    journal.clear();
    // With no child installed, Update stops after the question and its own Install is not reached,
    // although installResult is still 3.
    b->SetAnswer( Operation::IsInstalled, 0 );
    EXPECT_EQ( UpdateResult::NotInstalled, composite->Update( 1 ) );
    EXPECT_EQ( Journal( { "a.IsInstalled", "b.IsInstalled" } ), journal );
}

TEST_F( ComplexObjectDefaults, IsInstalledUpToDateIsTheChildrensOwn )
{
    // The answers differ so that b decides: a lets the query go on and b's zero becomes the
    // result. No "self." entry appears.
    a->SetAnswer( Operation::IsInstalledUpToDate, 1 );
    b->SetAnswer( Operation::IsInstalledUpToDate, 0 );
    EXPECT_EQ( 0u, composite->IsInstalledUpToDate() );
    EXPECT_EQ( Journal( { "a.IsInstalledUpToDate", "b.IsInstalledUpToDate" } ), journal );
}

} // namespace
} // namespace DriverManagementTest
