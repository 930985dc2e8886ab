// The few thread functions that the C++ run time of MinGW-w64's posix
// thread model asks of its threads library, over Win32: the lock of the
// exception allocator's emergency pool and the per-thread storage of the
// exception globals. The program starts no thread of its own and has no use
// for the rest of that library (26 KB of the image). Linked into the program
// only: the test programs start threads through std::thread, which needs the
// whole library, and with it these functions. A run time that needs any
// other function of the library makes the link fail on a duplicate
// definition rather than run with two implementations.
//
// Compiled to nothing where the run time is not built on that library.
#include "foundation/Platform.h"

// A run-time header, so that the run time's own macros tell which thread
// model it is built on (the posix model brings <pthread.h> with it).
#include <mutex>

#if defined(__GLIBCXX__) && defined(__WINPTHREADS_VERSION)

#include <pthread.h>

namespace {

// Values that a static initialiser of the library's headers leaves in a
// mutex (PTHREAD_MUTEX_INITIALIZER and its recursive, error-checking and
// normal forms) are negative; an SRW lock's word, which the mutex holds
// here, never is.
inline PSRWLOCK Lock( pthread_mutex_t *mutex )
{
    static_assert( sizeof( pthread_mutex_t ) == sizeof( SRWLOCK ), "a mutex holds an SRW lock" );
    const pthread_mutex_t initial = *mutex;
    if ( initial < 0 )
        ::InterlockedCompareExchangePointer( reinterpret_cast< void *volatile * >( mutex ), 0,
                                             reinterpret_cast< void * >( initial ) );
    return reinterpret_cast< PSRWLOCK >( mutex );
}

const long OnceNotRun = PTHREAD_ONCE_INIT;
const long OnceRunning = 1;
const long OnceDone = 2;

} // namespace

extern "C" {

int pthread_mutex_init( pthread_mutex_t *mutex, const pthread_mutexattr_t * )
{
    ::InitializeSRWLock( reinterpret_cast< PSRWLOCK >( mutex ) );
    return 0;
}

int pthread_mutex_destroy( pthread_mutex_t * )
{
    return 0;
}

int pthread_mutex_lock( pthread_mutex_t *mutex )
{
    ::AcquireSRWLockExclusive( Lock( mutex ) );
    return 0;
}

int pthread_mutex_unlock( pthread_mutex_t *mutex )
{
    ::ReleaseSRWLockExclusive( Lock( mutex ) );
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

// The destructor is not kept: the program's threads end with its process,
// and the blocks that the run time keeps per thread with them.
int pthread_key_create( pthread_key_t *key, void ( * )( void * ) )
{
    const DWORD index = ::TlsAlloc();
    if ( index == TLS_OUT_OF_INDEXES )
        return EAGAIN;
    *key = index;
    return 0;
}

void *pthread_getspecific( pthread_key_t key )
{
    // TlsGetValue sets the last error to 0 on success: the caller's stays.
    const DWORD error = ::GetLastError();
    void *value = ::TlsGetValue( key );
    ::SetLastError( error );
    return value;
}

int pthread_setspecific( pthread_key_t key, const void *value )
{
    return ::TlsSetValue( key, const_cast< void * >( value ) ) ? 0 : ENOMEM;
}

} // extern "C"

#endif
