// The program built with probe points in its service host, which make a use
// of the service's memory after its end visible and certain to happen:
//
// - From the start of the service run on, every block the program allocates
//   lies on pages of its own, and a released block's pages are decommitted
//   and never handed out again: touching released memory is an access
//   violation. Blocks from before the run go to the program's own manager.
// - An exception that no handler takes ends the process at once, with the
//   exception's code as its exit code (0xC0000005 for an access violation).
// - The service's thread, once it has reported the stopped state, is held
//   until the main thread has deleted the service instance; the main thread
//   then waits until the service's thread has ended. So whatever the
//   service's thread still touches after its report, it touches after the
//   deletion, before the process ends.
//
// Exit codes of its own: ProbeHoldMissed when the dispatcher did not return
// while the service's thread was held, ProbeNoEnd when that thread did not
// end in time (nothing was shown then).
//
// Started with the further argument "dispatched-before" (after "svc"), it
// calls the dispatcher once itself before the program's own call, so that
// the program's call fails with the error of a second call.
//
// Started with "give-up-thread", "give-up-noexcept" or "give-up-unwinding",
// the service's work gives up once it holds the management lock, in one of
// the ways that make the language end the process (std::terminate): an
// exception that leaves the service's thread, one that leaves a noexcept
// function, a destructor that throws during unwinding. With "give-up-abort"
// it calls abort(), as the run time does where it cannot go on.
#include "ServiceProbe.h"

#include "foundation/MemoryManager.h"
#include "foundation/Platform.h"

#include <stdexcept>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace ServiceProbe {

namespace {

const DWORD HoldMilliseconds = 10000;
const UINT ProbeHoldMissed = 0x0BAD0001u;
const UINT ProbeNoEnd = 0x0BAD0002u;

// Hands out every block on fresh pages, followed by a page that is never
// committed, out of one reserved range; a released block's pages are
// decommitted. Called under the memory lock.
class GuardPageMemoryManager : public MemoryManager
{
public:
    explicit GuardPageMemoryManager( MemoryManager *previous ) : m_previous( previous ) {}

    void *Allocate( unsigned int size ) override
    {
        if ( !m_base )
            m_base = static_cast< unsigned char * >( ::VirtualAlloc( 0, Range, MEM_RESERVE, PAGE_NOACCESS ) );
        const SIZE_T bytes = RoundToPage( Header + ( size ? size : 1 ) );
        if ( !m_base || m_used + bytes + Page > Range )
            return m_previous->Allocate( size );
        unsigned char *pages = m_base + m_used;
        if ( !::VirtualAlloc( pages, bytes, MEM_COMMIT, PAGE_READWRITE ) )
            return 0;
        m_used += bytes + Page;
        memcpy( pages, &size, sizeof( size ) );
        return pages + Header;
    }

    unsigned int GetSize( void *block ) override
    {
        if ( !IsOwn( block ) )
            return m_previous->GetSize( block );
        unsigned int size;
        memcpy( &size, static_cast< unsigned char * >( block ) - Header, sizeof( size ) );
        return size;
    }

    void Free( void *block ) override
    {
        if ( !IsOwn( block ) )
        {
            m_previous->Free( block );
            return;
        }
        unsigned char *pages = static_cast< unsigned char * >( block ) - Header;
        ::VirtualFree( pages, RoundToPage( Header + GetSize( block ) ), MEM_DECOMMIT );
    }

    bool Check() override { return m_previous->Check(); }

private:
    static const SIZE_T Page = 4096;
    static const SIZE_T Header = 16;
    static const SIZE_T Range = SIZE_T( 4 ) << 30;

    static SIZE_T RoundToPage( SIZE_T bytes ) { return ( bytes + Page - 1 ) / Page * Page; }
    bool IsOwn( void *block ) const
    {
        const unsigned char *p = static_cast< const unsigned char * >( block );
        return block && m_base && p >= m_base && p < m_base + Range;
    }

    MemoryManager *m_previous;
    unsigned char *m_base = 0;
    SIZE_T m_used = 0;
};

alignas( GuardPageMemoryManager ) unsigned char g_managerPlace[ sizeof( GuardPageMemoryManager ) ];

HANDLE g_deleted = 0;
HANDLE g_reported = 0;
HANDLE g_serviceThread = 0;
bool g_dispatched = false;
bool g_holdMissed = false;

// The run time's exceptions that no frame takes ('GCC' with bit 29) go back
// to it, as the start-up code's own filter sends them, so that it calls
// std::terminate as in the program.
const DWORD RunTimeExceptionMask = 0x20FFFFFFu;
const DWORD RunTimeException = 0x20474343u;

LONG WINAPI EndProcess( EXCEPTION_POINTERS *pointers )
{
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    if ( ( record.ExceptionCode & RunTimeExceptionMask ) == RunTimeException &&
         !( record.ExceptionFlags & EXCEPTION_NONCONTINUABLE ) )
        return EXCEPTION_CONTINUE_EXECUTION;
    ::TerminateProcess( ::GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode );
    return EXCEPTION_EXECUTE_HANDLER;
}

bool HasArgument( const wchar_t *word )
{
    const wchar_t *line = ::GetCommandLineW();
    const size_t length = wcslen( word );
    for ( const wchar_t *p = wcsstr( line, word ); p; p = wcsstr( p + 1, word ) )
        if ( p > line && p[ -1 ] == L' ' && ( p[ length ] == 0 || p[ length ] == L' ' ) )
            return true;
    return false;
}

void WINAPI NoService( DWORD, LPWSTR * )
{
}

// Thrown where no handler of the program takes it: not a library exception.
[[noreturn]] void GiveUp()
{
    throw std::runtime_error( "given up" );
}

void GiveUpThroughNoexcept() noexcept
{
    GiveUp();
}

struct ThrowsWhileUnwinding
{
    ~ThrowsWhileUnwinding() noexcept( false ) { GiveUp(); }
};

} // namespace

void RunStarting()
{
    ::SetUnhandledExceptionFilter( EndProcess );
    g_deleted = ::CreateEventW( 0, TRUE, FALSE, 0 );
    g_reported = ::CreateEventW( 0, TRUE, FALSE, 0 );
    SetMemoryManager( new ( g_managerPlace ) GuardPageMemoryManager( GetMemoryManager() ) );
    if ( HasArgument( L"dispatched-before" ) )
    {
        wchar_t name[] = L"vxserviceprobe";
        SERVICE_TABLE_ENTRYW table[ 2 ];
        memset( table, 0, sizeof( table ) );
        table[ 0 ].lpServiceName = name;
        table[ 0 ].lpServiceProc = NoService;
        ::StartServiceCtrlDispatcherW( table );
    }
}

void Dispatched()
{
    g_dispatched = true;
}

void InstanceDeleted()
{
    if ( !g_dispatched )
        return;
    ::SetEvent( g_deleted );
    if ( ::WaitForSingleObject( g_reported, HoldMilliseconds ) != WAIT_OBJECT_0 ||
         ::WaitForSingleObject( g_serviceThread, HoldMilliseconds ) != WAIT_OBJECT_0 )
        ::TerminateProcess( ::GetCurrentProcess(), ProbeNoEnd );
    if ( g_holdMissed )
        ::TerminateProcess( ::GetCurrentProcess(), ProbeHoldMissed );
}

void StoppedReported()
{
    ::DuplicateHandle( ::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &g_serviceThread,
                       SYNCHRONIZE, FALSE, 0 );
    ::SetEvent( g_reported );
    g_holdMissed = ::WaitForSingleObject( g_deleted, HoldMilliseconds ) != WAIT_OBJECT_0;
}

void LockHeld()
{
    if ( HasArgument( L"give-up-thread" ) )
        GiveUp();
    if ( HasArgument( L"give-up-noexcept" ) )
        GiveUpThroughNoexcept();
    if ( HasArgument( L"give-up-abort" ) )
        abort();
    if ( HasArgument( L"give-up-unwinding" ) )
    {
        try
        {
            ThrowsWhileUnwinding guard;
            GiveUp();
        }
        catch ( ... )
        {
        }
    }
}

} // namespace ServiceProbe
