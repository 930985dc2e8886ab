// The management lock against Wine's kernel objects. Its event has a fixed,
// machine-wide name: of all the programs of the test run only this one takes
// it, and each test holds it only briefly. Second processes are this program
// started again on a disabled case of LockChildProcess.
#include "drivermanagement/Lock.h"
#include "support/Assertions.h"
#include "support/ChildProcess.h"
#include "system/RegistryTestSupport.h"

#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

using DriverManagement::Lock;
using DriverManagement::Locker;
using VxTest::ChildArgument;
using VxTest::ChildCommandLine;
using VxTest::ChildSucceeded;
using VxTest::FinishChild;
using VxTest::OwnImage;
using VxTest::RaisesAssertion;

namespace {

const wchar_t GlobalName[] = L"Global\\Corvane Drivers Management Lock";
const wchar_t PlainName[] = L"Corvane Drivers Management Lock";

// How long a wait that must go on is watched, and how long one that must end
// may take.
const DWORD Blocked = 500;
const DWORD Ends = 10000;

LPtrRef< Lock > NewLock()
{
    return LPtrRef< Lock >( new Lock );
}

// A Win32 event of the test, closed with the object.
class TestEvent
{
public:
    // An unnamed or named event with manual reset, not signalled; a second
    // process opens a named one with the same call.
    explicit TestEvent( const std::wstring &name = std::wstring() )
        : m_handle( ::CreateEventW( 0, TRUE, FALSE, name.empty() ? 0 : name.c_str() ) )
    {
        EXPECT_NE( m_handle, nullptr ) << ::GetLastError();
    }
    ~TestEvent()
    {
        if ( m_handle )
            ::CloseHandle( m_handle );
    }
    void Set() { ::SetEvent( m_handle ); }
    bool WaitFor( DWORD milliseconds ) { return ::WaitForSingleObject( m_handle, milliseconds ) == WAIT_OBJECT_0; }

private:
    TestEvent( const TestEvent & ) = delete;
    TestEvent &operator=( const TestEvent & ) = delete;

    HANDLE m_handle;
};

// The lock's event as any other program sees it, opened by its full name
// with the plain Win32 call while a Lock of the test keeps it in existence.
class RawLock
{
public:
    RawLock() : m_handle( ::OpenEventW( SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL, FALSE, GlobalName ) )
    {
        EXPECT_NE( m_handle, nullptr ) << "the lock's event is not there: " << ::GetLastError();
    }
    ~RawLock()
    {
        if ( m_handle )
            ::CloseHandle( m_handle );
    }
    HANDLE Get() const { return m_handle; }

    // Free means signalled. The wait that finds it so takes the signal, so
    // it is given back at once.
    bool IsFree()
    {
        if ( ::WaitForSingleObject( m_handle, 0 ) != WAIT_OBJECT_0 )
            return false;
        ::SetEvent( m_handle );
        return true;
    }
    // Frees the lock behind its holder's back, for a thread of the test that
    // waits where it must not.
    void Free() { ::SetEvent( m_handle ); }

private:
    RawLock( const RawLock & ) = delete;
    RawLock &operator=( const RawLock & ) = delete;

    HANDLE m_handle;
};

// Runs call on this thread and answers whether it returned by itself within
// the time. After that the lock is freed behind its holders' backs, again and
// again until call returns, so that a wait where none belongs ends the test
// instead of hanging it.
template < class Call >
bool ReturnsWithin( Call call, RawLock &raw, DWORD milliseconds )
{
    TestEvent done;
    bool freed = false;
    std::thread watchdog( [&] {
        if ( done.WaitFor( milliseconds ) )
            return;
        freed = true;
        do
            raw.Free();
        while ( !done.WaitFor( 100 ) );
    } );
    try
    {
        call();
    }
    catch ( ... )
    {
        done.Set();
        watchdog.join();
        throw;
    }
    done.Set();
    watchdog.join();
    return !freed;
}

template < class Call >
bool ReturnsWithoutWaiting( Call call, RawLock &raw )
{
    return ReturnsWithin( call, raw, Ends );
}

// --- the contest of two processes ---

const LONG Rounds = 100;

// Lives in a file mapping that both processes see.
struct Contest
{
    volatile LONG inside;
    volatile LONG overlaps;
    volatile LONG counter;
    // Which side made each step of the counter.
    volatile LONG order[ 2 * Rounds ];
};

class SharedContest
{
public:
    explicit SharedContest( const std::wstring &name )
        : m_mapping( ::CreateFileMappingW( INVALID_HANDLE_VALUE, 0, PAGE_READWRITE, 0, sizeof( Contest ), name.c_str() ) ),
          m_view( m_mapping ? ::MapViewOfFile( m_mapping, FILE_MAP_WRITE, 0, 0, sizeof( Contest ) ) : 0 )
    {
        EXPECT_NE( m_view, nullptr ) << ::GetLastError();
    }
    ~SharedContest()
    {
        if ( m_view )
            ::UnmapViewOfFile( m_view );
        if ( m_mapping )
            ::CloseHandle( m_mapping );
    }
    Contest *Get() const { return static_cast< Contest * >( m_view ); }

private:
    SharedContest( const SharedContest & ) = delete;
    SharedContest &operator=( const SharedContest & ) = delete;

    HANDLE m_mapping;
    void *m_view;
};

// One side's rounds: each enters through a Locker, notes another side found
// inside, and increments the counter in two steps with a pause between them,
// so that overlapping sections lose steps too.
void Contend( Contest &contest, LONG side, const LPtrRef< Lock > &lock )
{
    for ( LONG round = 0; round < Rounds; ++round )
    {
        Locker locker( lock );
        if ( ::InterlockedExchange( &contest.inside, 1 ) != 0 )
            ::InterlockedIncrement( &contest.overlaps );
        const LONG counter = contest.counter;
        ::Sleep( 1 );
        if ( counter >= 0 && counter < 2 * Rounds )
            contest.order[ counter ] = side;
        contest.counter = counter + 1;
        ::InterlockedExchange( &contest.inside, 0 );
    }
}

std::wstring ObjectName( const wchar_t *suffix )
{
    return L"DmLockTest_" + std::to_wstring( ::GetCurrentProcessId() ) + L"_" + RegistryTest::TestName() + suffix;
}

} // namespace

// --- the event -----------------------------------------------------------------

TEST( LockTest, TheEventIsGlobalFreeAndOpenToEveryAccount )
{
    const LPtrRef< Lock > lock = NewLock();
    RawLock raw;
    ASSERT_NE( raw.Get(), nullptr );
    // Created signalled: free.
    EXPECT_TRUE( raw.IsFree() );
    // Outside session 0 the plain name is another object, on Wine as on Windows.
    EXPECT_EQ( ::OpenEventW( SYNCHRONIZE, FALSE, PlainName ), nullptr );
    EXPECT_EQ( ::GetLastError(), DWORD( ERROR_FILE_NOT_FOUND ) );

    PACL dacl = 0;
    PSECURITY_DESCRIPTOR security = 0;
    ASSERT_EQ( ::GetSecurityInfo( raw.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, 0, 0, &dacl, 0, &security ),
               DWORD( ERROR_SUCCESS ) );
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE( ::GetSecurityDescriptorControl( security, &control, &revision ) );
    // Present and null: every account may open it with all access.
    EXPECT_NE( control & SE_DACL_PRESENT, 0 );
    EXPECT_EQ( dacl, nullptr );
    ::LocalFree( security );
}

TEST( LockTest, AnExistingEventKeepsItsState )
{
    const LPtrRef< Lock > holder = NewLock();
    holder->Enter();
    // A second holder opens the taken event; it does not reset it to free.
    const LPtrRef< Lock > second = NewLock();
    RawLock raw;
    EXPECT_FALSE( raw.IsFree() );
    holder->Leave();
    EXPECT_TRUE( raw.IsFree() );
}

// --- one holder ------------------------------------------------------------------

TEST( LockTest, NestedEntriesWaitOnceAndFreeTheLockOnTheLastLeave )
{
    const LPtrRef< Lock > lock = NewLock();
    RawLock raw;
    ASSERT_TRUE( raw.IsFree() );
    lock->Enter();
    EXPECT_FALSE( raw.IsFree() );
    // The first entry took the signal: a second wait would never end.
    EXPECT_TRUE( ReturnsWithoutWaiting( [&] { lock->Enter(); }, raw ) );
    EXPECT_FALSE( raw.IsFree() );
    lock->Leave();
    EXPECT_FALSE( raw.IsFree() );
    lock->Leave();
    EXPECT_TRUE( raw.IsFree() );
    // And the object enters again afterwards.
    lock->Enter();
    EXPECT_FALSE( raw.IsFree() );
    lock->Leave();
    EXPECT_TRUE( raw.IsFree() );
}

TEST( LockTest, LeaveWithoutEnterFailsTheAssertionAndFreesNothing )
{
    const LPtrRef< Lock > holder = NewLock();
    holder->Enter();
    const LPtrRef< Lock > other = NewLock();
    RawLock raw;
    EXPECT_TRUE( RaisesAssertion( [&] { other->Leave(); }, "m_entranceCount >= 0" ) );
    EXPECT_FALSE( raw.IsFree() );
    // The count stays wrong: the next entry fails the same assertion, and
    // before any wait.
    EXPECT_TRUE( ReturnsWithoutWaiting(
        [&] { EXPECT_TRUE( RaisesAssertion( [&] { other->Enter(); }, "m_entranceCount >= 0" ) ); }, raw ) );
    EXPECT_FALSE( raw.IsFree() );
    holder->Leave();
    EXPECT_TRUE( raw.IsFree() );
}

TEST( LockTest, ALockerHoldsTheLockForItsLifetime )
{
    LPtrRef< Lock > lock = NewLock();
    RawLock raw;
    {
        Locker locker( lock );
        EXPECT_FALSE( raw.IsFree() );
        // The locker keeps its own reference.
        lock = LPtrRef< Lock >();
        EXPECT_FALSE( raw.IsFree() );
    }
    // Gone with the locker: the lock was left, the event closed.
    EXPECT_TRUE( raw.IsFree() );
}

TEST( LockTest, ALockerOnANullPointerDoesNothing )
{
    const LPtrRef< Lock > holder = NewLock();
    holder->Enter();
    RawLock raw;
    EXPECT_TRUE( ReturnsWithoutWaiting( [] { Locker locker( ( LPtrRef< Lock >() ) ); }, raw ) );
    EXPECT_FALSE( raw.IsFree() );
    holder->Leave();
    EXPECT_TRUE( ReturnsWithoutWaiting( [] { Locker locker( ( LPtrRef< Lock >() ) ); }, raw ) );
    EXPECT_TRUE( raw.IsFree() );
}

// --- two holders -------------------------------------------------------------------

TEST( LockTest, ASecondLockOfTheProcessWaitsUntilTheFirstLeaves )
{
    const LPtrRef< Lock > first = NewLock();
    const LPtrRef< Lock > second = NewLock();
    RawLock raw;
    first->Enter();
    TestEvent entered;
    std::thread other( [&] {
        second->Enter();
        entered.Set();
    } );
    const bool early = entered.WaitFor( Blocked );
    first->Leave();
    const bool late = entered.WaitFor( Ends );
    if ( !late )
        raw.Free();
    other.join();
    EXPECT_FALSE( early ) << "the second entered while the first held the lock";
    EXPECT_TRUE( late ) << "the second did not enter after the first had left";
    // The second holds it now.
    EXPECT_FALSE( raw.IsFree() );
    second->Leave();
    EXPECT_TRUE( raw.IsFree() );
}

TEST( LockTest, ASecondProcessWaitsForTheLastLeave )
{
    const LPtrRef< Lock > lock = NewLock();
    RawLock raw;
    lock->Enter();
    ASSERT_TRUE( ReturnsWithoutWaiting( [&] { lock->Enter(); }, raw ) );
    const std::wstring waitingName = ObjectName( L"_Waiting" );
    const std::wstring enteredName = ObjectName( L"_Entered" );
    TestEvent waiting( waitingName );
    TestEvent entered( enteredName );

    VxTest::ChildProcess child;
    ASSERT_TRUE( child.Start( OwnImage(), ChildCommandLine( OwnImage(), "LockChildProcess.DISABLED_EntersOnce",
                                                            L"--vx-waiting=" + waitingName +
                                                                L" --vx-entered=" + enteredName ) ) )
        << child.StartError();
    ASSERT_TRUE( waiting.WaitFor( 30000 ) ) << "the child did not start";
    EXPECT_FALSE( entered.WaitFor( Blocked ) ) << "entered while the lock was held twice";
    lock->Leave();
    EXPECT_FALSE( entered.WaitFor( Blocked ) ) << "entered while the lock was still held once";
    lock->Leave();
    EXPECT_TRUE( entered.WaitFor( Ends ) );
    ASSERT_TRUE( child.WaitForEnd( Ends ) );
    EXPECT_EQ( child.ExitCode(), ChildSucceeded );
    // The child left it again.
    EXPECT_TRUE( raw.IsFree() );
}

TEST( LockChildProcess, DISABLED_EntersOnce )
{
    TestEvent waiting( ChildArgument( L"waiting" ) );
    TestEvent entered( ChildArgument( L"entered" ) );
    const LPtrRef< Lock > lock = NewLock();
    waiting.Set();
    {
        Locker locker( lock );
        entered.Set();
    }
    FinishChild();
}

TEST( LockTest, TwoProcessesNeverHoldTheLockAtOnce )
{
    // Without a lock (lockers on null pointers) the detector sees the two
    // sides overlap; with the lock it never does.
    for ( const bool locked : { false, true } )
    {
        SCOPED_TRACE( locked ? "locked" : "not locked" );
        const std::wstring name = ObjectName( locked ? L"_Locked" : L"_Unlocked" );
        SharedContest shared( name );
        ASSERT_NE( shared.Get(), nullptr );
        TestEvent ready( name + L"_Ready" );
        TestEvent go( name + L"_Go" );
        // The lock exists for the watchdog in both rows.
        const LPtrRef< Lock > existing = NewLock();
        RawLock raw;
        const LPtrRef< Lock > lock = locked ? existing : LPtrRef< Lock >();

        VxTest::ChildProcess child;
        ASSERT_TRUE( child.Start( OwnImage(), ChildCommandLine( OwnImage(), "LockChildProcess.DISABLED_Contends",
                                                                L"--vx-contest=" + name +
                                                                    L" --vx-locked=" + ( locked ? L"1" : L"0" ) ) ) )
            << child.StartError();
        ASSERT_TRUE( ready.WaitFor( 30000 ) ) << "the child did not start";
        go.Set();
        EXPECT_TRUE( ReturnsWithin( [&] { Contend( *shared.Get(), 1, lock ); }, raw, 60000 ) );
        ASSERT_TRUE( child.WaitForEnd( 30000 ) );
        EXPECT_EQ( child.ExitCode(), ChildSucceeded );

        const Contest &contest = *shared.Get();
        LONG switches = 0;
        for ( LONG i = 1; i < 2 * Rounds; ++i )
            switches += contest.order[ i ] != contest.order[ i - 1 ];
        if ( locked )
        {
            EXPECT_EQ( contest.overlaps, 0 );
            EXPECT_EQ( contest.counter, 2 * Rounds );
            // The two really took turns rather than one after the other.
            EXPECT_GT( switches, 1 );
        }
        else
        {
            EXPECT_TRUE( contest.overlaps > 0 || contest.counter < 2 * Rounds )
                << "the detector saw no overlap of two unlocked sides";
        }
    }
}

TEST( LockChildProcess, DISABLED_Contends )
{
    const std::wstring name = ChildArgument( L"contest" );
    SharedContest shared( name );
    ASSERT_NE( shared.Get(), nullptr );
    TestEvent ready( name + L"_Ready" );
    TestEvent go( name + L"_Go" );
    const LPtrRef< Lock > lock = ChildArgument( L"locked" ) == L"1" ? NewLock() : LPtrRef< Lock >();
    ready.Set();
    ASSERT_TRUE( go.WaitFor( 30000 ) );
    Contend( *shared.Get(), 2, lock );
    FinishChild();
}
