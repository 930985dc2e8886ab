// vxmachine COMMAND ARGUMENTS... (see Machine.h and the command functions).
// Exit code: what the command answers (0 done; 1 a wait that ran out), 2 on
// a failure, which is printed.
#include "Machine.h"

#include <cstdio>

namespace {

struct Command
{
    const wchar_t *name;
    int ( *run )( const std::vector< std::wstring > & );
};

int Plan( const std::vector< std::wstring > &words )
{
    return Machine::RunCommand( words );
}

const Command Commands[] = {
    { L"setup", Machine::Setup },
    { L"do", Plan },
    { L"dump", Machine::Dump },
    { L"status", Machine::Status },
    { L"wait", Machine::Wait },
    { L"query", Machine::Query },
    { L"arm-guard", Machine::ArmGuard },
    { L"guard", Machine::Guard },
    { L"release-lock", Machine::ReleaseLock },
    { L"release-kill", Machine::ReleaseKill },
};

} // namespace

int wmain( int argc, wchar_t **argv )
{
    try
    {
        if ( argc < 2 )
            Machine::Usage( "vxmachine COMMAND ARGUMENTS... (setup, do, dump, status, wait, query, arm-guard, guard, release-lock, release-kill)" );
        const std::wstring name = argv[ 1 ];
        std::vector< std::wstring > arguments( argv + 2, argv + argc );
        for ( const Command &command : Commands )
        {
            if ( name != command.name )
                continue;
            // "do" runs one plan line given as the arguments.
            return command.run( arguments );
        }
        Machine::Usage( "unknown command " + Machine::Narrow( name ) );
    }
    catch ( const Machine::Failure &failure )
    {
        std::fprintf( stderr, "vxmachine: %s\n", failure.what() );
        return 2;
    }
}
