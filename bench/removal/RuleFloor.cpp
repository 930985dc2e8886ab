// Floor (b): the registry and file calls that the rules of the usage records
// require, and nothing else, made straight to Win32.
//
//   rule_floor.exe can-remove-now   the query: for each driver in catalogue
//                                   order, open its service key and LifeTime
//                                   key, read "Auto", look for one record;
//                                   stop at the first driver still needed.
//                                   Exit code 0 when every driver's use has
//                                   ended, 1 otherwise.
//   rule_floor.exe svc              the service BenchRuleFloor: takes the
//                                   management lock, purges the records of
//                                   the fifth driver to the first (open the
//                                   keys, list the records, read each value,
//                                   search each file once, delete what is
//                                   expired, read "Auto" where no record
//                                   lives), then asks the query, as the
//                                   remover asks it for itself.
//
// It decides as the remover does for the machines of the benchmark, which
// never leave a driver without a live record and "Auto" 1, so it removes no
// driver and never itself. Failures of the calls count as "still needed".
#include "FloorService.h"

#include <string.h>

namespace {

const wchar_t *const Drivers[] = { L"vxlnk03", L"vxlnk04", L"vxvol02", L"vxaid02", L"vxenv01" };
const unsigned int DriverCount = sizeof( Drivers ) / sizeof( Drivers[ 0 ] );
const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
const unsigned long long ThirtyDays = 25920000000000ull;

// A REG_DWORD of at least 4 bytes.
bool ReadNumber( HKEY key, const wchar_t *name, DWORD &number )
{
    BYTE data[ 16 ];
    DWORD type = 0;
    DWORD size = sizeof( data );
    if ( ::RegQueryValueExW( key, name, 0, &type, data, &size ) != ERROR_SUCCESS || type != REG_DWORD || size < 4 )
        return false;
    number = data[ 0 ] | data[ 1 ] << 8 | data[ 2 ] << 16 | static_cast< DWORD >( data[ 3 ] ) << 24;
    return true;
}

bool IsNonZeroNumber( HKEY key, const wchar_t *name )
{
    DWORD number = 0;
    return ReadNumber( key, name, number ) && number != 0;
}

bool IsFileGone( HKEY record )
{
    wchar_t path[ 1024 ];
    DWORD type = 0;
    DWORD size = sizeof( path ) - sizeof( wchar_t );
    if ( ::RegQueryValueExW( record, L"File", 0, &type, reinterpret_cast< BYTE * >( path ), &size ) != ERROR_SUCCESS ||
         type != REG_SZ )
        return true;
    path[ size / sizeof( wchar_t ) ] = 0;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW( path, &found );
    if ( search != INVALID_HANDLE_VALUE )
    {
        ::FindClose( search );
        return false;
    }
    // A search refused for lack of rights keeps the record.
    return ::GetLastError() != ERROR_ACCESS_DENIED;
}

bool IsTimeOver( HKEY record )
{
    BYTE data[ 16 ];
    DWORD type = 0;
    DWORD size = sizeof( data );
    if ( ::RegQueryValueExW( record, L"Time", 0, &type, data, &size ) != ERROR_SUCCESS || type != REG_BINARY || size != 8 )
        return true;
    unsigned long long stored = 0;
    for ( int i = 8; i-- > 0; )
        stored = stored << 8 | data[ i ];
    FILETIME now;
    ::GetSystemTimeAsFileTime( &now );
    return stored + ThirtyDays <= ( static_cast< unsigned long long >( now.dwHighDateTime ) << 32 | now.dwLowDateTime );
}

bool IsRecordExpired( HKEY lifeTime, const wchar_t *name )
{
    HKEY record = 0;
    if ( ::RegOpenKeyExW( lifeTime, name, 0, KEY_READ, &record ) != ERROR_SUCCESS )
        return true;
    DWORD mode = 0;
    bool expired = true;
    if ( ReadNumber( record, L"Mode", mode ) )
        expired = mode == 0 ? IsFileGone( record ) : mode == 1 ? IsTimeOver( record ) : true;
    ::RegCloseKey( record );
    return expired;
}

// What the keys of a driver hold.
enum Keys
{
    noServiceKey,
    noLifeTimeKey,
    lifeTimeOpened
};

// Opens the driver's service key, then its LifeTime key for reading.
Keys OpenLifeTime( const wchar_t *driver, HKEY &lifeTime )
{
    wchar_t path[ 128 ];
    wcscpy( path, ServicesKey );
    wcscat( path, driver );
    HKEY service = 0;
    if ( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &service ) != ERROR_SUCCESS )
        return noServiceKey;
    const bool opened = ::RegOpenKeyExW( service, L"LifeTime", 0, KEY_READ, &lifeTime ) == ERROR_SUCCESS;
    ::RegCloseKey( service );
    return opened ? lifeTimeOpened : noLifeTimeKey;
}

// True when the driver's use has ended: no service key, or "Auto" is a
// non-zero number and no record is left.
bool IsDriverExpired( const wchar_t *driver )
{
    HKEY lifeTime = 0;
    const Keys keys = OpenLifeTime( driver, lifeTime );
    if ( keys != lifeTimeOpened )
        return keys == noServiceKey;
    bool expired = false;
    if ( IsNonZeroNumber( lifeTime, L"Auto" ) )
    {
        wchar_t name[ 256 ];
        DWORD length = 256;
        expired = ::RegEnumKeyExW( lifeTime, 0, name, &length, 0, 0, 0, 0 ) == ERROR_NO_MORE_ITEMS;
    }
    ::RegCloseKey( lifeTime );
    return expired;
}

bool AreAllExpired()
{
    for ( unsigned int i = 0; i < DriverCount; ++i )
        if ( !IsDriverExpired( Drivers[ i ] ) )
            return false;
    return true;
}

// Deletes the driver's expired records; true when the driver is no longer
// needed.
bool PurgeDriver( const wchar_t *driver )
{
    HKEY lifeTime = 0;
    if ( OpenLifeTime( driver, lifeTime ) != lifeTimeOpened )
        return false;
    HKEY writable = 0;
    bool live = false;
    bool failed = false;
    // A deleted record's place goes to the next one, which is judged next.
    for ( DWORD index = 0; !failed; )
    {
        wchar_t name[ 256 ];
        DWORD length = 256;
        if ( ::RegEnumKeyExW( lifeTime, index, name, &length, 0, 0, 0, 0 ) != ERROR_SUCCESS )
            break;
        if ( !IsRecordExpired( lifeTime, name ) )
        {
            live = true;
            ++index;
            continue;
        }
        if ( !writable && ::RegOpenKeyExW( lifeTime, 0, 0, KEY_ALL_ACCESS, &writable ) != ERROR_SUCCESS )
            writable = 0;
        failed = !writable || ::RegDeleteKeyW( writable, name ) != ERROR_SUCCESS;
    }
    const bool expired = !live && !failed && IsNonZeroNumber( lifeTime, L"Auto" );
    if ( writable )
        ::RegCloseKey( writable );
    ::RegCloseKey( lifeTime );
    return expired;
}

void PurgeAll()
{
    SECURITY_DESCRIPTOR descriptor;
    ::InitializeSecurityDescriptor( &descriptor, SECURITY_DESCRIPTOR_REVISION );
    ::SetSecurityDescriptorDacl( &descriptor, TRUE, 0, FALSE );
    SECURITY_ATTRIBUTES attributes = { sizeof( attributes ), &descriptor, FALSE };
    const HANDLE lock =
        ::CreateEventW( &attributes, /*manualReset=*/FALSE, /*initialState=*/TRUE, L"Global\\Corvane Drivers Management Lock" );
    if ( !lock || ::WaitForSingleObject( lock, INFINITE ) != WAIT_OBJECT_0 )
        return;
    for ( unsigned int i = DriverCount; i-- > 0; )
        PurgeDriver( Drivers[ i ] );
    // The remover asks the same before it removes itself; on the machines of
    // the benchmark the answer is always no.
    AreAllExpired();
    ::SetEvent( lock );
    ::CloseHandle( lock );
}

} // namespace

int WINAPI WinMain( HINSTANCE, HINSTANCE, LPSTR commandLine, int )
{
    if ( strcmp( commandLine, "svc" ) == 0 )
        return Floor::RunService( L"BenchRuleFloor", PurgeAll );
    if ( strcmp( commandLine, "can-remove-now" ) == 0 )
        return AreAllExpired() ? 0 : 1;
    return 2;
}
