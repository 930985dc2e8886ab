/*
 * Installs a kernel driver for a test: it copies the image, registers a service for it and creates
 * the key that holds its settings. The helpers in the unnamed namespace open the service, poll its
 * state and turn a refused call into an exception; Start and Stop are built on them. Remove undoes
 * the whole set-up, and both the constructor (against leftovers) and the destructor rely on it.
 * The value methods go straight to the registry key that SettingsKey names, so they need no
 * service handle and no running driver.
 */
#include "support/StandInDriver.h"

#include "support/ServiceHandle.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace StandIn {

namespace {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
// A driver with an unload routine stops within the manager's own wait of
// 10 s; the poll after it only covers the manager's bookkeeping.
const DWORD StopWaitMilliseconds = 15000;

std::string Narrow( const std::wstring &text )
{
    std::string result;
    for ( wchar_t c : text )
        result += ( c < 0x80 ) ? static_cast< char >( c ) : '?';
    return result;
}

std::string Describe( const char *call, DWORD error, const std::wstring &service )
{
    return std::string( call ) + " failed with error " + std::to_string( error ) + " for the stand-in driver " +
           Narrow( service );
}

// The callers pass GetLastError() as an argument, so the error is read before the strings of the
// message are built. An error of 0 stands for a wait that ended in the wrong state, where no call
// has failed.
[[noreturn]] void Fail( const char *call, DWORD error, const std::wstring &service )
{
    throw std::runtime_error( Describe( call, error, service ) );
}

using VxTest::ServiceHandle;

// The service of the driver, opened with full access, or an exception.
class Opened
{
public:
    // OpenServiceW is skipped when the manager could not be opened, so the last error still
    // belongs to the call that the message names. On a throw the members already built close their
    // handles.
    explicit Opened( const std::wstring &name )
        : m_manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) ),
          m_service( m_manager.Get() ? ::OpenServiceW( m_manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) : 0 )
    {
        if ( !m_service.Get() )
            Fail( m_manager.Get() ? "OpenServiceW" : "OpenSCManagerW", ::GetLastError(), name );
    }
    SC_HANDLE Get() const { return m_service.Get(); }

private:
    // The order of declaration matters: the manager is initialised first because the service is
    // opened through it, and it is closed last.
    ServiceHandle m_manager;
    ServiceHandle m_service;
};

std::wstring DriversDirectory()
{
    wchar_t system[ MAX_PATH + 1 ] = {};
    const UINT length = ::GetSystemDirectoryW( system, MAX_PATH );
    // On success the length excludes the terminator; for a buffer that is too small it is the size
    // needed. The one comparison therefore catches a path that was not written.
    if ( length == 0 || length >= MAX_PATH )
        throw std::runtime_error( "GetSystemDirectoryW failed" );
    return std::wstring( system ) + L"\\drivers\\";
}

// Waits until the service reports the state; answers the last state seen.
DWORD WaitForState( SC_HANDLE service, DWORD state, DWORD milliseconds )
{
    SERVICE_STATUS status = {};
    // Counts the sleeps, not the real time: 15000 ms gives 300 sleeps and up to 301 queries. The
    // state is compared before the limit, so even a wait of 0 asks once. A failed query answers 0,
    // which is no service state.
    for ( DWORD waited = 0;; waited += 50 )
    {
        if ( !::QueryServiceStatus( service, &status ) )
            return 0;
        if ( status.dwCurrentState == state || waited >= milliseconds )
            return status.dwCurrentState;
        ::Sleep( 50 );
    }
}

} // namespace

Driver::Driver( const std::wstring &service, const std::wstring &device )
    : m_service( service ), m_device( device ), m_imagePath( DriversDirectory() + service + L".sys" )
{
    // Leftovers must go first, because the copy below refuses to overwrite a file and
    // CreateServiceW refuses a name that exists.
    std::wstring failure;
    if ( !Remove( failure ) )
        throw std::runtime_error( "left over from an earlier run: " + Narrow( failure ) );

    const std::wstring source = std::wstring( VX_BUILD_DIR ) + L"\\tests\\standins\\driver\\" + device + L".sys";
    if ( !::CopyFileW( source.c_str(), m_imagePath.c_str(), /*failIfExists=*/TRUE ) )
        Fail( "CopyFileW", ::GetLastError(), m_service );

    // If a step from here on throws, no destructor runs for the half-built object. The copied
    // image and a service already made then wait for the Remove of the next Driver with this name.
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError(), m_service );
    const std::wstring binary = L"\\SystemRoot\\system32\\drivers\\" + service + L".sys";
    ServiceHandle created( ::CreateServiceW( manager.Get(), service.c_str(), service.c_str(), SERVICE_ALL_ACCESS,
                                             SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                             binary.c_str(), 0, 0, 0, 0, 0 ) );
    if ( !created.Get() )
        Fail( "CreateServiceW", ::GetLastError(), m_service );

    HKEY key = 0;
    const LONG status = ::RegCreateKeyExW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0, 0, 0, KEY_ALL_ACCESS, 0, &key, 0 );
    if ( status != ERROR_SUCCESS )
        Fail( "RegCreateKeyExW", static_cast< DWORD >( status ), m_service );
    ::RegCloseKey( key );
}

// A destructor must not throw, so a failed removal is recorded as a test failure instead.
Driver::~Driver()
{
    std::wstring failure;
    if ( !Remove( failure ) )
        ADD_FAILURE() << "removing the stand-in driver: " << Narrow( failure );
}

std::wstring Driver::SettingsKey() const
{
    return ServicesKey + m_service + L"\\StandIn";
}

// Goes on after a failed step and collects the messages, so that one refusal does not keep the
// rest in place. Only a manager that cannot be opened ends it at once. Things already missing
// count as removed, which lets the constructor call it on a machine with no leftovers.
bool Driver::Remove( std::wstring &failure )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    if ( !manager.Get() )
    {
        failure = L"OpenSCManagerW";
        return false;
    }
    {
        // The inner block closes the service handle before the last clean-up. A service marked for
        // deletion stays in the manager's database until its open handles are closed.
        ServiceHandle service( ::OpenServiceW( manager.Get(), m_service.c_str(), SERVICE_ALL_ACCESS ) );
        if ( service.Get() )
        {
            SERVICE_STATUS status = {};
            // The answer to the stop control is not looked at; the state reached within the wait
            // decides. A driver that is already stopped skips both.
            if ( ::QueryServiceStatus( service.Get(), &status ) && status.dwCurrentState != SERVICE_STOPPED )
            {
                ::ControlService( service.Get(), SERVICE_CONTROL_STOP, &status );
                if ( WaitForState( service.Get(), SERVICE_STOPPED, StopWaitMilliseconds ) != SERVICE_STOPPED )
                    failure = L"the driver did not stop; ";
            }
            ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, SettingsKey().c_str() );
            // A service already marked for deletion is as good as deleted here, so this error is
            // no failure.
            if ( !::DeleteService( service.Get() ) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE )
                failure += L"DeleteService failed; ";
        }
        else if ( ::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST )
        {
            failure = L"OpenServiceW failed; ";
        }
    }
    // A key that outlived its service (an interrupted run) goes too.
    ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, SettingsKey().c_str() );
    if ( !::DeleteFileW( m_imagePath.c_str() ) && ::GetLastError() != ERROR_FILE_NOT_FOUND )
        failure += L"DeleteFileW of the image failed with " + std::to_wstring( ::GetLastError() ) + L"; ";
    if ( !failure.empty() )
        failure = m_service + L": " + failure;
    return failure.empty();
}

void Driver::Start()
{
    Opened service( m_service );
    if ( !VxTest::StartServiceRetried( service.Get() ) )
        Fail( "StartServiceW", ::GetLastError(), m_service );
    if ( WaitForState( service.Get(), SERVICE_RUNNING, StopWaitMilliseconds ) != SERVICE_RUNNING )
        Fail( "StartServiceW (the driver did not reach running)", 0, m_service );
}

void Driver::Stop()
{
    // Stricter than Remove: a driver that is not running makes ControlService fail, and that
    // throws.
    Opened service( m_service );
    SERVICE_STATUS status = {};
    if ( !::ControlService( service.Get(), SERVICE_CONTROL_STOP, &status ) )
        Fail( "ControlService", ::GetLastError(), m_service );
    if ( WaitForState( service.Get(), SERVICE_STOPPED, StopWaitMilliseconds ) != SERVICE_STOPPED )
        Fail( "ControlService (the driver did not stop)", 0, m_service );
}

void Driver::SetNumber( const std::wstring &name, DWORD value )
{
    const LONG status = ::RegSetKeyValueW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name.c_str(), REG_DWORD, &value,
                                           sizeof( value ) );
    if ( status != ERROR_SUCCESS )
        Fail( "RegSetKeyValueW", static_cast< DWORD >( status ), m_service );
}

void Driver::DeleteValue( const std::wstring &name )
{
    const LONG status = ::RegDeleteKeyValueW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name.c_str() );
    // A value that is not there is the wanted result, so deleting twice is allowed.
    if ( status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND )
        Fail( "RegDeleteKeyValueW", static_cast< DWORD >( status ), m_service );
}

std::vector< unsigned char > Driver::GetBytes( const std::wstring &name ) const
{
    DWORD size = 0;
    // The first call only asks for the size, and the second one fetches the data.
    LONG status = ::RegGetValueW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name.c_str(), RRF_RT_ANY, 0, 0, &size );
    if ( status != ERROR_SUCCESS )
        Fail( "RegGetValueW", static_cast< DWORD >( status ), m_service );
    std::vector< unsigned char > bytes( size );
    // An empty value has no buffer to offer, so null is passed and the call reports just the size.
    status = ::RegGetValueW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name.c_str(), RRF_RT_ANY, 0,
                             bytes.empty() ? 0 : bytes.data(), &size );
    if ( status != ERROR_SUCCESS )
        Fail( "RegGetValueW", static_cast< DWORD >( status ), m_service );
    // The size asked for first can be larger than what was written, for instance room for a
    // string's terminator, so the second answer sets the final length.
    bytes.resize( size );
    return bytes;
}

DWORD Driver::GetNumber( const std::wstring &name ) const
{
    DWORD value = 0;
    DWORD size = sizeof( value );
    // The type filter makes a value of another type fail like a missing one, so both throw.
    const LONG status =
        ::RegGetValueW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name.c_str(), RRF_RT_REG_DWORD, 0, &value, &size );
    if ( status != ERROR_SUCCESS )
        Fail( "RegGetValueW", static_cast< DWORD >( status ), m_service );
    return value;
}

bool Driver::HasValue( const std::wstring &name ) const
{
    // With neither buffer nor size the call only tells whether the value exists. A missing key
    // gives the same error as a missing value and answers false; other errors throw.
    const LONG status = ::RegGetValueW( HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name.c_str(), RRF_RT_ANY, 0, 0, 0 );
    if ( status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND )
        Fail( "RegGetValueW", static_cast< DWORD >( status ), m_service );
    return status == ERROR_SUCCESS;
}

} // namespace StandIn
