// The removal benchmark's Windows side (removal_bench.exe), on a machine that
// the machine tool set up with the remover and the five drivers:
//
//   records DRIVER=COUNT...     gives each driver the first COUNT records of
//                               the pattern (Records.h), its "Auto" and the
//                               applications' files; DRIVER=expired leaves
//                               the driver no record and "Auto" 1, so that
//                               the queries read on to the next driver
//   register                    registers the floors' services
//                               (BenchFloorService, BenchRuleFloor) from the
//                               copies of the floors in the system directory
//   measure ROUNDS RUN[,RUN...]|all DRIVER=COUNT...
//                               one untimed round, then ROUNDS rounds of the
//                               runs named (all: the six below), each round
//                               in the order given and then in the reverse
//                               order (A B B A), and the next round reversed
//                               as a whole; prints "run NAME ROUND SECONDS"
//                               for each and "median NAME SECONDS" at the end
//   once RUN DRIVER=COUNT...    one run, for the memory and counting sessions
//   start-type NAME TYPE        sets the service's start type (2 automatic,
//                               3 on demand)
//
// The runs: floor-program, rule-query and query start "PATH" [ARGUMENT] as a
// process (the query as installers start it) and time it until it has
// ended; floor-service, rule-service and service start the service through
// the service control manager and time it from the start request until its
// process has ended, after which the manager must report it stopped with
// exit code 0. Every run must leave all records but the
// expired ones, which only the services delete; those are written again
// after each service run. The queries must answer 1 (a driver is still needed).
// A purge is refused on a machine with an expired driver (it would remove
// it). Any other outcome ends the benchmark with exit code 2.
#include "bench/Clock.h"
#include "Records.h"
#include "tests/support/ServiceHandle.h"

#include <algorithm>
#include <stdexcept>
#include <stdio.h>
#include <string.h>

using namespace Bench;
using VxTest::ServiceHandle;

namespace {

struct Run
{
    const wchar_t *name;
    // A service's name, or a program of the system directory.
    const wchar_t *target;
    const wchar_t *argument;
    bool service;
    // Its run deletes the expired records.
    bool purges;
    // The exit code a program must end with.
    DWORD exitCode;
};

const Run Runs[] = {
    { L"floor-program", L"floor_program.exe", L"", false, false, 0 },
    { L"rule-query", L"rule_floor.exe", L"can-remove-now", false, false, 1 },
    { L"query", L"vxclean01.exe", L"can-remove-now", false, false, 1 },
    { L"floor-service", L"BenchFloorService", L"", true, false, 0 },
    { L"rule-service", L"BenchRuleFloor", L"", true, true, 0 },
    { L"service", L"vxclean01", L"", true, true, 0 },
};

const Run &FindRun( const std::wstring &name )
{
    for ( const Run &run : Runs )
        if ( name == run.name )
            return run;
    throw std::runtime_error( "no run " + Narrow( name ) );
}

// "all", or names separated by commas.
std::vector< const Run * > ChooseRuns( const std::wstring &names )
{
    std::vector< const Run * > runs;
    if ( names == L"all" )
    {
        for ( const Run &run : Runs )
            runs.push_back( &run );
        return runs;
    }
    for ( size_t at = 0; at <= names.size(); )
    {
        size_t comma = names.find( L',', at );
        if ( comma == std::wstring::npos )
            comma = names.size();
        runs.push_back( &FindRun( names.substr( at, comma - at ) ) );
        at = comma + 1;
    }
    return runs;
}

std::wstring SystemDirectory()
{
    wchar_t directory[ MAX_PATH + 1 ] = {};
    const UINT length = ::GetSystemDirectoryW( directory, MAX_PATH );
    if ( length == 0 || length >= MAX_PATH )
        Fail( "GetSystemDirectoryW", ::GetLastError() );
    return directory;
}

double RunProgram( const Run &run )
{
    std::wstring line = L"\"" + SystemDirectory() + L"\\" + run.target + L"\"";
    if ( *run.argument )
        line += std::wstring( L" " ) + run.argument;
    std::vector< wchar_t > writable( line.begin(), line.end() );
    writable.push_back( 0 );
    STARTUPINFOW startup;
    memset( &startup, 0, sizeof( startup ) );
    startup.cb = sizeof( startup );
    PROCESS_INFORMATION process;
    const double start = Seconds();
    if ( !::CreateProcessW( 0, writable.data(), 0, 0, /*inheritHandles=*/FALSE, 0, 0, 0, &startup, &process ) )
        Fail( "CreateProcessW " + Narrow( line ), ::GetLastError() );
    ::WaitForSingleObject( process.hProcess, INFINITE );
    const double seconds = Seconds() - start;
    DWORD code = 0;
    const BOOL read = ::GetExitCodeProcess( process.hProcess, &code );
    ::CloseHandle( process.hThread );
    ::CloseHandle( process.hProcess );
    if ( !read )
        Fail( "GetExitCodeProcess", ::GetLastError() );
    if ( code != run.exitCode )
        throw std::runtime_error( Narrow( run.name ) + " ended with exit code " + std::to_string( code ) + ", not " +
                                  std::to_string( run.exitCode ) );
    return seconds;
}

SERVICE_STATUS_PROCESS QueryStatus( SC_HANDLE service )
{
    SERVICE_STATUS_PROCESS status;
    DWORD size = 0;
    if ( !::QueryServiceStatusEx( service, SC_STATUS_PROCESS_INFO, reinterpret_cast< BYTE * >( &status ), sizeof( status ),
                                  &size ) )
        Fail( "QueryServiceStatusEx", ::GetLastError() );
    return status;
}

double RunService( const Run &run )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError() );
    ServiceHandle service( ::OpenServiceW( manager.Get(), run.target, SERVICE_START | SERVICE_QUERY_STATUS ) );
    if ( !service.Get() )
        Fail( "OpenServiceW " + Narrow( run.target ), ::GetLastError() );
    const double start = Seconds();
    if ( !::StartServiceW( service.Get(), 0, 0 ) )
        Fail( "StartServiceW " + Narrow( run.target ), ::GetLastError() );
    // The run ends with the service's process, which ends once the service
    // has reported stopped; a process that has ended before it could be
    // opened ended before this moment. Nothing is asked of the manager
    // while the service works.
    SERVICE_STATUS_PROCESS status = QueryStatus( service.Get() );
    const HANDLE process =
        status.dwCurrentState != SERVICE_STOPPED ? ::OpenProcess( SYNCHRONIZE, FALSE, status.dwProcessId ) : 0;
    if ( process )
    {
        ::WaitForSingleObject( process, INFINITE );
        ::CloseHandle( process );
    }
    const double seconds = Seconds() - start;
    for ( int waited = 0; ( status = QueryStatus( service.Get() ) ).dwCurrentState != SERVICE_STOPPED && waited < 10000;
          ++waited )
        ::Sleep( 1 );
    if ( status.dwCurrentState != SERVICE_STOPPED || status.dwWin32ExitCode != 0 )
        throw std::runtime_error( Narrow( run.name ) + " did not stop cleanly: state " +
                                  std::to_string( status.dwCurrentState ) + ", exit code " +
                                  std::to_string( status.dwWin32ExitCode ) );
    return seconds;
}

void ExpectRecords( const std::vector< DriverRecords > &machine, bool purged, const Run &run )
{
    for ( const DriverRecords &records : machine )
    {
        const unsigned int expected = records.count - ( purged ? ExpiredCount( records.count ) : 0 );
        const unsigned int left = CountRecords( records.driver );
        if ( left != expected )
            throw std::runtime_error( Narrow( run.name ) + ": " + Narrow( records.driver ) + " has " +
                                      std::to_string( left ) + " records, not " + std::to_string( expected ) );
    }
}

// Every run finds the whole machine: what a purge deleted is written again
// after it.
double Once( const Run &run, const std::vector< DriverRecords > &machine )
{
    if ( run.purges )
        for ( const DriverRecords &records : machine )
            if ( records.expired )
                throw std::runtime_error( Narrow( run.name ) + " would remove " + Narrow( records.driver ) +
                                          ", whose use has ended" );
    ExpectRecords( machine, false, run );
    const double seconds = run.service ? RunService( run ) : RunProgram( run );
    ExpectRecords( machine, run.purges, run );
    if ( run.purges )
        for ( const DriverRecords &records : machine )
            RestoreExpired( records );
    return seconds;
}

void Register( const wchar_t *name, const std::wstring &imagePath )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError() );
    ServiceHandle existing( ::OpenServiceW( manager.Get(), name, SERVICE_QUERY_STATUS ) );
    if ( existing.Get() )
        return;
    ServiceHandle service( ::CreateServiceW( manager.Get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, imagePath.c_str(), 0, 0, 0,
                                             L"LocalSystem", L"" ) );
    if ( !service.Get() )
        Fail( "CreateServiceW " + Narrow( name ), ::GetLastError() );
}

std::vector< std::wstring > Words( int argc, wchar_t **argv, int first )
{
    return std::vector< std::wstring >( argv + first, argv + argc );
}

int Main( int argc, wchar_t **argv )
{
    const std::wstring command = argc > 1 ? argv[ 1 ] : L"";
    if ( command == L"records" )
    {
        for ( const DriverRecords &records : ParseMachine( Words( argc, argv, 2 ) ) )
            WriteRecords( records );
        return 0;
    }
    if ( command == L"register" )
    {
        const std::wstring system = SystemDirectory();
        Register( L"BenchFloorService", L"\"" + system + L"\\floor_service.exe\"" );
        Register( L"BenchRuleFloor", L"\"" + system + L"\\rule_floor.exe\" svc" );
        return 0;
    }
    if ( command == L"start-type" && argc == 4 )
    {
        ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
        if ( !manager.Get() )
            Fail( "OpenSCManagerW", ::GetLastError() );
        ServiceHandle service( ::OpenServiceW( manager.Get(), argv[ 2 ], SERVICE_CHANGE_CONFIG ) );
        if ( !service.Get() )
            Fail( "OpenServiceW " + Narrow( argv[ 2 ] ), ::GetLastError() );
        if ( !::ChangeServiceConfigW( service.Get(), SERVICE_NO_CHANGE, static_cast< DWORD >( _wtoi( argv[ 3 ] ) ),
                                      SERVICE_NO_CHANGE, 0, 0, 0, 0, 0, 0, 0 ) )
            Fail( "ChangeServiceConfigW " + Narrow( argv[ 2 ] ), ::GetLastError() );
        return 0;
    }
    if ( command == L"once" && argc >= 3 )
    {
        const double seconds = Once( FindRun( argv[ 2 ] ), ParseMachine( Words( argc, argv, 3 ) ) );
        printf( "run %ls 0 %.6f\n", argv[ 2 ], seconds );
        return 0;
    }
    if ( command == L"measure" && argc >= 4 )
    {
        const int rounds = _wtoi( argv[ 2 ] );
        if ( rounds < 1 )
            throw std::runtime_error( "measure needs at least one round" );
        const std::vector< const Run * > runs = ChooseRuns( argv[ 3 ] );
        const std::vector< DriverRecords > machine = ParseMachine( Words( argc, argv, 4 ) );
        std::vector< std::vector< double > > times( runs.size() );
        // A B B A within a round, and every other round B A A B: each run
        // comes as often first as last, before and after each other one.
        for ( int round = 0; round <= rounds; ++round )
            for ( size_t step = 0; step < 2 * runs.size(); ++step )
            {
                const size_t forward = step < runs.size() ? step : 2 * runs.size() - 1 - step;
                const size_t i = round % 2 ? runs.size() - 1 - forward : forward;
                const double seconds = Once( *runs[ i ], machine );
                if ( round == 0 )
                    continue;
                times[ i ].push_back( seconds );
                printf( "run %ls %d %.6f\n", runs[ i ]->name, round, seconds );
                fflush( stdout );
            }
        for ( size_t i = 0; i < runs.size(); ++i )
        {
            std::vector< double > sorted = times[ i ];
            std::sort( sorted.begin(), sorted.end() );
            printf( "median %ls %.6f\n", runs[ i ]->name, sorted[ sorted.size() / 2 ] );
        }
        return 0;
    }
    fprintf( stderr, "usage: removal_bench records DRIVER=COUNT... | register | measure ROUNDS RUNS DRIVER=COUNT... | "
                     "once RUN DRIVER=COUNT... | start-type NAME TYPE\n" );
    return 2;
}

} // namespace

int wmain( int argc, wchar_t **argv )
{
    try
    {
        return Main( argc, argv );
    }
    catch ( const std::exception &e )
    {
        fprintf( stderr, "removal_bench: %s\n", e.what() );
        return 2;
    }
}
