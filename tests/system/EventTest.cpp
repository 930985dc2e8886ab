// Events, the waiter and the security descriptor, on Wine's kernel objects.
// Second processes are this test program started again, running one of the
// disabled cases of EventChildProcess.
#include "RegistryTestSupport.h"
#include "support/Assertions.h"
#include "support/ChildProcess.h"

#include "system/Event.h"
#include "system/Manager.h"
#include "system/SecurityDescriptor.h"
#include "system/WaitableObject.h"
#include "system/Waiter.h"

#include <aclapi.h>

#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using LCommon::System::Event;
using LCommon::System::Handle;
using LCommon::System::SecurityDescriptor;
using LCommon::System::SynchronizationEvent;
using LCommon::System::WaitableObject;
using LCommon::System::Waiter;
using RegistryTest::TestName;
using RegistryTest::Text;
using VxTest::ChildArgument;
using VxTest::ChildCommandLine;
using VxTest::ChildSucceeded;
using VxTest::FinishChild;
using VxTest::OwnImage;
using VxTest::RaisesWindowsError;

namespace {

// Checks event names, signals and waits by comparing what the wrappers answer with what direct
// Win32 calls see on the same kernel objects. Tests mostly build events through NewEvent and probe
// them with zero time-out waits; such a probe takes the signal of an automatic event, so the order
// of the checks within a test matters. Names carry the process id, so a parent that shares an
// object with a child hands the full name over on the command line. The tests with procedure calls
// share g_procedureCalls and set it to zero before they queue anything.
const DWORD Infinite = 0xFFFFFFFFu;

// An object name of this test and process, free of other tests' objects.
std::wstring ObjectName( const wchar_t *suffix = L"" )
{
    // A child process would build a different name here, because its process id and its test name
    // differ from the parent's.
    return L"EvTest_" + TestName() + L"_" + std::to_wstring( ::GetCurrentProcessId() ) + suffix;
}

// Create alone leaves the descriptor without a DACL. SetNullDacl adds one that is present but
// null, a difference that ANullDaclReachesTheObject checks on the finished object.
LPtrRef< SecurityDescriptor > NullDacl()
{
    const LPtrRef< SecurityDescriptor > descriptor = SecurityDescriptor::Create();
    descriptor->SetNullDacl();
    return descriptor;
}

// With the defaults the event is unnamed, its handle is not inheritable, and the null descriptor
// reference stands for default security. If the name already belongs to an event, the result
// refers to that event and both requested states are ignored.
LPtrRef< Event > NewEvent( unsigned int manualReset, unsigned int initialState, const std::wstring &name = L"",
                           Event::NsType nsType = Event::NsType::Plain )
{
    return LPtrRef< Event >(
        new Event( manualReset, initialState, name.c_str(), nsType, /*inheritHandle=*/0, LPtrRef< SecurityDescriptor >() ) );
}

// Only looks at a manual reset event, but takes the signal of an automatic one: a second call
// right after a true answer then gives false. A failed wait also counts as not signalled.
bool IsSignalled( const LPtrRef< Event > &event )
{
    return ::WaitForSingleObject( event->GetHandle()->Get(), 0 ) == WAIT_OBJECT_0;
}

// The thrown exception is exactly E (a Waiter exception, which carries no
// Windows family code), with a raise site.
template < class E, class Call >
::testing::AssertionResult RaisesWaiter( Call call )
{
    try
    {
        call();
    }
    catch ( const Waiter::Exception &e )
    {
        // The handler accepts derived classes too, so the exact type is compared: a
        // NoObjectsException does not pass where TooMuchObjectsException is expected.
        if ( typeid( e ) != typeid( E ) )
            return ::testing::AssertionFailure() << typeid( e ).name() << " instead of " << typeid( E ).name();
        if ( !e.GetFunction() || e.GetLine() == 0 )
            return ::testing::AssertionFailure() << "no raise site";
        return ::testing::AssertionSuccess();
    }
    catch ( const LBaseException &e )
    {
        return ::testing::AssertionFailure() << typeid( e ).name() << " instead of " << typeid( E ).name();
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

// --- asynchronous procedure calls ---

int g_procedureCalls = 0;

// Runs on the thread it was queued to, during an alertable wait of that thread. The tests read the
// counter on the same thread, so it needs no lock.
void CALLBACK CountCall( ULONG_PTR )
{
    ++g_procedureCalls;
}

// The calling thread's handle, for QueueUserAPC from another thread.
HANDLE OwnThread()
{
    // GetCurrentThread answers a pseudo handle that means whichever thread uses it; passed to
    // another thread, it would queue the call there. The duplicate names this thread for good.
    // THREAD_SET_CONTEXT is the right that QueueUserAPC asks for.
    HANDLE thread = 0;
    ::DuplicateHandle( ::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread,
                       THREAD_SET_CONTEXT, FALSE, 0 );
    // The caller closes this handle, and only after the thread that queues calls through it has
    // been joined.
    return thread;
}

} // namespace

// --- names -------------------------------------------------------------------

TEST( EventNameTest, MakeObjectNamePutsTheNameSpaceInFront )
{
    // The prefixes expected below apply only from this system version on; an older system gets the
    // bare name.
    ASSERT_TRUE( LCommon::System::Manager::Instance().IsNt5OrLater() );
    struct Row
    {
        const wchar_t *name;
        unsigned int nsType;
        const wchar_t *expected;
    };
    // The row with 3 uses a number beyond the two prefixed name spaces and expects the plain name.
    // The empty rows expect no prefix at all, so 1 with an empty name gives an empty text and not
    // "Local\".
    const Row rows[] = {
        { L"EvTestName", 0, L"EvTestName" },
        { L"EvTestName", 1, L"Local\\EvTestName" },
        { L"EvTestName", 2, L"Global\\EvTestName" },
        { L"EvTestName", 3, L"EvTestName" },
        { L"", 0, L"" },
        { L"", 1, L"" },
        { L"", 2, L"" },
    };
    for ( const Row &row : rows )
    {
        const LUnicodeString made = Event::MakeObjectName( row.name, static_cast< Event::NsType >( row.nsType ) );
        const std::wstring text = Text( made );
        EXPECT_TRUE( made.IsSame( row.expected ) ) << row.nsType << ": " << std::string( text.begin(), text.end() );
        if ( !*row.name )
        {
            // The comparison above looks at the text; this line also demands a null pointer
            // instead of a pointer to an empty text.
            EXPECT_EQ( made.Data(), nullptr );
        }
    }
}

TEST( EventNameTest, AnOlderSystemUsesTheNameAlone )
{
    // Wine presents NT 4.0 to a program its AppDefaults key names (Windows
    // knows no such key): a copy of this program under a name of its own.
    wchar_t folder[ MAX_PATH ];
    ::GetTempPathW( MAX_PATH, folder );
    // The process id in the file name keeps the registry key below from touching any other
    // program, this one included.
    const std::wstring file = ObjectName( L".exe" );
    const std::wstring image = std::wstring( folder ) + file;
    ASSERT_TRUE( ::CopyFileW( OwnImage().c_str(), image.c_str(), FALSE ) ) << ::GetLastError();
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + file;
    HKEY appDefaults = 0;
    ASSERT_EQ( ::RegCreateKeyExW( HKEY_CURRENT_USER, key.c_str(), 0, 0, 0, KEY_SET_VALUE, 0, &appDefaults, 0 ),
               ERROR_SUCCESS );
    // The size of a REG_SZ value is given in bytes with the terminator. sizeof gives that for an
    // array: 5 characters of 2 bytes, 10 in all. A pointer here would break it.
    const wchar_t version[] = L"nt40";
    ::RegSetValueExW( appDefaults, L"Version", 0, REG_SZ, reinterpret_cast< const BYTE * >( version ), sizeof( version ) );
    ::RegCloseKey( appDefaults );

    // The key has to exist before the program starts. The exit code is kept and checked last, so
    // that the key and the copy are removed even when the child fails.
    const DWORD code =
        VxTest::RunProgram( image, ChildCommandLine( image, "EventChildProcess.DISABLED_NamesOnAnOlderSystem", L"" ) );
    ::RegDeleteKeyW( HKEY_CURRENT_USER, key.c_str() );
    // Deleting an image fails while it is still in use, which can last a little beyond the end of
    // the process. The loop stops at the first success and gives up after 50 tries, about 5
    // seconds.
    for ( int i = 0; i < 50 && !::DeleteFileW( image.c_str() ); ++i )
        ::Sleep( 100 );
    EXPECT_EQ( code, ChildSucceeded );
}

TEST( EventChildProcess, DISABLED_NamesOnAnOlderSystem )
{
    // Makes sure that the version setting took effect. On failure the case returns here and does
    // not reach FinishChild.
    ASSERT_FALSE( LCommon::System::Manager::Instance().IsNt5OrLater() );
    for ( unsigned int nsType : { 0u, 1u, 2u } )
        EXPECT_TRUE( Event::MakeObjectName( L"EvTestName", static_cast< Event::NsType >( nsType ) ).IsSame( L"EvTestName" ) )
            << nsType;
    EXPECT_EQ( Event::MakeObjectName( L"", Event::NsType::Global ).Length(), 0u );
    FinishChild();
}

// --- events ------------------------------------------------------------------

TEST( EventTest, ANamedEventLivesInItsNameSpace )
{
    struct Row
    {
        Event::NsType nsType;
        const wchar_t *prefix;
    };
    const Row rows[] = { { Event::NsType::Plain, L"" }, { Event::NsType::Local, L"Local\\" },
                         { Event::NsType::Global, L"Global\\" } };
    for ( const Row &row : rows )
    {
        // Each row has a name of its own, ending in 0, 1 or 2. Plain and Local names lie in the
        // same name space, so a shared name could let one row find another's event.
        const std::wstring name = ObjectName( std::to_wstring( static_cast< unsigned int >( row.nsType ) ).c_str() );
        const LPtrRef< Event > event = NewEvent( /*manualReset=*/1, /*initialState=*/0, name, row.nsType );
        // The prefix is written out in the table rather than taken from MakeObjectName, so a wrong
        // prefix there shows up here. OpenEventW never creates an object, and EVENT_MODIFY_STATE
        // is enough for SetEvent.
        HANDLE opened = ::OpenEventW( EVENT_MODIFY_STATE, FALSE, ( row.prefix + name ).c_str() );
        ASSERT_NE( opened, nullptr ) << ::GetLastError();
        // The same object: a signal through the other handle reaches it.
        ::SetEvent( opened );
        ::CloseHandle( opened );
        EXPECT_TRUE( IsSignalled( event ) );
        if ( row.nsType == Event::NsType::Global )
        {
            // Outside session 0 the plain name is another object.
            EXPECT_EQ( ::OpenEventW( SYNCHRONIZE, FALSE, name.c_str() ), nullptr );
            // Tells a name that does not exist from one that exists but may not be opened.
            EXPECT_EQ( ::GetLastError(), DWORD( ERROR_FILE_NOT_FOUND ) );
        }
    }
}

TEST( EventTest, EmptyNamesMakeUnnamedEvents )
{
    // With a name space too: no name, not the bare prefix.
    const LPtrRef< Event > first = NewEvent( 1, 0, L"", Event::NsType::Global );
    const LPtrRef< Event > second = NewEvent( 1, 0, L"", Event::NsType::Global );
    first->Set();
    EXPECT_TRUE( IsSignalled( first ) );
    // Two wrappers around one shared object would both show the signal, so this proves that the
    // events are separate.
    EXPECT_FALSE( IsSignalled( second ) );
}

TEST( EventTest, AnExistingEventKeepsItsProperties )
{
    struct Row
    {
        const char *name;
        unsigned int manualReset;
        unsigned int initialState;
    };
    const Row rows[] = { { "manual, not signalled", 1, 0 }, { "automatic, signalled", 0, 1 } };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.name );
        const std::wstring name = ObjectName( row.manualReset ? L"_Manual" : L"_Automatic" );
        // Must stay alive while the second wrapper is made: a named object disappears with its
        // last handle, and the name would then produce a new event.
        const LPtrRef< Event > created = NewEvent( row.manualReset, row.initialState, name, Event::NsType::Global );
        // Asked for the opposite reset mode and state.
        const LPtrRef< Event > opened = NewEvent( !row.manualReset, !row.initialState, name, Event::NsType::Global );
        // The answer is the state of the existing event, not the one asked for. In the manual row
        // the event was created with 0 and asked for with 1, and the wait gives 0. In the
        // automatic row it is 1 against 0, and this wait takes the signal.
        EXPECT_EQ( opened->Wait( 0, 0 ), row.initialState );
        opened->Set();
        EXPECT_EQ( opened->Wait( 0, 0 ), 1u );
        // Still signalled after the wait only with manual reset.
        EXPECT_EQ( created->Wait( 0, 0 ), row.manualReset );
    }
}

TEST( EventTest, CreationFailuresThrowAndKeepTheHandle )
{
    // The name is taken by a mutex.
    const std::wstring name = ObjectName();
    // Events and mutexes share their names, so making an event under this one fails with
    // ERROR_INVALID_HANDLE instead of opening the mutex.
    HANDLE mutex = ::CreateMutexW( 0, FALSE, name.c_str() );
    ASSERT_NE( mutex, nullptr );
    EXPECT_TRUE( RaisesWindowsError< Event::Exception >( [&] { NewEvent( 1, 0, name ); }, ERROR_INVALID_HANDLE ) );

    const LPtrRef< Event > event = NewEvent( 1, 0 );
    const LPtrRef< Handle > before = event->GetHandle();
    EXPECT_TRUE( RaisesWindowsError< Event::Exception >(
        [&] { event->Initialize( 1, 0, name.c_str(), Event::NsType::Plain, 0, LPtrRef< SecurityDescriptor >() ); },
        ERROR_INVALID_HANDLE ) );
    // The very same Handle object must still be there: Initialize may give up the old handle only
    // once the new event exists.
    EXPECT_EQ( event->GetHandle().Get(), before.Get() );
    event->Set();
    EXPECT_TRUE( IsSignalled( event ) );
    ::CloseHandle( mutex );
}

TEST( EventTest, InitializeReplacesTheHandle )
{
    const LPtrRef< Event > event = NewEvent( 1, 0 );
    // This reference keeps the old handle open after it is replaced, so that it can still be
    // waited on below.
    const LPtrRef< Handle > before = event->GetHandle();
    event->Initialize( 1, 1, L"", Event::NsType::Plain, 0, LPtrRef< SecurityDescriptor >() );
    EXPECT_NE( event->GetHandle().Get(), before.Get() );
    EXPECT_TRUE( IsSignalled( event ) );
    // WAIT_TIMEOUT, and not a failed wait, shows that the old handle is still valid and refers to
    // the old, unsignalled event; the new one started signalled.
    EXPECT_EQ( ::WaitForSingleObject( before->Get(), 0 ), DWORD( WAIT_TIMEOUT ) );
}

// --- synchronization events ----------------------------------------------------

TEST( SynchronizationEventTest, AFreshEventIsSignalledOnce )
{
    // Works as a lock that starts out free: a wait that answers 1 has taken it, 0 means it is
    // held, and Set gives it back to one waiter.
    SynchronizationEvent event( ObjectName().c_str(), Event::NsType::Global, 0, NullDacl() );
    EXPECT_EQ( event.Wait( 0, 0 ), 1u );
    EXPECT_EQ( event.Wait( 0, 0 ), 0u );
    EXPECT_EQ( event.Wait( 0, 0 ), 0u );
    event.Set();
    EXPECT_EQ( event.Wait( 0, 0 ), 1u );
    EXPECT_EQ( event.Wait( 0, 0 ), 0u );
}

TEST( SynchronizationEventTest, ASecondProcessWaitsUntilTheHolderSetsIt )
{
    const std::wstring name = ObjectName();
    SynchronizationEvent lock( name.c_str(), Event::NsType::Global, 0, NullDacl() );
    // Has to be taken before the child starts, because the child first checks that the lock is
    // held.
    ASSERT_EQ( lock.Wait( 0, 0 ), 1u ); // taken
    // Manual reset keeps the child's signal until this process looks, even if the child is faster.
    // It is created before the child starts, so the child opens this same object.
    const LPtrRef< Event > ready = LPtrRef< Event >(
        new Event( /*manualReset=*/1, /*initialState=*/0, ( name + L"_Ready" ).c_str(), Event::NsType::Global, 0, NullDacl() ) );

    VxTest::ChildProcess child;
    ASSERT_TRUE( child.Start( OwnImage(), ChildCommandLine( OwnImage(), "EventChildProcess.DISABLED_TakesTheLock",
                                                            L"--vx-lock=" + name ) ) )
        << child.StartError();
    ASSERT_EQ( ready->Wait( 30000, 0 ), 1u ) << "the child did not start";
    // The child waits now; it is still waiting a while later.
    ::Sleep( 600 );
    EXPECT_FALSE( child.HasEnded() );
    lock.Set();
    ASSERT_TRUE( child.WaitForEnd( 30000 ) );
    EXPECT_EQ( child.ExitCode(), ChildSucceeded );
    // The child took the signal with its wait and never gave it back.
    EXPECT_EQ( lock.Wait( 0, 0 ), 0u );
}

TEST( EventChildProcess, DISABLED_TakesTheLock )
{
    const std::wstring name = ChildArgument( L"lock" );
    ASSERT_FALSE( name.empty() );
    // Opens the parent's event, which keeps its state: taken.
    SynchronizationEvent lock( name.c_str(), Event::NsType::Global, 0, NullDacl() );
    // A SynchronizationEvent that is newly created would answer 1 here. The 0 proves that the
    // parent's object was opened and that opening it did not signal it again.
    ASSERT_EQ( lock.Wait( 0, 0 ), 0u );
    Event ready( 1, 0, ( name + L"_Ready" ).c_str(), Event::NsType::Global, 0, NullDacl() );
    ready.Set();
    const DWORD start = ::GetTickCount();
    ASSERT_EQ( lock.Wait( Infinite, 0 ), 1u );
    // The parent sleeps 600 ms after it sees the ready signal. This clock starts only after that
    // signal was set, so a delay in between shortens the measured time; 500 leaves 100 ms for that
    // and for the coarse tick counter.
    EXPECT_GE( ::GetTickCount() - start, 500u );
    FinishChild();
}

// --- security descriptor -------------------------------------------------------

TEST( SecurityDescriptorTest, ANullDaclReachesTheObject )
{
    struct Row
    {
        const char *name;
        bool withDescriptor;
        bool nullDacl;
    };
    const Row rows[] = {
        { "null DACL", true, true },
        { "descriptor without a DACL", true, false },
        { "default security", false, false },
    };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.name );
        // Stays a null reference in the last row, which gives the event default security. A row
        // with nullDacl therefore needs withDescriptor too, or the call below would go through a
        // null reference.
        LPtrRef< SecurityDescriptor > descriptor;
        if ( row.withDescriptor )
            descriptor = SecurityDescriptor::Create();
        if ( row.nullDacl )
            descriptor->SetNullDacl();
        // Each row has its own name, since an object that already exists keeps its security and
        // ignores the descriptor passed in.
        Event event( 1, 0, ObjectName( row.withDescriptor ? ( row.nullDacl ? L"_Null" : L"_None" ) : L"_Default" ).c_str(),
                     Event::NsType::Global, 0, descriptor );
        // Points into the block returned in security, so it is not freed separately and must be
        // read before LocalFree.
        PACL dacl = 0;
        PSECURITY_DESCRIPTOR security = 0;
        ASSERT_EQ( ::GetSecurityInfo( event.GetHandle()->Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, 0, 0,
                                      &dacl, 0, &security ),
                   DWORD( ERROR_SUCCESS ) );
        // A null dacl alone does not decide the case, because it also results when no DACL is
        // present. The control flags tell the two apart.
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ::GetSecurityDescriptorControl( security, &control, &revision );
        // Present and null: every account may open the object.
        EXPECT_EQ( ( control & SE_DACL_PRESENT ) != 0 && dacl == 0, row.nullDacl );
        ::LocalFree( security );
    }
}

// --- waiter ----------------------------------------------------------------------

TEST( WaiterTest, TheNumberOfObjectsIsCheckedBeforeAnyWait )
{
    std::vector< LPtrRef< Event > > events;
    // 65 is one more than the 64 objects Windows can wait for at once. They are automatic and
    // signalled, so a wait that did take place would leave a missing signal behind.
    for ( int i = 0; i < 65; ++i )
        events.push_back( NewEvent( /*manualReset=*/0, /*initialState=*/1 ) );

    Waiter none;
    EXPECT_TRUE( RaisesWaiter< Waiter::NoObjectsException >( [&] { none.Wait( 0, 0, 0 ); } ) );

    Waiter tooMany;
    for ( const LPtrRef< Event > &event : events )
        tooMany.Add( event );
    // Add accepts the 65th object; the number is checked when the wait begins.
    EXPECT_TRUE( RaisesWaiter< Waiter::TooMuchObjectsException >( [&] { tooMany.Wait( 0, 0, 0 ); } ) );
    EXPECT_TRUE( RaisesWaiter< Waiter::TooMuchObjectsException >( [&] { tooMany.WaitAll( Infinite, 1 ); } ) );
    // No wait took a signal.
    for ( const LPtrRef< Event > &event : events )
        ASSERT_EQ( ::WaitForSingleObject( event->GetHandle()->Get(), 0 ), WAIT_OBJECT_0 );

    // 64 are allowed: the first signalled object ends the wait.
    for ( const LPtrRef< Event > &event : events )
        event->Set();
    // The check for untouched signals took them all, hence the renewed Set on every event. The
    // last of the 65 is left out of this waiter.
    Waiter most;
    for ( int i = 0; i < 64; ++i )
        most.Add( events[ i ] );
    // With all signalled, the lowest index wins. Only that event is reset, so events[ 1 ] must
    // still be signalled.
    EXPECT_EQ( most.Wait( 0, 0, 0 ).Get(), events[ 0 ].Get() );
    EXPECT_FALSE( IsSignalled( events[ 0 ] ) );
    EXPECT_TRUE( IsSignalled( events[ 1 ] ) );
}

TEST( WaiterTest, TheResultIsTheObjectThatEndedTheWait )
{
    std::vector< LPtrRef< Event > > events;
    Waiter waiter;
    for ( int i = 0; i < 64; ++i )
    {
        // Manual reset lets a signal outlast several waits, which the last check relies on.
        events.push_back( NewEvent( 1, 0 ) );
        waiter.Add( events.back() );
    }
    EXPECT_FALSE( waiter.Wait( 0, 0, 0 ).Valid() );
    events[ 40 ]->Set();
    EXPECT_EQ( waiter.Wait( 0, 0, 0 ).Get(), events[ 40 ].Get() );
    events[ 63 ]->Set();
    // Both 40 and 63 are signalled now; the object added earlier is answered.
    EXPECT_EQ( waiter.Wait( 0, 0, 0 ).Get(), events[ 40 ].Get() );
}

TEST( WaiterTest, WaitAllNeedsEveryObject )
{
    const LPtrRef< Event > first = NewEvent( 0, 1 );
    const LPtrRef< Event > second = NewEvent( 0, 0 );
    Waiter waiter( first );
    waiter.Add( second );
    // On a time-out Wait answers a null reference and WaitAll answers 0.
    EXPECT_FALSE( waiter.Wait( 0, /*waitAll=*/1, 0 ).Valid() );
    EXPECT_EQ( waiter.WaitAll( 0, 0 ), 0u );
    // Waiting for all takes no signal until all are there.
    EXPECT_TRUE( IsSignalled( first ) );
    first->Set();
    second->Set();
    // When all are there, the object answered is the first one added, and the wait takes every
    // automatic signal at once.
    EXPECT_EQ( waiter.Wait( 0, 1, 0 ).Get(), first.Get() );
    EXPECT_FALSE( IsSignalled( first ) );
    EXPECT_FALSE( IsSignalled( second ) );
}

TEST( WaiterTest, AnAbandonedMutexEndsTheWait )
{
    const LPtrRef< Event > event = NewEvent( 1, 0 );
    HANDLE mutex = ::CreateMutexW( 0, FALSE, 0 );
    ASSERT_NE( mutex, nullptr );
    const LPtrRef< WaitableObject > owned( new WaitableObject( Handle::Create( mutex ) ) );
    // A thread that ends while it owns the mutex abandons it.
    std::thread( [mutex] { ::WaitForSingleObject( mutex, INFINITE ); } ).join();
    // The event that is never signalled comes first, so the mutex has index 1. The system reports
    // an abandoned mutex as WAIT_ABANDONED_0 plus the index, a range apart from WAIT_OBJECT_0, and
    // the waiter has to map both to the object.
    Waiter waiter( event );
    waiter.Add( owned );
    EXPECT_EQ( waiter.Wait( 5000, 0, 0 ).Get(), owned.Get() );
    // The wait made this thread the owner.
    EXPECT_TRUE( ::ReleaseMutex( mutex ) );
}

TEST( WaiterTest, AFailedWaitThrowsTheWaitersException )
{
    // A value that is no handle of the process.
    const LPtrRef< WaitableObject > bogus(
        new WaitableObject( Handle::Create( reinterpret_cast< HANDLE >( static_cast< ULONG_PTR >( 0x7FFFFFF0 ) ) ) ) );
    const LPtrRef< Waiter > waiter = Waiter::Create( bogus );
    try
    {
        waiter->Wait( 0, 0, 0 );
        ADD_FAILURE() << "nothing thrown";
    }
    catch ( const Waiter::Exception &e )
    {
        // RaisesWaiter does not look at the Windows error, so this test catches the exception
        // itself. The type must be the base class exactly, not one of the exceptions about the
        // number of objects.
        EXPECT_EQ( typeid( e ), typeid( Waiter::Exception ) );
        EXPECT_EQ( e.GetWindowsError(), DWORD( ERROR_INVALID_HANDLE ) );
        EXPECT_NE( e.GetLine(), 0u );
    }
}

TEST( WaiterTest, ANullObjectIsRefused )
{
    Waiter waiter;
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { waiter.Add( LPtrRef< WaitableObject >() ); }, "object.Valid()" ) );
    // The check comes before the object is stored, so a refused object leaves the waiter
    // unchanged.
    EXPECT_EQ( waiter.GetCount(), 0u );
}

TEST( WaiterTest, TimeOuts )
{
    const LPtrRef< Event > event = NewEvent( 1, 0 );
    const LPtrRef< Waiter > waiter = Waiter::Create( event );
    struct Row
    {
        unsigned int timeout;
        unsigned int alertable;
    };
    const Row rows[] = { { 0, 0 }, { 0, 1 }, { 300, 0 }, { 300, 1 } };
    for ( const Row &row : rows )
    {
        const DWORD start = ::GetTickCount();
        EXPECT_FALSE( waiter->Wait( row.timeout, 0, row.alertable ).Valid() );
        const DWORD elapsed = ::GetTickCount() - start;
        // Allows 20 ms for the coarse tick counter: a wait of 300 passes from 280 on. The 20 is
        // added on the left because 0 - 20 would wrap around in unsigned arithmetic.
        EXPECT_GE( elapsed + 20, row.timeout ) << row.timeout << " " << row.alertable;
        EXPECT_LT( elapsed, row.timeout + 1000 ) << row.timeout << " " << row.alertable;
    }
    EXPECT_EQ( event->Wait( 0, 0 ), 0u );
}

TEST( WaiterTest, AProcedureCallDoesNotEndAnAlertableWait )
{
    const LPtrRef< Event > event = NewEvent( 1, 0 );
    const LPtrRef< Waiter > waiter = Waiter::Create( event );
    // Must be fetched here, on the thread that will wait; inside the lambda it would name the
    // other thread.
    HANDLE self = OwnThread();
    g_procedureCalls = 0;
    volatile bool set = false;
    std::thread other( [&] {
        ::Sleep( 150 );
        ::QueueUserAPC( CountCall, self, 0 );
        ::Sleep( 150 );
        ::QueueUserAPC( CountCall, self, 0 );
        ::Sleep( 200 );
        set = true;
        event->Set();
    } );
    // The calls arrive after about 150 and 300 ms and each interrupts the system's wait. The
    // waiter has to resume after both, until the event is set at about 500 ms.
    const LPtrRef< WaitableObject > result = waiter->Wait( Infinite, 0, /*alertable=*/1 );
    other.join();
    ::CloseHandle( self );
    EXPECT_EQ( result.Get(), event.Get() );
    EXPECT_EQ( g_procedureCalls, 2 );
    EXPECT_TRUE( set );
}

TEST( WaiterTest, AProcedureCallDoesNotExtendAFiniteAlertableWait )
{
    const LPtrRef< Event > event = NewEvent( 1, 0 );
    const LPtrRef< Waiter > waiter = Waiter::Create( event );
    HANDLE self = OwnThread();
    g_procedureCalls = 0;
    std::thread other( [&] {
        ::Sleep( 500 );
        ::QueueUserAPC( CountCall, self, 0 );
    } );
    const DWORD start = ::GetTickCount();
    const LPtrRef< WaitableObject > result = waiter->Wait( 1000, 0, /*alertable=*/1 );
    // Read before the join, so that only the wait itself is measured.
    const DWORD elapsed = ::GetTickCount() - start;
    other.join();
    ::CloseHandle( self );
    EXPECT_FALSE( result.Valid() );
    EXPECT_EQ( g_procedureCalls, 1 );
    // Ends at the time-out; waiting the whole time-out again after the call
    // would end after 1500 ms.
    EXPECT_GE( elapsed, 980u );
    // The lower limit allows 20 ms for the tick counter. The upper one leaves 400 ms for a busy
    // machine and still lies 100 ms below the 1500 of a restarted time-out.
    EXPECT_LT( elapsed, 1400u );
}

TEST( WaiterTest, ANonAlertableWaitRunsNoProcedureCalls )
{
    const LPtrRef< Event > event = NewEvent( 1, 0 );
    g_procedureCalls = 0;
    ::QueueUserAPC( CountCall, ::GetCurrentThread(), 0 );
    // The queued call stays pending through this wait, because the system runs such calls only in
    // alertable waits. The pseudo handle was enough to queue it, since the thread queues to
    // itself.
    EXPECT_EQ( event->Wait( 100, /*alertable=*/0 ), 0u );
    EXPECT_EQ( g_procedureCalls, 0 );
    // An alertable wait runs it and goes on waiting.
    EXPECT_EQ( event->Wait( 100, /*alertable=*/1 ), 0u );
    // Also leaves nothing pending that could run during a later test on this thread.
    EXPECT_EQ( g_procedureCalls, 1 );
}
