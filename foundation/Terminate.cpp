// The program's end when the language gives up on an exception
// (std::terminate: an exception out of a noexcept function or a destructor
// during unwinding, or one that leaves a thread): the process ends at once
// with exit code 0xFFFFFFFF, the code of every failure that reaches the
// entry point. Nothing is written: the service has no standard error, and
// the run time's verbose handler would bring its demangler and printf with
// it. Before the end, the registered hook gives back what the process holds
// for others (foundation/LTerminateHook.h). Linked into the programs (the
// remover and the kit) and the foundation tests only.
//
// abort() ends the same way: the run time calls it where it cannot go on
// (its storage for a thread's first exception cannot be allocated, for one),
// and by default it shows a window "abnormal program termination" first,
// which nobody answers in a service: the process would stay, holding the
// lock, until the restart.
#include "foundation/LTerminateHook.h"
#include "foundation/Platform.h"

#include <exception>
#include <signal.h>
#include <stdlib.h>

namespace {

[[noreturn]] void EndProcess() noexcept
{
    LTerminateHook::RunRegistered();
    // Not ExitProcess first: it runs the DLLs' detach handlers, which may
    // wait for a lock that the failing thread holds.
    ::TerminateProcess( ::GetCurrentProcess(), 0xFFFFFFFFu );
    ::ExitProcess( 0xFFFFFFFFu );
}

void OnAbort( int ) noexcept
{
    EndProcess();
}

struct AbortHandlerSetter
{
    AbortHandlerSetter()
    {
        // The run time's messages go to the standard error, never to a
        // window; then its SIGABRT handler ends the process.
        _set_error_mode( _OUT_TO_STDERR );
        signal( SIGABRT, OnAbort );
    }
};

const AbortHandlerSetter g_abortHandlerSetter L_EARLY_INIT;

} // namespace

#if L_RUNTIME_DEFINES_TERMINATE_HANDLER

// The run time's default handler, which std::terminate calls until a program
// sets another and std::set_terminate( nullptr ) sets again.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    EndProcess();
}
} // namespace __gnu_cxx

#else

namespace {

struct TerminateHandlerSetter
{
    TerminateHandlerSetter() { std::set_terminate( EndProcess ); }
};

const TerminateHandlerSetter g_terminateHandlerSetter L_EARLY_INIT;

} // namespace

#endif
