// Text, values, registry keys and service states of the machine tool.
#include "Machine.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace Machine {

// Throws, so control never comes back to the caller. The registry and service functions below rely
// on that and use their handles right after the check, with no return of their own.
void Fail( const std::string &what, DWORD error )
{
    throw Failure( what + " failed with error " + std::to_string( error ) );
}

// Throws like Fail, but for input that can't be understood. StateFromName ends with this call and
// has no return after it.
void Usage( const std::string &what )
{
    throw Failure( "usage: " + what );
}

std::string Narrow( const std::wstring &text )
{
    // The conversion call treats a length of zero as an error, so empty text is answered before
    // it.
    if ( text.empty() )
        return std::string();
    // The first call only measures. Because the length is passed explicitly, no terminating zero
    // is counted or written, and the result has exactly this many bytes.
    const int size = ::WideCharToMultiByte( CP_UTF8, 0, text.data(), static_cast< int >( text.size() ), 0, 0, 0, 0 );
    std::string result( static_cast< size_t >( size ), '\0' );
    ::WideCharToMultiByte( CP_UTF8, 0, text.data(), static_cast< int >( text.size() ), &result[ 0 ], size, 0, 0 );
    return result;
}

std::wstring Widen( const std::string &text )
{
    if ( text.empty() )
        return std::wstring();
    const int size = ::MultiByteToWideChar( CP_UTF8, 0, text.data(), static_cast< int >( text.size() ), 0, 0 );
    std::wstring result( static_cast< size_t >( size ), L'\0' );
    ::MultiByteToWideChar( CP_UTF8, 0, text.data(), static_cast< int >( text.size() ), &result[ 0 ], size );
    return result;
}

std::wstring Lower( std::wstring text )
{
    for ( wchar_t &c : text )
        c = static_cast< wchar_t >( std::towlower( c ) );
    return text;
}

// Names that differ only in case count as equal here, so a sort with this order leaves their
// relative position open.
bool LessNoCase( const std::wstring &a, const std::wstring &b )
{
    return Lower( a ) < Lower( b );
}

bool StartsWithVx( const std::wstring &name )
{
    // Letter case counts, so that Wine's own "VxD" key stays out.
    return name.compare( 0, 2, L"vx" ) == 0;
}

// Splits at blanks outside quotes. Quotes are dropped and may begin inside a word: a"b c"d becomes
// the one word ab cd. There is no escape for a quote character itself.
std::vector< std::wstring > SplitWords( const std::wstring &line )
{
    std::vector< std::wstring > words;
    std::wstring word;
    bool inWord = false;
    bool quoted = false;
    for ( wchar_t c : line )
    {
        if ( c == L'"' )
        {
            quoted = !quoted;
            // A quote alone starts a word, so that "" yields an empty word instead of vanishing.
            inWord = true;
        }
        else if ( !quoted && ( c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' ) )
        {
            if ( inWord )
                words.push_back( word );
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }
    if ( quoted )
        Usage( "unbalanced quotes in: " + Narrow( line ) );
    if ( inWord )
        words.push_back( word );
    return words;
}

unsigned long long Now()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime( &now );
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // The result counts 100-nanosecond ticks since 1601, in UTC.
    return static_cast< unsigned long long >( now.dwHighDateTime ) << 32 | now.dwLowDateTime;
}

namespace {

// 86400 seconds times 10000000 ticks a second, in the unit of Now.
const unsigned long long TicksPerDay = 864000000000ull;

// Takes the terminating zero along, as registry strings are stored with it: "ab" gives 6 bytes,
// not 4.
std::vector< BYTE > TextBytes( const std::wstring &text )
{
    const BYTE *begin = reinterpret_cast< const BYTE * >( text.c_str() );
    return std::vector< BYTE >( begin, begin + ( text.size() + 1 ) * sizeof( wchar_t ) );
}

int HexDigit( wchar_t c )
{
    if ( c >= L'0' && c <= L'9' )
        return c - L'0';
    if ( c >= L'a' && c <= L'f' )
        return c - L'a' + 10;
    if ( c >= L'A' && c <= L'F' )
        return c - L'A' + 10;
    return -1;
}

// The text of REG_SZ or REG_EXPAND_SZ data, up to its first zero character.
std::wstring DataText( const std::vector< BYTE > &data )
{
    std::wstring text;
    // Joins two bytes to a character, low byte first, so 41 00 is "A". An odd last byte is
    // ignored, and data without a terminating zero simply ends with its last pair.
    for ( size_t i = 0; i + 1 < data.size(); i += 2 )
    {
        const wchar_t c = static_cast< wchar_t >( data[ i ] | data[ i + 1 ] << 8 );
        if ( c == 0 )
            break;
        text += c;
    }
    return text;
}

std::wstring Quoted( const std::wstring &text )
{
    if ( !text.empty() && text.find_first_of( L" \t\"" ) == std::wstring::npos )
        return text;
    return L"\"" + text + L"\"";
}

} // namespace

// Splits at the first colon only, so the data may hold more of them: sz:C:\x has the type sz and
// the data C:\x. Type names are matched in lower case.
Value ParseValue( const std::wstring &written )
{
    const size_t colon = written.find( L':' );
    if ( colon == std::wstring::npos )
        Usage( "a value is TYPE:DATA, not " + Narrow( written ) );
    const std::wstring type = written.substr( 0, colon );
    const std::wstring data = written.substr( colon + 1 );
    Value value;
    if ( type == L"dword" )
    {
        wchar_t *end = 0;
        // Base 0 lets the prefix choose the notation: 16 and 0x10 both give 16, while 010 is octal
        // and gives 8.
        const unsigned long number = std::wcstoul( data.c_str(), &end, 0 );
        // Empty data needs its own test, because the end pointer then stands on the terminating
        // zero just as after a good number.
        if ( data.empty() || *end )
            Usage( "dword:N, not " + Narrow( written ) );
        const DWORD dword = static_cast< DWORD >( number );
        value.type = REG_DWORD;
        value.data.assign( reinterpret_cast< const BYTE * >( &dword ),
                           reinterpret_cast< const BYTE * >( &dword ) + sizeof( dword ) );
    }
    else if ( type == L"sz" || type == L"expand" )
    {
        value.type = type == L"sz" ? REG_SZ : REG_EXPAND_SZ;
        value.data = TextBytes( data );
    }
    else if ( type == L"binary" )
    {
        value.type = REG_BINARY;
        // An even length must be certain before the loop, which reads two digits at a time. No
        // digits at all is valid and gives empty data.
        if ( data.size() % 2 )
            Usage( "binary:HEX with two digits a byte, not " + Narrow( written ) );
        for ( size_t i = 0; i < data.size(); i += 2 )
        {
            const int high = HexDigit( data[ i ] );
            const int low = HexDigit( data[ i + 1 ] );
            if ( high < 0 || low < 0 )
                Usage( "binary:HEX, not " + Narrow( written ) );
            value.data.push_back( static_cast< BYTE >( high << 4 | low ) );
        }
    }
    else if ( type == L"age" )
    {
        wchar_t *end = 0;
        const double days = std::wcstod( data.c_str(), &end );
        if ( data.empty() || *end )
            Usage( "age:DAYS, not " + Narrow( written ) );
        // The detour over a signed number lets negative days work: the subtraction wraps around
        // and yields a time in the future. Fractions count too, so age:0.5 lies 432000000000 ticks
        // back.
        const unsigned long long stamp =
            Now() - static_cast< unsigned long long >( static_cast< long long >( days * TicksPerDay ) );
        value.type = REG_BINARY;
        // Stores the stamp low byte first, the layout of a FILETIME in memory.
        for ( int i = 0; i < 8; ++i )
            value.data.push_back( static_cast< BYTE >( stamp >> ( 8 * i ) ) );
    }
    else
        Usage( "a value of type dword, sz, expand, binary or age, not " + Narrow( written ) );
    return value;
}

// Writes the notation that ParseValue reads. An age comes back as binary, since only its eight
// bytes were stored; types without a notation show as their number and bytes.
std::wstring FormatValue( const Value &value )
{
    wchar_t prefix[ 32 ];
    switch ( value.type )
    {
    case REG_DWORD:
        // The size test keeps the copy within the four bytes of dword.
        if ( value.data.size() == 4 )
        {
            DWORD dword = 0;
            std::copy( value.data.begin(), value.data.end(), reinterpret_cast< BYTE * >( &dword ) );
            std::swprintf( prefix, 32, L"dword:%lu", static_cast< unsigned long >( dword ) );
            return prefix;
        }
        // A REG_DWORD of another size shows its bytes.
        std::swprintf( prefix, 32, L"type4:" );
        break;
    case REG_SZ:
        return L"sz:" + Quoted( DataText( value.data ) );
    case REG_EXPAND_SZ:
        return L"expand:" + Quoted( DataText( value.data ) );
    case REG_BINARY:
        std::swprintf( prefix, 32, L"binary:" );
        break;
    default:
        std::swprintf( prefix, 32, L"type%lu:", static_cast< unsigned long >( value.type ) );
        break;
    }
    std::wstring text = prefix;
    for ( BYTE b : value.data )
    {
        wchar_t pair[ 3 ];
        std::swprintf( pair, 3, L"%02X", b );
        text += pair;
    }
    return text;
}

// Splits at the first equals sign, so the data may contain others. The name is already set when
// ParseValue throws over a bad value.
void ParseAssignment( const std::wstring &assignment, std::wstring &name, Value &value )
{
    const size_t equals = assignment.find( L'=' );
    if ( equals == std::wstring::npos || equals == 0 )
        Usage( "Name=TYPE:DATA, not " + Narrow( assignment ) );
    name = assignment.substr( 0, equals );
    value = ParseValue( assignment.substr( equals + 1 ) );
}

Key::~Key()
{
    if ( m_key )
        ::RegCloseKey( m_key );
}

// Closes the handle held so far, then takes over the other's and zeroes it there, so that one
// handle is not closed twice.
Key &Key::operator=( Key &&other )
{
    if ( this != &other )
    {
        if ( m_key )
            ::RegCloseKey( m_key );
        m_key = other.m_key;
        m_path = other.m_path;
        other.m_key = 0;
    }
    return *this;
}

// A missing key returns false, any other error throws, and both leave the key held before
// untouched. The handle is opened for reading only; Write needs one from Create.
bool Key::Open( const std::wstring &path )
{
    HKEY key = 0;
    const LONG status = ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key );
    if ( status == ERROR_FILE_NOT_FOUND )
        return false;
    if ( status != ERROR_SUCCESS )
        Fail( "RegOpenKeyExW " + Narrow( path ), static_cast< DWORD >( status ) );
    *this = Key();
    m_key = key;
    m_path = path;
    return true;
}

// Opens the key if it exists and otherwise creates it together with missing parents. As in Open,
// the old handle goes only after the call has succeeded.
void Key::Create( const std::wstring &path )
{
    HKEY key = 0;
    const LONG status = ::RegCreateKeyExW( HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, 0, KEY_ALL_ACCESS, 0, &key, 0 );
    if ( status != ERROR_SUCCESS )
        Fail( "RegCreateKeyExW " + Narrow( path ), static_cast< DWORD >( status ) );
    *this = Key();
    m_key = key;
    m_path = path;
}

namespace {

// The names that enumerate( index, buffer, size ) hands out one by one, in
// the order of LessNoCase.
template < class Enumerate >
std::vector< std::wstring > Names( Enumerate enumerate, const char *function, const std::wstring &path )
{
    std::vector< std::wstring > names;
    // Room for the longest name of a value (the names of keys are shorter).
    std::vector< wchar_t > name( 16384 );
    for ( DWORD index = 0;; ++index )
    {
        // Must be set anew in each round: the call takes the room in the buffer and replaces it
        // with the length of the name found, without the zero.
        DWORD size = static_cast< DWORD >( name.size() );
        const LONG status = enumerate( index, name.data(), &size );
        if ( status == ERROR_NO_MORE_ITEMS )
            break;
        if ( status != ERROR_SUCCESS )
            Fail( std::string( function ) + " " + Narrow( path ), static_cast< DWORD >( status ) );
        names.push_back( std::wstring( name.data(), size ) );
    }
    std::sort( names.begin(), names.end(), LessNoCase );
    return names;
}

} // namespace

// Names of the direct children only, not of deeper keys. The lambda fits the registry call to the
// three arguments that Names passes.
std::vector< std::wstring > Key::SubKeys() const
{
    return Names( [this]( DWORD index, wchar_t *name, DWORD *size ) {
                      return ::RegEnumKeyExW( m_key, index, name, size, 0, 0, 0, 0 );
                  },
                  "RegEnumKeyExW", m_path );
}

std::vector< std::wstring > Key::ValueNames() const
{
    return Names( [this]( DWORD index, wchar_t *name, DWORD *size ) {
                      return ::RegEnumValueW( m_key, index, name, size, 0, 0, 0, 0 );
                  },
                  "RegEnumValueW", m_path );
}

// Asks twice, first for the size and then for the data. A missing value returns false and leaves
// the output alone; a value that outgrows the buffer between the calls ends in Fail.
bool Key::Read( const std::wstring &name, Value &value ) const
{
    DWORD size = 0;
    DWORD type = 0;
    LONG status = ::RegQueryValueExW( m_key, name.c_str(), 0, &type, 0, &size );
    if ( status == ERROR_FILE_NOT_FOUND )
        return false;
    if ( status != ERROR_SUCCESS )
        Fail( "RegQueryValueExW " + Narrow( m_path + L"\\" + name ), static_cast< DWORD >( status ) );
    value.type = type;
    value.data.assign( size, 0 );
    status = ::RegQueryValueExW( m_key, name.c_str(), 0, &type, value.data.empty() ? 0 : value.data.data(), &size );
    if ( status != ERROR_SUCCESS )
        Fail( "RegQueryValueExW " + Narrow( m_path + L"\\" + name ), static_cast< DWORD >( status ) );
    // The second call reports the bytes really delivered, which may be fewer than first announced.
    value.data.resize( size );
    return true;
}

void Key::Write( const std::wstring &name, const Value &value )
{
    const LONG status = ::RegSetValueExW( m_key, name.c_str(), 0, value.type, value.data.empty() ? 0 : value.data.data(),
                                          static_cast< DWORD >( value.data.size() ) );
    if ( status != ERROR_SUCCESS )
        Fail( "RegSetValueExW " + Narrow( m_path + L"\\" + name ), static_cast< DWORD >( status ) );
}

std::wstring SystemDirectory()
{
    wchar_t directory[ MAX_PATH + 1 ] = {};
    const UINT length = ::GetSystemDirectoryW( directory, MAX_PATH );
    // Zero means failure, and a length at or beyond the limit means that the path did not fit.
    if ( length == 0 || length >= MAX_PATH )
        Fail( "GetSystemDirectoryW", ::GetLastError() );
    return directory;
}

std::wstring DriversDirectory()
{
    return SystemDirectory() + L"\\drivers";
}

// Returns 0 for a service that does not exist, which no real state uses, as they start at 1 with
// SERVICE_STOPPED. The process id is then not written.
DWORD ServiceState( const std::wstring &name, DWORD *processId )
{
    ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT ) );
    if ( !manager.Get() )
        Fail( "OpenSCManagerW", ::GetLastError() );
    ServiceHandle service( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_QUERY_STATUS ) );
    if ( !service.Get() )
    {
        const DWORD error = ::GetLastError();
        if ( error == ERROR_SERVICE_DOES_NOT_EXIST )
            return 0;
        Fail( "OpenServiceW " + Narrow( name ), error );
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD size = 0;
    if ( !::QueryServiceStatusEx( service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast< BYTE * >( &status ),
                                  sizeof( status ), &size ) )
        Fail( "QueryServiceStatusEx " + Narrow( name ), ::GetLastError() );
    if ( processId )
        *processId = status.dwProcessId;
    return status.dwCurrentState;
}

namespace {

// The index is the state number of the Windows API, from 1 for stopped to 7 for paused, with 0 for
// the missing service of ServiceState. The order must therefore stay.
const char *const StateNames[] = { "absent",          "stopped", "start-pending", "stop-pending",
                                   "running",         "continue-pending", "pause-pending", "paused" };

} // namespace

const char *StateName( DWORD state )
{
    return state < sizeof( StateNames ) / sizeof( StateNames[ 0 ] ) ? StateNames[ state ] : "unknown";
}

// The reverse of StateName, with exact letter case. "unknown" is not in the table and is refused,
// as is an empty name.
DWORD StateFromName( const std::wstring &name )
{
    for ( DWORD state = 0; state < sizeof( StateNames ) / sizeof( StateNames[ 0 ] ); ++state )
        if ( Narrow( name ) == StateNames[ state ] )
            return state;
    Usage( "a state is absent, stopped, start-pending, stop-pending, running, ..., not " + Narrow( name ) );
}

} // namespace Machine
