// The few thread functions that the C++ run time of MinGW-w64's posix
// thread model asks of its threads library, over Win32: the lock of the
// exception allocator's emergency pool, the per-thread storage of the
// exception globals and of emulated thread-local variables, and the
// recursive mutex of the run time's headers. The program starts no thread
// of its own and has no use for the rest of that library (26 KB of the
// image). Linked into the program only: the test programs start threads
// through std::thread, which needs the whole library, and with it these
// functions. A run time that needs any other function of the library makes
// the link fail on a duplicate definition rather than run with two
// implementations (CONTRIBUTING.md names the constructs that do).
//
// Compiled to nothing where the run time is not built on that library.
#include "foundation/Platform.h"

// A run-time header, so that the run time's own macros tell which thread
// model it is built on (the posix model brings <pthread.h> with it).
#include <mutex>

#if defined(__GLIBCXX__) && defined(__WINPTHREADS_VERSION)

#include <pthread.h>

namespace {

// A mutex is one word. Values that a static initialiser of the library's
// headers leaves in it (PTHREAD_MUTEX_INITIALIZER and its recursive,
// error-checking and normal forms) are negative; an SRW lock's word, which
// a plain mutex holds here, never is (it holds flags and a user-space
// address). The recursive initialiser (std::recursive_mutex) makes a lock
// that its holder may take again: a critical section, allocated from the
// process heap at the first lock, whose address is kept complemented, so
// that the word stays negative and below the initialisers' values.
static_assert( sizeof( pthread_mutex_t ) == sizeof( SRWLOCK ), "a mutex holds an SRW lock" );

const pthread_mutex_t Recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
const pthread_mutex_t LowestInitializer = -3;
static_assert( Recursive >= LowestInitializer && PTHREAD_MUTEX_INITIALIZER >= LowestInitializer &&
                   PTHREAD_ERRORCHECK_MUTEX_INITIALIZER >= LowestInitializer &&
                   PTHREAD_NORMAL_MUTEX_INITIALIZER >= LowestInitializer,
               "the initialisers are the values from -3 to -1" );

void *volatile *Word( pthread_mutex_t *mutex )
{
    return reinterpret_cast< void *volatile * >( mutex );
}

CRITICAL_SECTION *RecursiveLock( pthread_mutex_t word )
{
    return word < LowestInitializer ? reinterpret_cast< CRITICAL_SECTION * >( ~word ) : 0;
}

// The recursive lock of the mutex, made at its first use (a race for the
// word leaves one lock; the loser frees its own), or null for a plain mutex.
// Sets *failed when the lock cannot be allocated.
CRITICAL_SECTION *MakeRecursiveLock( pthread_mutex_t *mutex, bool *failed )
{
    *failed = false;
    const pthread_mutex_t word = *mutex;
    if ( CRITICAL_SECTION *lock = RecursiveLock( word ) )
        return lock;
    if ( word != Recursive )
        return 0;
    void *block = ::HeapAlloc( ::GetProcessHeap(), 0, sizeof( CRITICAL_SECTION ) );
    if ( !block )
    {
        *failed = true;
        return 0;
    }
    CRITICAL_SECTION *fresh = static_cast< CRITICAL_SECTION * >( block );
    ::InitializeCriticalSection( fresh );
    const pthread_mutex_t made = ~reinterpret_cast< pthread_mutex_t >( fresh );
    const pthread_mutex_t seen = reinterpret_cast< pthread_mutex_t >(
        ::InterlockedCompareExchangePointer( Word( mutex ), reinterpret_cast< void * >( made ),
                                             reinterpret_cast< void * >( Recursive ) ) );
    if ( seen == Recursive )
        return fresh;
    ::DeleteCriticalSection( fresh );
    ::HeapFree( ::GetProcessHeap(), 0, fresh );
    return RecursiveLock( seen );
}

// The SRW lock of a plain mutex; the other initialisers become its word 0
// (free) at the first use.
PSRWLOCK PlainLock( pthread_mutex_t *mutex )
{
    const pthread_mutex_t initial = *mutex;
    if ( initial < 0 )
        ::InterlockedCompareExchangePointer( Word( mutex ), 0, reinterpret_cast< void * >( initial ) );
    return reinterpret_cast< PSRWLOCK >( mutex );
}

// Key destructors: fiber-local storage calls back with the value only, so
// each key with a destructor takes one of these slots, whose callback knows
// it. The run time makes two keys at most (the exception globals and the
// emulated thread-local variables); a ninth key with a destructor fails as
// the library fails when it runs out of keys.
const unsigned int DestructorSlots = 8;
void ( *volatile g_destructors[ DestructorSlots ] )( void * );
volatile long g_destructorsUsed = 0;

template < unsigned int Slot >
void WINAPI RunDestructor( void *value )
{
    // Fiber-local storage calls back for every thread that ends, also with
    // the value null; a key's destructor runs only for a value that is set.
    if ( value )
        g_destructors[ Slot ]( value );
}

PFLS_CALLBACK_FUNCTION const g_callbacks[ DestructorSlots ] = {
    RunDestructor< 0 >, RunDestructor< 1 >, RunDestructor< 2 >, RunDestructor< 3 >,
    RunDestructor< 4 >, RunDestructor< 5 >, RunDestructor< 6 >, RunDestructor< 7 >,
};

const long OnceNotRun = PTHREAD_ONCE_INIT;
const long OnceRunning = 1;
const long OnceDone = 2;

} // namespace

extern "C" {

// Without attributes: a plain mutex (the library's attribute functions are
// not among these: a program that sets a mutex's type does not link).
int pthread_mutex_init( pthread_mutex_t *mutex, const pthread_mutexattr_t * )
{
    ::InitializeSRWLock( reinterpret_cast< PSRWLOCK >( mutex ) );
    return 0;
}

int pthread_mutex_destroy( pthread_mutex_t *mutex )
{
    if ( CRITICAL_SECTION *lock = RecursiveLock( *mutex ) )
    {
        *mutex = Recursive;
        ::DeleteCriticalSection( lock );
        ::HeapFree( ::GetProcessHeap(), 0, lock );
    }
    return 0;
}

int pthread_mutex_lock( pthread_mutex_t *mutex )
{
    bool failed = false;
    if ( CRITICAL_SECTION *lock = MakeRecursiveLock( mutex, &failed ) )
    {
        ::EnterCriticalSection( lock );
        return 0;
    }
    if ( failed )
        return ENOMEM;
    ::AcquireSRWLockExclusive( PlainLock( mutex ) );
    return 0;
}

int pthread_mutex_unlock( pthread_mutex_t *mutex )
{
    if ( CRITICAL_SECTION *lock = RecursiveLock( *mutex ) )
    {
        ::LeaveCriticalSection( lock );
        return 0;
    }
    ::ReleaseSRWLockExclusive( PlainLock( mutex ) );
    return 0;
}

// The first caller runs function; the others wait until it has returned.
int pthread_once( pthread_once_t *once, void ( *function )( void ) )
{
    volatile long *state = once;
    const long seen = ::InterlockedCompareExchange( state, OnceRunning, OnceNotRun );
    if ( seen == OnceNotRun )
    {
        function();
        ::InterlockedExchange( state, OnceDone );
        return 0;
    }
    while ( ::InterlockedCompareExchange( state, OnceDone, OnceDone ) != OnceDone )
        ::SwitchToThread();
    return 0;
}

// Keys live in fiber-local storage, which calls a key's destructor with the
// value of each thread that ends (the service's thread ends before the
// process does: the blocks the run time keeps for it go with it). Keys are
// never deleted: the run time deletes none.
int pthread_key_create( pthread_key_t *key, void ( *destructor )( void * ) )
{
    PFLS_CALLBACK_FUNCTION callback = 0;
    if ( destructor )
    {
        const long slot = ::InterlockedIncrement( &g_destructorsUsed ) - 1;
        if ( slot >= static_cast< long >( DestructorSlots ) )
            return EAGAIN;
        g_destructors[ slot ] = destructor;
        callback = g_callbacks[ slot ];
    }
    const DWORD index = ::FlsAlloc( callback );
    if ( index == FLS_OUT_OF_INDEXES )
        return EAGAIN;
    *key = index;
    return 0;
}

void *pthread_getspecific( pthread_key_t key )
{
    // FlsGetValue may set the last error on success: the caller's stays.
    const DWORD error = ::GetLastError();
    void *value = ::FlsGetValue( key );
    ::SetLastError( error );
    return value;
}

int pthread_setspecific( pthread_key_t key, const void *value )
{
    return ::FlsSetValue( key, const_cast< void * >( value ) ) ? 0 : ENOMEM;
}

} // extern "C"

#endif
