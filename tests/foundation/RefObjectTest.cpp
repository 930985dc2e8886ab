// Reference counting: LRefObject's counts and assertions, and LPtrRef's
// copies, assignments, conversions and destruction.
#include "support/Assertions.h"

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector< std::string > g_destroyed;

class Tracked : public LRefObject
{
public:
    explicit Tracked( const char *name ) : m_name( name ) {}
    ~Tracked() noexcept( false ) override { g_destroyed.push_back( m_name ); }

private:
    const char *m_name;
};

class DerivedTracked : public Tracked
{
public:
    explicit DerivedTracked( const char *name ) : Tracked( name ) {}
};

// While it is being destroyed (its count reached 0) the object tries to
// come back to life, the way a destructor that hands out itself would.
class Reviving : public LRefObject
{
public:
    explicit Reviving( bool addRef ) : m_addRef( addRef ) {}
    ~Reviving() noexcept( false ) override
    {
        countInDestructor = GetReferenceCount();
        raised = VxTest::RaisesAssertion(
            [this] {
                if ( m_addRef )
                    AddRef();
                else
                    Release();
            },
            "m_uReferenceCount > 0" );
        countAfterwards = GetReferenceCount();
    }

    static unsigned int countInDestructor;
    static unsigned int countAfterwards;
    static ::testing::AssertionResult raised;

private:
    bool m_addRef;
};

unsigned int Reviving::countInDestructor = 99;
unsigned int Reviving::countAfterwards = 99;
::testing::AssertionResult Reviving::raised = ::testing::AssertionFailure();

class RefObjectFixture : public ::testing::Test
{
protected:
    void SetUp() override { g_destroyed.clear(); }
};

class LRefObjectTest : public RefObjectFixture
{
};
class LPtrRefTest : public RefObjectFixture
{
};

} // namespace

TEST_F( LRefObjectTest, CountsFromOneAndTheLastReleaseDestroys )
{
    Tracked *object = new Tracked( "a" );
    EXPECT_EQ( object->GetReferenceCount(), 1u );
    object->AddRef();
    object->AddRef();
    EXPECT_EQ( object->GetReferenceCount(), 3u );
    object->Release();
    object->Release();
    EXPECT_EQ( object->GetReferenceCount(), 1u );
    EXPECT_TRUE( g_destroyed.empty() );
    object->Release();
    EXPECT_EQ( g_destroyed, std::vector< std::string >{ "a" } );
}

TEST_F( LRefObjectTest, ReleaseOrAddRefAtCountZeroAsserts )
{
    for ( bool addRef : { true, false } )
    {
        SCOPED_TRACE( addRef ? "AddRef" : "Release" );
        Reviving::raised = ::testing::AssertionFailure();
        ( new Reviving( addRef ) )->Release();
        EXPECT_EQ( Reviving::countInDestructor, 0u );
        EXPECT_TRUE( Reviving::raised );
        // The refused call left the count as it was.
        EXPECT_EQ( Reviving::countAfterwards, 0u );
    }
}

TEST_F( LRefObjectTest, DestructionAcceptsCountZeroOrOne )
{
    // Automatic storage: destroyed with its first count, never released.
    {
        Tracked local( "local" );
        EXPECT_EQ( local.GetReferenceCount(), 1u );
    }
    EXPECT_EQ( g_destroyed, std::vector< std::string >{ "local" } );

    // An object still owned elsewhere must not be destroyed.
    Tracked *object = new Tracked( "owned" );
    object->AddRef();
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { delete object; },
                                          "( m_uReferenceCount == 0 ) || ( m_uReferenceCount == 1 )" ) );
}

TEST_F( LPtrRefTest, CopiesShareOneCountAndTheLastDestroys )
{
    // The three owners go in every order; the object goes once, with the last.
    const int orders[][ 3 ] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };
    for ( const auto &order : orders )
    {
        SCOPED_TRACE( ::testing::Message() << order[ 0 ] << order[ 1 ] << order[ 2 ] );
        g_destroyed.clear();
        Tracked *object = new Tracked( "x" );
        LPtrRef< Tracked > *owners[ 3 ];
        owners[ 0 ] = new LPtrRef< Tracked >( object );
        EXPECT_EQ( object->GetReferenceCount(), 1u );
        owners[ 1 ] = new LPtrRef< Tracked >( *owners[ 0 ] );
        owners[ 2 ] = new LPtrRef< Tracked >( *owners[ 1 ] );
        EXPECT_EQ( object->GetReferenceCount(), 3u );
        EXPECT_EQ( owners[ 2 ]->Get(), object );
        for ( int i = 0; i < 3; ++i )
        {
            EXPECT_TRUE( g_destroyed.empty() );
            if ( i < 2 )
            {
                EXPECT_EQ( object->GetReferenceCount(), 3u - i );
            }
            delete owners[ order[ i ] ];
        }
        EXPECT_EQ( g_destroyed, std::vector< std::string >{ "x" } );
    }
}

TEST_F( LPtrRefTest, Assignment )
{
    LPtrRef< Tracked > a( new Tracked( "a" ) );
    LPtrRef< Tracked > b( new Tracked( "b" ) );
    LPtrRef< Tracked > empty;

    // To itself, and to another owner of the same object: counts stay,
    // also for the only owner.
    LPtrRef< Tracked > &self = a;
    a = self;
    EXPECT_EQ( a->GetReferenceCount(), 1u );
    EXPECT_TRUE( g_destroyed.empty() );
    LPtrRef< Tracked > alsoA( a );
    a = self;
    EXPECT_EQ( a->GetReferenceCount(), 2u );
    a = alsoA;
    EXPECT_EQ( a->GetReferenceCount(), 2u );
    EXPECT_TRUE( g_destroyed.empty() );

    // The new object gains, the old one loses, and goes with its last owner.
    b = a;
    EXPECT_EQ( a->GetReferenceCount(), 3u );
    EXPECT_EQ( g_destroyed, std::vector< std::string >{ "b" } );

    // To and from an empty pointer.
    alsoA = empty;
    EXPECT_FALSE( alsoA.Valid() );
    EXPECT_EQ( a->GetReferenceCount(), 2u );
    empty = a;
    EXPECT_EQ( a->GetReferenceCount(), 3u );
    EXPECT_EQ( empty.Get(), a.Get() );
}

TEST_F( LPtrRefTest, ConversionToABaseSharesTheCount )
{
    LPtrRef< Tracked > base;
    {
        LPtrRef< DerivedTracked > derived( new DerivedTracked( "d" ) );
        LPtrRef< Tracked > converted( derived );
        EXPECT_EQ( converted.Get(), derived.Get() );
        EXPECT_EQ( derived->GetReferenceCount(), 2u );
        base = derived;
        EXPECT_EQ( derived->GetReferenceCount(), 3u );
        LPtrRef< LRefObject > root( converted );
        EXPECT_EQ( root->GetReferenceCount(), 4u );
    }
    EXPECT_TRUE( g_destroyed.empty() );
    EXPECT_EQ( base->GetReferenceCount(), 1u );
    base = LPtrRef< Tracked >();
    EXPECT_EQ( g_destroyed, std::vector< std::string >{ "d" } );
}
