#include "support/StandInService.h"

#include "TestPaths.h"
#include "support/ServiceHandle.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace StandIn {

using VxTest::ServiceHandle;

namespace {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
// The two literals are joined at compile time, so VX_BUILD_DIR has to be a macro for a string
// literal, not a variable.
const wchar_t Image[] = VX_BUILD_DIR L"\\tests\\standins\\service\\vxstandinservice.exe";
// The stand-in reports every state change at once; the waits only cover
// the manager's bookkeeping and the end of the process.
const DWORD WaitMilliseconds = 10000;

std::string Narrow( const std::wstring &text )
{
    std::string result;
    for ( wchar_t c : text )
        result += ( c < 0x80 ) ? static_cast< char >( c ) : '?';
    return result;
}

[[noreturn]] void Fail( const char *call, DWORD error, const std::wstring &name )
{
    throw std::runtime_error( std::string( call ) + " failed with error " + std::to_string( error ) +
                              " for the stand-in service " + Narrow( name ) );
}

// The extended query is used because it also gives the process id, which Remove needs to end a
// service that does not stop.
bool QueryStatus( SC_HANDLE service, SERVICE_STATUS_PROCESS &status )
{
    DWORD size = 0;
    return ::QueryServiceStatusEx( service, SC_STATUS_PROCESS_INFO, reinterpret_cast< BYTE * >( &status ),
                                   sizeof( status ), &size ) != FALSE;
}

std::wstring TemporaryFolder()
{
    wchar_t folder[ MAX_PATH + 1 ] = {};
    const DWORD length = ::GetTempPathW( MAX_PATH, folder );
    // The length excludes the terminator on success and is the size needed otherwise. The path
    // ends with a backslash, so the constructor appends the file name directly.
    if ( length == 0 || length > MAX_PATH )
        throw std::runtime_error( "GetTempPathW failed" );
    return folder;
}

} // namespace

Service::Service( const std::wstring &name, const std::wstring &mode )
    : m_name( name ), m_imagePath( TemporaryFolder() + name + L".exe" )
{
    std::wstring failure;
    // The service goes before its image, since a running process keeps the file from being
    // deleted. If Remove fails the file is not touched.
    if ( !Remove( m_name, failure ) || ( !::DeleteFileW( m_imagePath.c_str() ) && ::GetLastError() != ERROR_FILE_NOT_FOUND ) )
        throw std::runtime_error( "left over from an earlier run: " + Narrow( m_name + L" " + failure ) );
    if ( !::CopyFileW( Image, m_imagePath.c_str(), /*failIfExists=*/TRUE ) )
        Fail( "CopyFileW", ::GetLastError(), m_name );

    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError(), m_name );
    ServiceHandle created( ::CreateServiceW( manager.Get(), m_name.c_str(), GetDisplayName().c_str(), SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        m_imagePath.c_str(), 0, 0, 0, 0, 0 ) );
    if ( !created.Get() )
        Fail( "CreateServiceW", ::GetLastError(), m_name );
    SetMode( mode );
}

Service::~Service()
{
    std::wstring failure;
    if ( !Remove( m_name, failure ) )
        ADD_FAILURE() << "removing the stand-in service: " << Narrow( m_name + L" " + failure );
    // The service's process may take a moment to let go of its image.
    bool deleted = false;
    // Up to 200 attempts with 50 ms between them; a file that is already gone ends the loop as
    // well.
    for ( DWORD waited = 0; !deleted && waited < WaitMilliseconds; waited += 50 )
    {
        deleted = ::DeleteFileW( m_imagePath.c_str() ) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
        if ( !deleted )
            ::Sleep( 50 );
    }
    if ( !deleted )
        ADD_FAILURE() << "the stand-in's image stays: " << Narrow( m_imagePath ) << ", error " << ::GetLastError();
}

// A service that does not exist counts as removed, so the constructor can call this without asking
// first.
bool Service::Remove( const std::wstring &name, std::wstring &failure )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    if ( !manager.Get() )
    {
        failure = L"OpenSCManagerW failed";
        return false;
    }
    ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) );
    if ( !service.Get() )
    {
        if ( ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST )
            return true;
        failure = L"OpenServiceW failed";
        return false;
    }
    SERVICE_STATUS_PROCESS status = {};
    if ( QueryStatus( service.Get(), status ) && status.dwCurrentState != SERVICE_STOPPED )
    {
        // Opened before the stop control is sent: once the process has ended, its id may be gone
        // or belong to another process, while the handle keeps naming this one.
        HANDLE process = ::OpenProcess( PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId );
        SERVICE_STATUS stopped = {};
        // A stand-in in the mode "stop" reports stopped before the control
        // returns; in the other modes its process is ended. Wine keeps
        // reporting such a service as it last was, but deletes it.
        if ( !::ControlService( service.Get(), SERVICE_CONTROL_STOP, &stopped ) ||
             stopped.dwCurrentState != SERVICE_STOPPED )
        {
            if ( !process || !::TerminateProcess( process, 1 ) )
                failure = L"the service's process could not be ended; ";
        }
        // Waited for after an orderly stop too, because a service reports stopped before its
        // process ends, and TerminateProcess does not wait for the end either.
        if ( process )
        {
            if ( ::WaitForSingleObject( process, WaitMilliseconds ) != WAIT_OBJECT_0 )
                failure += L"the service's process did not end; ";
            ::CloseHandle( process );
        }
    }
    if ( !::DeleteService( service.Get() ) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE )
        failure += L"DeleteService failed; ";
    return failure.empty();
}

void Service::SetMode( const std::wstring &mode )
{
    const std::wstring key = ServicesKey + m_name + L"\\StandIn";
    // The size is in bytes and includes the terminator: "stop" gives ( 4 + 1 ) * 2 = 10.
    const LONG status =
        ::RegSetKeyValueW( HKEY_LOCAL_MACHINE, key.c_str(), L"Mode", REG_SZ, mode.c_str(),
                           static_cast< DWORD >( ( mode.size() + 1 ) * sizeof( wchar_t ) ) );
    if ( status != ERROR_SUCCESS )
        Fail( "RegSetKeyValueW", static_cast< DWORD >( status ), m_name );
}

void Service::Start()
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    ServiceHandle service( ::OpenServiceW( manager.Get(), m_name.c_str(), SERVICE_START ) );
    if ( !service.Get() )
        Fail( "OpenServiceW", ::GetLastError(), m_name );
    if ( !VxTest::StartServiceRetried( service.Get() ) )
        Fail( "StartServiceW", ::GetLastError(), m_name );
    // The state is read once, without polling, so a service that is still starting or has already
    // stopped throws here.
    if ( GetState() != SERVICE_RUNNING )
        Fail( "StartServiceW (the service does not run)", 0, m_name );
}

DWORD Service::GetState( const std::wstring &name )
{
    // Asks for the least access that a query needs. The answer 0 covers each failure to open or to
    // query, not just a missing service.
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_STATUS ) );
    SERVICE_STATUS_PROCESS status = {};
    return service.Get() && QueryStatus( service.Get(), status ) ? status.dwCurrentState : 0;
}

} // namespace StandIn
