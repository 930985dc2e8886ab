// Purge and IsExpired over generated usage-record trees, against Wine's real
// registry, files and drives, compared with the rules stated once more below
// in the test's own terms.
//
// Each tree is seeded from the run's seed and its index; a failure names
// both. VX_LIFETIME_SEED and VX_LIFETIME_TREES set the seed and the number of
// trees for a longer run (the defaults keep the program within CI's time).
#include "LifeTimeTestSupport.h"

#include "TestPaths.h"
#include "drivermanagement/GenericLifeTime.h"
#include "system/RegistryKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

using DriverManagement::BaseLifeTime;
using DriverManagement::GenericLifeTime;
using namespace LifeTimeTests;

namespace {

unsigned long long Setting( const char *name, unsigned long long fallback )
{
    const char *text = std::getenv( name );
    return text && *text ? std::strtoull( text, 0, 0 ) : fallback;
}

// A value as written: missing, or a type and its bytes.
struct Value
{
    bool present = false;
    DWORD type = REG_NONE;
    std::vector< unsigned char > bytes;
};

Value Make( DWORD type, std::vector< unsigned char > bytes )
{
    Value value;
    value.present = true;
    value.type = type;
    value.bytes = bytes;
    return value;
}

Value Number( unsigned int number, size_t size = 4 )
{
    std::vector< unsigned char > bytes( size );
    for ( size_t i = 0; i < size && i < 4; ++i )
        bytes[ i ] = static_cast< unsigned char >( number >> ( 8 * i ) );
    return Make( REG_DWORD, bytes );
}

Value Text( DWORD type, const std::wstring &text, bool terminated = true )
{
    std::vector< unsigned char > bytes;
    for ( wchar_t c : text )
    {
        bytes.push_back( static_cast< unsigned char >( c ) );
        bytes.push_back( static_cast< unsigned char >( c >> 8 ) );
    }
    if ( terminated )
        bytes.insert( bytes.end(), 2, 0 );
    return Make( type, bytes );
}

struct Record
{
    std::wstring name;
    Value mode, file, time;
    bool child = false;
};

struct Tree
{
    bool service = true;
    bool lifeTime = true;
    Value automatic;
    std::vector< Record > records;
    // The index of a record that refuses its deletion to a caller without
    // write rights in a first purge; -1 for none.
    int refusing = -1;
};

// The paths a record may name, and whether a file is there.
struct Place
{
    std::wstring path;
    bool exists;
};

// ---- The rules, in the test's own words. ----

// A REG_DWORD of four bytes or more, read from its first four.
bool ReadNumber( const Value &value, unsigned int &number )
{
    if ( !value.present || value.type != REG_DWORD || value.bytes.size() < 4 )
        return false;
    number = value.bytes[ 0 ] | value.bytes[ 1 ] << 8 | value.bytes[ 2 ] << 16 | unsigned( value.bytes[ 3 ] ) << 24;
    return true;
}

// A drive letter, a colon and a separator; or the long form \\?\X:\.
bool IsLocalDrivePath( const std::wstring &path )
{
    static const std::wregex local( L"^([A-Za-z]:[\\\\/]|\\\\\\\\\\?\\\\[A-Za-z]:\\\\).*" );
    return std::regex_match( path, local );
}

bool IsExpired( const Record &record, const std::vector< Place > &places, unsigned long long now )
{
    unsigned int mode = 0;
    if ( !ReadNumber( record.mode, mode ) )
        return true;
    if ( mode == 0 )
    {
        if ( !record.file.present || record.file.type != REG_SZ )
            return true;
        std::wstring path;
        for ( size_t i = 0; i + 1 < record.file.bytes.size(); i += 2 )
        {
            const wchar_t c = static_cast< wchar_t >( record.file.bytes[ i ] | record.file.bytes[ i + 1 ] << 8 );
            if ( c == 0 )
                break;
            path += c;
        }
        if ( !IsLocalDrivePath( path ) )
            return true;
        for ( const Place &place : places )
            if ( place.path == path )
                return !place.exists;
        ADD_FAILURE() << "a path the test did not make: " << Narrow( path );
        return true;
    }
    if ( mode == 1 )
    {
        if ( !record.time.present || record.time.type != REG_BINARY || record.time.bytes.size() != 8 )
            return true;
        const unsigned long long stored = TimeOf( record.time.bytes );
        // 30 days after a time within 30 days of the 64-bit end lies past it
        // and counts from 0 again.
        if ( stored > ~0ull - ThirtyDays )
            return true;
        return stored + ThirtyDays <= now;
    }
    return true;
}

bool IsNonZero( const Value &value )
{
    unsigned int number = 0;
    return ReadNumber( value, number ) && number != 0;
}

std::string Describe( const Value &value )
{
    if ( !value.present )
        return "-";
    std::string text = std::to_string( value.type ) + ":";
    for ( unsigned char byte : value.bytes )
    {
        const char digits[] = "0123456789abcdef";
        text += digits[ byte >> 4 ];
        text += digits[ byte & 15 ];
    }
    return text;
}

std::string Describe( const Tree &tree )
{
    std::string text = std::string( "service " ) + ( tree.service ? "yes" : "no" ) + ", LifeTime " +
                       ( tree.lifeTime ? "yes" : "no" ) + ", Auto " + Describe( tree.automatic ) + "\n";
    for ( const Record &record : tree.records )
        text += Narrow( record.name ) + ": Mode " + Describe( record.mode ) + ", File " + Describe( record.file ) +
                ", Time " + Describe( record.time ) + ( record.child ? ", with a sub-key" : "" ) +
                ( &record - tree.records.data() == tree.refusing ? ", refusing" : "" ) + "\n";
    return text;
}

// ---- Generation. ----

class Generator
{
public:
    Generator( unsigned long long seed, const std::vector< Place > &places, unsigned long long now )
        : m_random( seed ), m_places( places ), m_now( now )
    {
    }

    Tree MakeTree()
    {
        Tree tree;
        tree.service = Chance( 97 );
        tree.lifeTime = Chance( 95 );
        tree.automatic = Pick( { { 15, [] { return Value(); } },
                                 { 20, [] { return Number( 0 ); } },
                                 { 40, [] { return Number( 1 ); } },
                                 { 5, [] { return Number( 5 ); } },
                                 { 8, [] { return Text( REG_SZ, L"1" ); } },
                                 { 6, [] { return Number( 1, 2 ); } },
                                 { 6, [] { return Make( REG_BINARY, { 1, 0, 0, 0 } ); } } } );
        // Without the LifeTime key there is no record either. A few trees
        // are longer, for runs of expired records one after the other.
        const int count = !tree.lifeTime ? 0 : static_cast< int >( Chance( 5 ) ? 7 + m_random() % 24 : m_random() % 7 );
        for ( int i = 0; i < count; ++i )
            tree.records.push_back( MakeRecord( i ) );
        if ( count && Chance( 20 ) )
            tree.refusing = static_cast< int >( m_random() % count );
        return tree;
    }

private:
    struct Choice
    {
        unsigned int weight;
        std::function< Value() > make;
    };

    bool Chance( unsigned int percent ) { return m_random() % 100 < percent; }

    Value Pick( const std::vector< Choice > &choices )
    {
        unsigned int total = 0;
        for ( const Choice &choice : choices )
            total += choice.weight;
        unsigned int roll = static_cast< unsigned int >( m_random() % total );
        for ( const Choice &choice : choices )
        {
            if ( roll < choice.weight )
                return choice.make();
            roll -= choice.weight;
        }
        return Value();
    }

    Record MakeRecord( int index )
    {
        Record record;
        // A letter of either case first: the registry lists the records by
        // name, letter case aside, in another order than they were made.
        const wchar_t first = static_cast< wchar_t >( ( m_random() % 2 ? L'a' : L'A' ) + m_random() % 26 );
        record.name = first + ( L"Record" + std::to_wstring( index ) );
        record.mode = Pick( { { 10, [] { return Value(); } },
                              { 35, [] { return Number( 0 ); } },
                              { 35, [] { return Number( 1 ); } },
                              { 2, [] { return Number( 2 ); } },
                              { 2, [] { return Number( 0xFFFFFFFFu ); } },
                              { 4, [] { return Text( REG_SZ, L"0" ); } },
                              { 3, [] { return Make( REG_BINARY, { 1, 0, 0, 0 } ); } },
                              { 3, [] { return Number( 0, 2 ); } },
                              { 3, [] { return Number( 1, 3 ); } },
                              { 3, [ this ] { return Number( static_cast< unsigned int >( m_random() % 2 ), 8 ); } } } );
        const std::wstring path = m_places[ m_random() % m_places.size() ].path;
        record.file = Pick( { { 10, [] { return Value(); } },
                              { 70, [ & ] { return Text( REG_SZ, path ); } },
                              { 5, [ & ] { return Text( REG_SZ, path, /*terminated=*/false ); } },
                              { 7, [ & ] { return Text( REG_EXPAND_SZ, path ); } },
                              { 4, [ & ] { return Text( REG_BINARY, path ); } },
                              { 4, [] { return Number( 0 ); } } } );
        const unsigned long long edge = m_now - ThirtyDays;
        // Times around the edge of 30 days before the trees were made; the
        // live ones keep two minutes of margin for the run.
        const unsigned long long times[] = { edge - 1, edge, edge - 864000000000ull, edge + 1200000000ull, m_now,
                                             m_now + ThirtyDays * 1000, ~0ull, ~0ull - ThirtyDays, 0 };
        const unsigned long long stored = times[ m_random() % ( sizeof( times ) / sizeof( times[ 0 ] ) ) ];
        record.time = Pick( { { 10, [] { return Value(); } },
                              { 70, [ & ] { return Make( REG_BINARY, TimeBytes( stored ) ); } },
                              { 5, [ & ] { return Make( REG_BINARY, TimeBytes( stored, 7 ) ); } },
                              { 5, [ & ] { return Make( REG_BINARY, TimeBytes( stored, 9 ) ); } },
                              { 5, [] { return Number( 1 ); } },
                              { 5, [] { return Text( REG_SZ, L"1" ); } } } );
        record.child = Chance( 10 );
        return record;
    }

    std::mt19937_64 m_random;
    const std::vector< Place > &m_places;
    unsigned long long m_now;
};

class LifeTimePropertyTest : public testing::Test
{
protected:
    LifeTimePropertyTest()
        : name( L"VxLifeTime_Property" ), service( ServicesPath + name ), lifeTime( service + L"\\LifeTime" ),
          removable( VX_REMOVABLE_DRIVE )
    {
        places = { { fixed.MakeFile( L"present.exe" ), true },
                   { fixed / L"absent.exe", false },
                   { removable.MakeFile( L"present.exe" ), true },
                   { removable / L"absent.exe", false },
                   { L"\\\\?\\" + ( fixed / L"present.exe" ), true },
                   // Names of an existing file that are not local drive paths.
                   { L"\\\\.\\" + ( fixed / L"present.exe" ), true },
                   { L"\\\\server\\share\\present.exe", false },
                   { L"present.exe", false } };
        Registry::DeleteTree( service );
    }
    ~LifeTimePropertyTest() override { Registry::DeleteTree( service ); }

    void Write( const std::wstring &path, const wchar_t *valueName, const Value &value )
    {
        if ( value.present )
            Registry::SetBytes( path, valueName, value.type, value.bytes );
    }

    void Write( const Tree &tree )
    {
        Registry::DeleteTree( service );
        if ( !tree.service )
            return;
        Registry::CreateKey( service );
        if ( !tree.lifeTime )
            return;
        Registry::CreateKey( lifeTime );
        Write( lifeTime, L"Auto", tree.automatic );
        for ( const Record &record : tree.records )
        {
            const std::wstring path = lifeTime + L"\\" + record.name;
            Registry::CreateKey( path );
            Write( path, L"Mode", record.mode );
            Write( path, L"File", record.file );
            Write( path, L"Time", record.time );
            if ( record.child )
                Registry::SetNumber( path + L"\\Inner", L"Mode", 1 );
        }
    }

    const std::wstring name;
    const std::wstring service;
    const std::wstring lifeTime;
    ScratchFolder fixed;
    ScratchFolder removable;
    std::vector< Place > places;
};

} // namespace

TEST_F( LifeTimePropertyTest, PurgeKeepsLiveRecordsAndDeletesExpiredOnes )
{
    const unsigned long long seed = Setting( "VX_LIFETIME_SEED", 20261218 );
    const unsigned long long trees = Setting( "VX_LIFETIME_TREES", 2000 );
    Generator generator( seed, places, Now() );
    const LPtrRef< GenericLifeTime > object( new GenericLifeTime( U( name ), L"", L"" ) );
    unsigned long long purgedTrees = 0, removableTrees = 0;
    for ( unsigned long long index = 0; index < trees && !HasFailure(); ++index )
    {
        const Tree tree = generator.MakeTree();
        Write( tree );
        SCOPED_TRACE( testing::Message() << "seed " << seed << ", tree " << index );

        // IsExpired judges no record: any record keeps the driver.
        const unsigned int expectedIsExpired =
            !tree.service ? 1 : tree.lifeTime && IsNonZero( tree.automatic ) && tree.records.empty() ? 1 : 0;
        EXPECT_EQ( expectedIsExpired, object->IsExpired() );

        if ( !tree.service )
        {
            EXPECT_TRUE( Raises< BaseLifeTime::ObjectNotFoundException >( [ & ] { object->Purge(); } ) );
            continue;
        }
        std::map< std::wstring, std::wstring > records;
        for ( const Record &record : tree.records )
            records[ record.name ] = Registry::Dump( lifeTime + L"\\" + record.name );
        if ( tree.refusing >= 0 && IsExpired( tree.records[ tree.refusing ], places, Now() ) )
        {
            // The purge walks the records in the registry's order and ends
            // at the one it cannot delete: those before it are judged,
            // those after it are not touched.
            const std::wstring refusing = tree.records[ tree.refusing ].name;
            std::vector< std::wstring > expected;
            bool reached = false;
            for ( const std::wstring &name : Registry::Childs( lifeTime ) )
            {
                reached = reached || name == refusing;
                const auto record = std::find_if( tree.records.begin(), tree.records.end(),
                                                  [ & ]( const Record &r ) { return r.name == name; } );
                if ( reached || !IsExpired( *record, places, Now() ) )
                    expected.push_back( name );
            }
            {
                WriteProtection protection( lifeTime + L"\\" + refusing );
                RestrictedCaller caller;
                EXPECT_TRUE( VxTest::RaisesWindowsError< LCommon::System::RegistryKey::AccessDeniedException >(
                    [ & ] { object->Purge(); }, 5 ) );
            }
            EXPECT_EQ( expected, Registry::Childs( lifeTime ) ) << "records left by the purge that ended";
            for ( const std::wstring &name : expected )
                EXPECT_EQ( records[ name ], Registry::Dump( lifeTime + L"\\" + name ) ) << "a record left changed";
        }
        std::vector< std::wstring > live;
        const unsigned long long before = Now();
        const unsigned int answer = object->Purge();
        const unsigned long long after = Now();
        for ( const Record &record : tree.records )
        {
            // The clock moved during the purge; no generated time lies so
            // close to the edge that it matters, which the two readings check.
            const bool expired = IsExpired( record, places, before );
            EXPECT_EQ( expired, IsExpired( record, places, after ) ) << Narrow( record.name ) << " is too close to the edge";
            if ( expired )
                continue;
            live.push_back( record.name );
            EXPECT_EQ( records[ record.name ], Registry::Dump( lifeTime + L"\\" + record.name ) )
                << "a live record changed";
        }
        std::vector< std::wstring > left = Registry::Childs( lifeTime );
        std::sort( left.begin(), left.end() );
        std::sort( live.begin(), live.end() );
        EXPECT_EQ( live, left ) << "records left";
        const unsigned int expectedPurge = tree.lifeTime && live.empty() && IsNonZero( tree.automatic ) ? 1 : 0;
        EXPECT_EQ( expectedPurge, answer );
        // What is left is judged alike by both.
        EXPECT_EQ( expectedPurge, object->IsExpired() );
        EXPECT_EQ( answer, object->Purge() );
        if ( HasFailure() )
            ADD_FAILURE() << "the tree:\n" << Describe( tree );
        ++purgedTrees;
        removableTrees += answer;
    }
    // The trees cover both answers.
    if ( trees >= 100 )
    {
        EXPECT_LT( 0u, removableTrees );
        EXPECT_LT( removableTrees, purgedTrees );
    }
}
