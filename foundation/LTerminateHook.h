// What the program does first when the language gives up on an exception
// (foundation/Terminate.cpp ends the process then, with 0xFFFFFFFF): it
// runs the one hook registered at that moment, so that a state the process
// holds for other processes (a machine-wide lock) is given back before the
// process ends. An ordinary end of the process runs no hook.
//
// One hook at a time: a registration replaces the one before it. The hook
// runs on the thread that gave up, whatever that thread holds: it makes
// only calls that take no lock of the process (no allocation) and never
// throws.
#pragma once

class LTerminateHook
{
public:
    virtual void Run() noexcept = 0;

    // Makes hook the one that runs.
    static void Register( LTerminateHook *hook ) noexcept;
    // Removes hook if it is the one registered; another one stays.
    static void Unregister( LTerminateHook *hook ) noexcept;
    // Runs the registered hook, if any, and removes it, so that it runs at
    // most once. Called by the terminate handler.
    static void RunRegistered() noexcept;

protected:
    LTerminateHook() {}
    ~LTerminateHook() {}

private:
    LTerminateHook( const LTerminateHook & ) = delete;
    LTerminateHook &operator=( const LTerminateHook & ) = delete;
};
