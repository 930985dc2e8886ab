// The thread functions that the program gives the C++ run time in place of
// its threads library (foundation/RunTimeThreads.cpp, linked into this check
// as into the program). A program of its own, without the test framework:
// GoogleTest, like std::thread, needs the whole library, whose definitions
// of the same functions would clash with these. Its threads start with
// CreateThread. It checks first that the functions under test are the
// program's own, so that a link that took the library's cannot pass for
// them. Exit code 0 when every check holds, 1 otherwise, 77 (skipped) where
// the run time is not built on that library.
#include "foundation/Platform.h"

#include <mutex>
#include <stdio.h>

#if defined(__GLIBCXX__) && defined(__WINPTHREADS_VERSION)

#include <pthread.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

void Check( bool holds, const char *what, int line )
{
    if ( holds )
        return;
    ++g_failures;
    printf( "RunTimeThreadsCheck.cpp:%d: failed: %s\n", line, what );
    fflush( stdout );
}

#define CHECK( condition ) Check( ( condition ), #condition, __LINE__ )

const unsigned int Threads = 8;

// Runs body on Threads threads at once and waits for all of them.
void OnThreads( const std::function< void( unsigned int ) > &body )
{
    struct Start
    {
        const std::function< void( unsigned int ) > *body;
        unsigned int index;
        HANDLE go;
    };
    HANDLE go = ::CreateEventW( 0, /*manualReset=*/TRUE, /*initialState=*/FALSE, 0 );
    CHECK( go != 0 );
    std::vector< Start > starts( Threads );
    std::vector< HANDLE > threads;
    for ( unsigned int i = 0; i < Threads; ++i )
    {
        starts[ i ] = Start{ &body, i, go };
        HANDLE thread = ::CreateThread(
            0, 0,
            []( void *parameter ) -> DWORD {
                Start *start = static_cast< Start * >( parameter );
                ::WaitForSingleObject( start->go, INFINITE );
                ( *start->body )( start->index );
                return 0;
            },
            &starts[ i ], 0, 0 );
        CHECK( thread != 0 );
        if ( thread )
            threads.push_back( thread );
    }
    ::SetEvent( go );
    CHECK( WAIT_OBJECT_0 ==
           ::WaitForMultipleObjects( DWORD( threads.size() ), threads.data(), /*waitAll=*/TRUE, 60000 ) );
    for ( HANDLE thread : threads )
        ::CloseHandle( thread );
    ::CloseHandle( go );
}

// The library's functions live in a DLL or an archive member of their own;
// the program's are in this image.
bool IsInThisImage( const void *function )
{
    HMODULE module = 0;
    if ( !::GetModuleHandleExW( GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast< LPCWSTR >( function ), &module ) )
        return false;
    return module == ::GetModuleHandleW( 0 );
}

pthread_mutex_t g_staticMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_staticRecursiveMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
// Initialised statically by its constexpr constructor (the recursive
// initialiser), as the run time's headers make theirs.
std::recursive_mutex g_recursiveMutex;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
volatile long g_onceRuns = 0;
volatile long g_onceFinished = 0;

void SlowOnce()
{
    ::InterlockedIncrement( &g_onceRuns );
    ::Sleep( 100 );
    ::InterlockedExchange( &g_onceFinished, 1 );
}

void TheFunctionsAreTheProgramsOwn()
{
    // Without the threads library the image imports no DLL of it either.
    CHECK( ::GetModuleHandleW( L"libwinpthread-1.dll" ) == 0 );
    CHECK( IsInThisImage( reinterpret_cast< const void * >( &pthread_mutex_lock ) ) );
    CHECK( IsInThisImage( reinterpret_cast< const void * >( &pthread_once ) ) );
    CHECK( IsInThisImage( reinterpret_cast< const void * >( &pthread_getspecific ) ) );
}

// A mutex left as its static initializer made it, and one made by
// pthread_mutex_init, each keep a count exact under contention.
void MutexesExcludeEachOther()
{
    pthread_mutex_t made;
    CHECK( 0 == pthread_mutex_init( &made, 0 ) );
    for ( pthread_mutex_t *mutex : { &g_staticMutex, &made } )
    {
        const unsigned int rounds = 20000;
        unsigned long long count = 0;
        OnThreads( [&]( unsigned int ) {
            for ( unsigned int i = 0; i < rounds; ++i )
            {
                pthread_mutex_lock( mutex );
                // A read and a write apart, so that a lock that lets two
                // threads in loses counts.
                const unsigned long long seen = count;
                if ( i % 1000 == 0 )
                    ::SwitchToThread();
                count = seen + 1;
                pthread_mutex_unlock( mutex );
            }
        } );
        CHECK( Threads * rounds == count );
    }
    CHECK( 0 == pthread_mutex_destroy( &made ) );
}

// A recursive mutex (the run time's std::recursive_mutex and the library's
// initialiser alike) is taken again by its holder without waiting, and
// still keeps other threads out until its holder has left it as often as it
// entered. The holder runs on a thread of its own, so that a lock that waits
// for itself shows as a thread that does not end.
void RecursiveMutexesMayBeTakenAgainByTheirHolder()
{
    struct Holder
    {
        static DWORD WINAPI Run( void * )
        {
            g_recursiveMutex.lock();
            g_recursiveMutex.lock();
            g_recursiveMutex.unlock();
            g_recursiveMutex.unlock();
            pthread_mutex_lock( &g_staticRecursiveMutex );
            pthread_mutex_lock( &g_staticRecursiveMutex );
            pthread_mutex_unlock( &g_staticRecursiveMutex );
            pthread_mutex_unlock( &g_staticRecursiveMutex );
            return 0;
        }
    };
    HANDLE holder = ::CreateThread( 0, 0, Holder::Run, 0, 0, 0 );
    CHECK( holder != 0 );
    const bool ended = holder && ::WaitForSingleObject( holder, 10000 ) == WAIT_OBJECT_0;
    CHECK( ended );
    if ( holder )
        ::CloseHandle( holder );
    if ( !ended )
        return;

    const unsigned int rounds = 20000;
    unsigned long long count = 0;
    OnThreads( [&]( unsigned int ) {
        for ( unsigned int i = 0; i < rounds; ++i )
        {
            g_recursiveMutex.lock();
            pthread_mutex_lock( &g_staticRecursiveMutex );
            g_recursiveMutex.lock();
            const unsigned long long seen = count;
            g_recursiveMutex.unlock();
            if ( i % 1000 == 0 )
                ::SwitchToThread();
            count = seen + 1;
            pthread_mutex_unlock( &g_staticRecursiveMutex );
            g_recursiveMutex.unlock();
        }
    } );
    CHECK( Threads * rounds == count );
    CHECK( 0 == pthread_mutex_destroy( &g_staticRecursiveMutex ) );
}

// The function runs once, and no caller returns before it has finished.
void OnceRunsTheFunctionOnceForAllCallers()
{
    volatile long returnedEarly = 0;
    volatile long failed = 0;
    OnThreads( [&]( unsigned int ) {
        if ( pthread_once( &g_once, SlowOnce ) != 0 )
            ::InterlockedIncrement( &failed );
        if ( !g_onceFinished )
            ::InterlockedIncrement( &returnedEarly );
    } );
    CHECK( failed == 0 );
    CHECK( g_onceRuns == 1 );
    CHECK( returnedEarly == 0 );
    CHECK( 0 == pthread_once( &g_once, SlowOnce ) );
    CHECK( g_onceRuns == 1 );
}

// Each thread has its own value of a key; reading it leaves the caller's
// last error as it was.
void KeysHoldAValuePerThread()
{
    pthread_key_t key;
    CHECK( 0 == pthread_key_create( &key, 0 ) );
    std::vector< int > own( Threads );
    volatile long wrong = 0;
    OnThreads( [&]( unsigned int index ) {
        if ( pthread_getspecific( key ) != 0 )
            ::InterlockedIncrement( &wrong );
        pthread_setspecific( key, &own[ index ] );
        ::Sleep( 20 );
        ::SetLastError( 1234 );
        if ( pthread_getspecific( key ) != &own[ index ] || ::GetLastError() != 1234 )
            ::InterlockedIncrement( &wrong );
    } );
    CHECK( wrong == 0 );
    CHECK( pthread_getspecific( key ) == 0 );
}

// A key's destructor runs, once, with each thread's value when the thread
// ends; not for a thread that set no value.
std::vector< int > g_destroyedValues;
volatile long g_destructions = 0;

void RecordDestruction( void *value )
{
    ::InterlockedIncrement( &g_destructions );
    ++*static_cast< int * >( value );
}

void KeyDestructorsRunWhenAThreadEnds()
{
    pthread_key_t key;
    CHECK( 0 == pthread_key_create( &key, RecordDestruction ) );
    g_destroyedValues.assign( Threads, 0 );
    OnThreads( [&]( unsigned int index ) {
        if ( index % 2 == 0 )
            pthread_setspecific( key, &g_destroyedValues[ index ] );
    } );
    CHECK( g_destructions == Threads / 2 );
    for ( unsigned int i = 0; i < Threads; ++i )
        CHECK( g_destroyedValues[ i ] == ( i % 2 == 0 ? 1 : 0 ) );
    // This thread's own value stays until it ends.
    CHECK( pthread_getspecific( key ) == 0 );
}

// What the run time uses them for: exceptions thrown, nested and caught on
// many threads at once, each thread seeing its own exceptions only.
void ExceptionsOnManyThreadsAtOnce()
{
    volatile long wrong = 0;
    OnThreads( [&]( unsigned int index ) {
        for ( unsigned int i = 0; i < 2000; ++i )
        {
            try
            {
                try
                {
                    throw std::runtime_error( std::to_string( index ) );
                }
                catch ( const std::runtime_error & )
                {
                    if ( std::uncaught_exceptions() != 0 )
                        ::InterlockedIncrement( &wrong );
                    if ( !std::current_exception() )
                        ::InterlockedIncrement( &wrong );
                    throw std::logic_error( std::to_string( index * 1000 + i % 1000 ) );
                }
            }
            catch ( const std::logic_error &e )
            {
                if ( std::stoul( e.what() ) != index * 1000 + i % 1000 )
                    ::InterlockedIncrement( &wrong );
            }
            if ( std::current_exception() )
                ::InterlockedIncrement( &wrong );
        }
    } );
    CHECK( wrong == 0 );
}

} // namespace

int main()
{
    TheFunctionsAreTheProgramsOwn();
    MutexesExcludeEachOther();
    RecursiveMutexesMayBeTakenAgainByTheirHolder();
    OnceRunsTheFunctionOnceForAllCallers();
    KeysHoldAValuePerThread();
    KeyDestructorsRunWhenAThreadEnds();
    ExceptionsOnManyThreadsAtOnce();
    printf( "%s\n", g_failures ? "FAILED" : "passed" );
    return g_failures ? 1 : 0;
}

#else

int main()
{
    printf( "skipped: the run time does not use the threads library\n" );
    return 77;
}

#endif
