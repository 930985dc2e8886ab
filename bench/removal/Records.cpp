/*
 * Writes and counts the registry records of a benchmark machine and creates the application files
 * they name. Kind, name and file are computed from the index alone, so no list of what was written
 * is kept. ParseMachine turns the command line into DriverRecords; WriteRecords starts a driver
 * afresh from one, and RestoreExpired later fills in only the expired part, both through
 * WriteRecord. CountRecords reads back the total, which a caller can compare with ExpiredCount.
 * Errors leave as exceptions thrown by Fail.
 */
#include "Records.h"

#include <stdexcept>
#include <stdio.h>

namespace Bench {

namespace {

const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
const wchar_t ApplicationsFolder[] = L"C:\\Program Files\\Bench Applications";
const unsigned int ApplicationsPerFolder = 100;
// FILETIME counts units of 100 ns: 86400 seconds times 10000000.
const unsigned long long TicksPerDay = 864000000000ull;

std::wstring LifeTimePath( const std::wstring &driver )
{
    return ServicesKey + driver + L"\\LifeTime";
}

unsigned long long Now()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime( &now );
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast< unsigned long long >( now.dwHighDateTime ) << 32 | now.dwLowDateTime;
}

// Registry functions return their error instead of setting the last error, so the status itself is
// passed on.
void Check( LONG status, const std::string &what )
{
    if ( status != ERROR_SUCCESS )
        Fail( what, static_cast< unsigned long >( status ) );
}

// Opens the key if it exists and otherwise creates it, with any missing parents. The caller closes
// it.
HKEY CreateKey( HKEY parent, const std::wstring &name )
{
    HKEY key = 0;
    Check( ::RegCreateKeyExW( parent, name.c_str(), 0, 0, 0, KEY_ALL_ACCESS, 0, &key, 0 ), "RegCreateKeyExW " + Narrow( name ) );
    return key;
}

void SetNumber( HKEY key, const wchar_t *name, DWORD number )
{
    Check( ::RegSetValueExW( key, name, 0, REG_DWORD, reinterpret_cast< const BYTE * >( &number ), sizeof( number ) ),
           "RegSetValueExW" );
}

void WriteRecord( HKEY lifeTime, unsigned int index, unsigned long long now )
{
    HKEY record = CreateKey( lifeTime, RecordName( index ) );
    const RecordKind kind = KindOf( index );
    if ( kind == RecordKind::FileLive || kind == RecordKind::FileGone )
    {
        SetNumber( record, L"Mode", 0 );
        // The size is in bytes and counts the terminator: a path of 60 characters is stored as 122
        // bytes.
        const std::wstring file = ApplicationFile( index );
        Check( ::RegSetValueExW( record, L"File", 0, REG_SZ, reinterpret_cast< const BYTE * >( file.c_str() ),
                                 static_cast< DWORD >( ( file.size() + 1 ) * sizeof( wchar_t ) ) ),
               "RegSetValueExW File" );
    }
    else
    {
        SetNumber( record, L"Mode", 1 );
        // The product is formed in 64 bits because TicksPerDay is; 45 days are 38880000000000
        // ticks.
        const unsigned long long time = now - ( kind == RecordKind::TimeLive ? 3 : 45 ) * TicksPerDay;
        BYTE bytes[ 8 ];
        // The lowest byte comes first, the order a FILETIME has in memory.
        for ( int i = 0; i < 8; ++i )
            bytes[ i ] = static_cast< BYTE >( time >> ( 8 * i ) );
        Check( ::RegSetValueExW( record, L"Time", 0, REG_BINARY, bytes, sizeof( bytes ) ), "RegSetValueExW Time" );
    }
    ::RegCloseKey( record );
}

void MakeFolder( const std::wstring &path )
{
    if ( !::CreateDirectoryW( path.c_str(), 0 ) && ::GetLastError() != ERROR_ALREADY_EXISTS )
        Fail( "CreateDirectoryW " + Narrow( path ), ::GetLastError() );
}

// Creates an empty file, and its group folder if that is missing. MakeFolder adds a single level,
// so ApplicationsFolder must exist already.
void MakeFile( unsigned int index )
{
    const std::wstring path = ApplicationFile( index );
    if ( ::GetFileAttributesW( path.c_str() ) != INVALID_FILE_ATTRIBUTES )
        return;
    // The error tells a missing folder from a missing file, so only the first file of a group
    // creates the folder.
    if ( ::GetLastError() == ERROR_PATH_NOT_FOUND )
        MakeFolder( path.substr( 0, path.rfind( L'\\' ) ) );
    const HANDLE file = ::CreateFileW( path.c_str(), GENERIC_WRITE, 0, 0, CREATE_NEW, 0, 0 );
    if ( file == INVALID_HANDLE_VALUE )
        Fail( "CreateFileW " + Narrow( path ), ::GetLastError() );
    ::CloseHandle( file );
}

} // namespace

void Fail( const std::string &what, unsigned long error )
{
    throw std::runtime_error( what + " failed with error " + std::to_string( error ) );
}

std::string Narrow( const std::wstring &text )
{
    std::string narrow;
    for ( wchar_t c : text )
        narrow += c < 128 ? static_cast< char >( c ) : '?';
    return narrow;
}

RecordKind KindOf( unsigned int index )
{
    switch ( index % 10 )
    {
    case 3:
        return RecordKind::FileGone;
    case 8:
        return RecordKind::TimeLive;
    case 9:
        return RecordKind::TimeOver;
    default:
        return RecordKind::FileLive;
    }
}

bool IsExpired( unsigned int index )
{
    const RecordKind kind = KindOf( index );
    return kind == RecordKind::FileGone || kind == RecordKind::TimeOver;
}

std::wstring RecordName( unsigned int index )
{
    // An odd multiplier spreads the indices over the names one to one.
    const unsigned int spread = index * 2654435761u;
    // Index 1 gives {9E3779B1-5A3C-4E1B-9D27-000000000001}.
    wchar_t name[ 64 ];
    swprintf( name, 64, L"{%08X-5A3C-4E1B-9D27-%012X}", spread, index );
    return name;
}

std::wstring ApplicationFile( unsigned int index )
{
    // Index 250 lies in "Group 0002" as "Application 000250.exe".
    wchar_t path[ 160 ];
    swprintf( path, 160, L"%ls\\Group %04u\\Application %06u.exe", ApplicationsFolder, index / ApplicationsPerFolder,
              index );
    return path;
}

unsigned int ExpiredCount( unsigned int count )
{
    // Must agree with KindOf: each full ten holds two expired records, 3 and 9, and a remainder
    // above 3 adds its own 3. For 25 that is 4 + 1 = 5: records 3, 9, 13, 19 and 23.
    return count / 10 * 2 + ( count % 10 > 3 ? 1 : 0 );
}

std::vector< DriverRecords > ParseMachine( const std::vector< std::wstring > &words )
{
    std::vector< DriverRecords > machine;
    for ( const std::wstring &word : words )
    {
        const size_t equals = word.find( L'=' );
        if ( equals == std::wstring::npos || equals == 0 )
            throw std::runtime_error( "a driver's records are NAME=COUNT or NAME=expired, not " + Narrow( word ) );
        if ( word.compare( equals + 1, std::wstring::npos, L"expired" ) == 0 )
        {
            machine.push_back( { word.substr( 0, equals ), 0, true } );
            continue;
        }
        wchar_t *end = 0;
        const unsigned long count = wcstoul( word.c_str() + equals + 1, &end, 10 );
        // Refuses both text left after the digits, as in "A=12x", and a missing number, as in
        // "A=".
        if ( *end || end == word.c_str() + equals + 1 )
            throw std::runtime_error( "a count is a number, not " + Narrow( word ) );
        machine.push_back( { word.substr( 0, equals ), static_cast< unsigned int >( count ), false } );
    }
    return machine;
}

void WriteRecords( const DriverRecords &records )
{
    const std::wstring path = LifeTimePath( records.driver );
    // The old tree goes first, or records beyond a smaller new count would remain. A driver
    // without the key yet is no error.
    const LONG deleted = ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, path.c_str() );
    if ( deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND )
        Fail( "RegDeleteTreeW " + Narrow( path ), static_cast< unsigned long >( deleted ) );
    // Must come before the loop, whose MakeFile calls rely on this folder.
    MakeFolder( ApplicationsFolder );
    HKEY lifeTime = CreateKey( HKEY_LOCAL_MACHINE, path );
    SetNumber( lifeTime, L"Auto", records.count || records.expired ? 1 : 0 );
    const unsigned long long now = Now();
    for ( unsigned int i = 0; i < records.count; ++i )
    {
        WriteRecord( lifeTime, i, now );
        // No file is made for a FileGone record; its absence is what makes the record expired.
        if ( KindOf( i ) == RecordKind::FileLive )
            MakeFile( i );
    }
    ::RegCloseKey( lifeTime );
}

void RestoreExpired( const DriverRecords &records )
{
    // Counts up to 3 have no expired record, and returning here keeps CreateKey from making a
    // LifeTime key for nothing.
    if ( ExpiredCount( records.count ) == 0 )
        return;
    HKEY lifeTime = CreateKey( HKEY_LOCAL_MACHINE, LifeTimePath( records.driver ) );
    // The time is taken anew, so a restored TimeOver record is again 45 days old.
    const unsigned long long now = Now();
    for ( unsigned int i = 0; i < records.count; ++i )
        if ( IsExpired( i ) )
            WriteRecord( lifeTime, i, now );
    ::RegCloseKey( lifeTime );
}

unsigned int CountRecords( const std::wstring &driver )
{
    HKEY lifeTime = 0;
    const std::wstring path = LifeTimePath( driver );
    Check( ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &lifeTime ), "RegOpenKeyExW " + Narrow( path ) );
    DWORD count = 0;
    // Counts the direct subkeys, one per record; values such as "Auto" are not included. The
    // status is checked only after the key is closed, because Check may throw.
    const LONG status = ::RegQueryInfoKeyW( lifeTime, 0, 0, 0, &count, 0, 0, 0, 0, 0, 0, 0 );
    ::RegCloseKey( lifeTime );
    Check( status, "RegQueryInfoKeyW " + Narrow( path ) );
    return count;
}

} // namespace Bench
