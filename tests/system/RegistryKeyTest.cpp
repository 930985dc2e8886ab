// RegistryKey against the registry of the test prefix. Each test owns the
// key HKLM\Software\VxTests\RegistryKeyTest\<test>.
#include "system/RegistryKey.h"
#include "system/RegistryKeyErrors.h"

#include "RegistryTestSupport.h"
#include "support/FileTestSupport.h"
#include "support/RegistryLink.h"

#include "foundation/UApi.h"

#include <algorithm>
#include <functional>

using LCommon::System::RegistryKey;
namespace RegistryKeyErrors = LCommon::System::RegistryKeyErrors;
using namespace RegistryTest;

namespace {

typedef std::vector< unsigned char > Bytes;

Bytes ToBytes( const LBuffer &buffer )
{
    return Bytes( buffer.Data(), buffer.Data() + buffer.Size() );
}

LBuffer ToBuffer( const Bytes &bytes )
{
    return LBuffer( bytes.data(), static_cast< unsigned int >( bytes.size() ) );
}

Bytes TextBytes( const std::wstring &text, bool terminated = true )
{
    const unsigned char *begin = reinterpret_cast< const unsigned char * >( text.c_str() );
    // c_str() always ends in a terminator, so one character past size() may be read. "AB" gives 6
    // bytes, or 4 without its terminator; size() counts zeros inside the text, so they are kept.
    return Bytes( begin, begin + ( text.size() + ( terminated ? 1 : 0 ) ) * sizeof( wchar_t ) );
}

// Gives each test a key of its own and two ways to it: the support class behind m_tree, and Key(),
// which goes through RegistryKey. Using one to set up and the other to check keeps a mistake from
// hiding itself.
class RegistryKeyTest : public ::testing::Test
{
protected:
    RegistryKeyTest() : m_tree( L"Software\\VxTests\\RegistryKeyTest\\" + TestName() ) {}

    // RegDeleteKeyW refuses a key that still has sub-keys, so the shared parent goes only once the
    // tests' own keys are gone. The result is ignored.
    static void TearDownTestSuite() { ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, L"Software\\VxTests\\RegistryKeyTest" ); }

    // The test's own key, opened through the class under test.
    LPtrRef< RegistryKey > Key( RegistryKey::AccessType access = RegistryKey::accessAll )
    {
        return RegistryKey::LocalMachine()->Open( m_tree.Path().c_str(), access );
    }

    void SetBytes( const wchar_t *name, DWORD type, const Bytes &bytes )
    {
        // The type and the bytes are passed on as given, which lets tests store data that does not
        // fit its type, such as a REG_DWORD of 2 bytes.
        m_tree.SetValue( L"", name, type, bytes.data(), static_cast< DWORD >( bytes.size() ) );
    }

    OwnedTree m_tree;
};

// One failing call with the class of exception and the Windows error code it has to end in. The
// calls are stored first and run one by one later, so all the cases share one set of keys.
struct ErrorCase
{
    const char *what;
    std::function< void() > call;
    const std::type_info *type;
    unsigned int code;
};

TEST_F( RegistryKeyTest, EachOperationMapsTheRegistryErrorItMeets )
{
    m_tree.SetNumber( L"", L"Number", 1 );
    m_tree.CreateKey( L"Parent\\Child" );
    m_tree.CreateKey( L"Denied" );
    // accessRead and accessAll both include this right, so refusing it alone is enough for each of
    // them to fail with error 5. The key itself exists, which sets these cases apart from a
    // missing one.
    m_tree.Deny( L"Denied", KEY_QUERY_VALUE );
    m_tree.CreateKey( L"Gone" );
    LPtrRef< RegistryKey > all = Key();
    LPtrRef< RegistryKey > read = Key( RegistryKey::accessRead );
    LPtrRef< RegistryKey > write = Key( RegistryKey::accessWrite );
    // Opened before the key is deleted: the object then holds a handle to a key that no longer
    // exists, which the registry answers with 1018, ERROR_KEY_DELETED.
    LPtrRef< RegistryKey > gone = all->Open( L"Gone", RegistryKey::accessAll );
    ASSERT_EQ( ERROR_SUCCESS, ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, m_tree.Path( L"Gone" ).c_str() ) );
    // Beyond the registry's limits: 255 characters for a key name (Wine
    // takes 256), 16383 for a value name. The codes below are those Wine 8
    // answers; 87 for an overlong or empty name is Wine's choice of error.
    const LUnicodeString longKey( std::wstring( 257, L'k' ).c_str() );
    const LUnicodeString longValue( std::wstring( 16384, L'v' ).c_str() );
    // The default stands in for a missing value alone. A read refused with error 5 must still
    // throw, or missing rights would look like a missing value.
    const LPtrRef< RegistryKey::Value > fallback = RegistryKey::Value::CreateInt32( 9 );

    // Error 2 becomes one of two classes by operation: key not found for Open, Delete and
    // DeleteTree, value not found for GetValue and DeleteValue. In the cases below, error 5
    // becomes access denied, and 87 and 1018 stay with the general class.
    const std::type_info &keyNotFound = typeid( RegistryKey::KeyNotFoundException );
    const std::type_info &valueNotFound = typeid( RegistryKey::ValueNotFoundException );
    const std::type_info &denied = typeid( RegistryKey::AccessDeniedException );
    const std::type_info &other = typeid( RegistryKey::Exception );
    const ErrorCase cases[] = {
        { "Open of a missing key", [&] { all->Open( L"Missing", RegistryKey::accessRead ); }, &keyNotFound, 2 },
        { "Open of a missing path", [&] { all->Open( L"Missing\\Deeper", RegistryKey::accessRead ); }, &keyNotFound, 2 },
        { "Open refused by the key's DACL", [&] { all->Open( L"Denied", RegistryKey::accessRead ); }, &denied, 5 },
        { "Open of an overlong name", [&] { all->Open( longKey, RegistryKey::accessRead ); }, &other, 87 },
        { "Create of an existing key whose DACL refuses the access",
          [&] { all->Create( L"Denied", RegistryKey::accessAll ); }, &denied, 5 },
        { "Create of an overlong name", [&] { all->Create( longKey, RegistryKey::accessAll ); }, &other, 87 },
        { "Create below a deleted key", [&] { gone->Create( L"Child", RegistryKey::accessAll ); }, &other, 1018 },
        { "Delete of a missing key", [&] { all->Delete( L"Missing" ); }, &keyNotFound, 2 },
        { "Delete of a key that has sub-keys", [&] { all->Delete( L"Parent" ); }, &denied, 5 },
        { "Delete of an overlong name", [&] { all->Delete( longKey ); }, &other, 87 },
        // Refused before the registry is asked (which answers 87 on Wine, 87
        // or 5 on Windows): an empty name would name the key itself.
        { "Delete of an empty name", [&] { all->Delete( LUnicodeString() ); }, &other, 87 },
        { "DeleteTree of a missing key", [&] { all->DeleteTree( L"Missing" ); }, &keyNotFound, 2 },
        { "IsChildExist refused by the key's DACL", [&] { all->IsChildExist( L"Denied" ); }, &denied, 5 },
        { "DeleteValue of a missing value", [&] { all->DeleteValue( L"Missing" ); }, &valueNotFound, 2 },
        { "DeleteValue through a key opened for reading", [&] { read->DeleteValue( L"Number" ); }, &denied, 5 },
        { "GetValue of a missing value", [&] { all->GetValue( L"Missing" ); }, &valueNotFound, 2 },
        { "GetValue through a key opened for writing", [&] { write->GetValue( L"Number" ); }, &denied, 5 },
        { "GetValue with a default through a key opened for writing",
          [&] { write->GetValue( L"Number", fallback ); }, &denied, 5 },
        { "SetValue through a key opened for reading", [&] { read->SetInt32Value( L"Number", 2 ); }, &denied, 5 },
        { "SetValue of an overlong name", [&] { all->SetInt32Value( longValue, 2 ); }, &other, 87 },
        { "SetValue on a deleted key", [&] { gone->SetInt32Value( L"Number", 2 ); }, &other, 1018 },
        { "GetChilds through a key opened for writing", [&] { write->GetChilds(); }, &denied, 5 },
        { "GetChilds of a deleted key", [&] { gone->GetChilds(); }, &other, 1018 },
        { "GetChild through a key opened for writing", [&] { write->GetChild( 0 ); }, &denied, 5 },
        { "GetChild of a deleted key", [&] { gone->GetChild( 0 ); }, &other, 1018 },
    };
    for ( const ErrorCase &c : cases )
    {
        SCOPED_TRACE( c.what );
        ExpectThrown( c.call, *c.type, c.code );
    }

    // Nothing changed, and the keys that failed still work.
    EXPECT_EQ( Bytes( { 1, 0, 0, 0 } ), m_tree.Value( L"", L"Number" ) );
    EXPECT_TRUE( m_tree.HasKey( L"Parent\\Child" ) );
    EXPECT_FALSE( m_tree.HasKey( L"Missing" ) );
    EXPECT_EQ( 1u, read->GetValue( L"Number" )->GetInt32Data() );
    write->SetInt32Value( L"Number", 3 );
    EXPECT_EQ( 3u, all->GetValue( L"Number" )->GetInt32Data() );
}

// Error 2 does not reach Create, SetValue or GetChilds here: the registry
// creates missing keys on a path and answers 1018 for a deleted key. Their
// throwers are driven with it instead.
TEST_F( RegistryKeyTest, ThrowersOfCreateSetValueAndGetChildsKeepError2Plain )
{
    typedef std::function< void( unsigned long, const char *, unsigned int, const char * ) > Thrower;
    const struct
    {
        const char *what;
        Thrower thrower;
    } cases[] = {
        { "Create", RegistryKeyErrors::RaiseCreate },
        { "SetValue", RegistryKeyErrors::RaiseSetValue },
        { "GetChilds", RegistryKeyErrors::RaiseGetChilds },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        try
        {
            c.thrower( ERROR_FILE_NOT_FOUND, "site", 17, "call" );
        }
        catch ( const RegistryKey::Exception &e )
        {
            // Catching by reference keeps the exception's real type, so a class derived from
            // Exception would be caught here too and then fail this comparison.
            EXPECT_EQ( std::string( typeid( RegistryKey::Exception ).name() ), typeid( e ).name() );
            EXPECT_EQ( 2u, e.GetWindowsError() );
            EXPECT_STREQ( "site", e.GetFunction() );
            EXPECT_EQ( 17u, e.GetLine() );
            EXPECT_STREQ( "call", e.GetCall() );
        }
    }
}

TEST_F( RegistryKeyTest, ValuesAreWrittenWithTheirTypeAndBytesAndReadBack )
{
    // Each case writes through RegistryKey, and the result is read twice: through m_tree and again
    // through GetValue. Strings are stored with their terminator, so "AB" takes 6 bytes and an
    // empty string 2, while a binary value may have none. The empty name stands for the key's
    // default value.
    const struct
    {
        const wchar_t *name;
        std::function< void( RegistryKey & ) > write;
        DWORD type;
        Bytes bytes;
    } cases[] = {
        { L"Int32", [] ( RegistryKey &k ) { k.SetInt32Value( L"Int32", 0x12345678 ); }, REG_DWORD,
          { 0x78, 0x56, 0x34, 0x12 } },
        { L"Zero", [] ( RegistryKey &k ) { k.SetInt32Value( L"Zero", 0 ); }, REG_DWORD, { 0, 0, 0, 0 } },
        { L"String", [] ( RegistryKey &k ) { k.SetStringValue( L"String", L"AB" ); }, REG_SZ, TextBytes( L"AB" ) },
        { L"Empty", [] ( RegistryKey &k ) { k.SetStringValue( L"Empty", LUnicodeString() ); }, REG_SZ, { 0, 0 } },
        { L"Expand", [] ( RegistryKey &k ) { k.SetExpandStringValue( L"Expand", L"%SystemRoot%\\a.dll" ); },
          REG_EXPAND_SZ, TextBytes( L"%SystemRoot%\\a.dll" ) },
        { L"Binary", [] ( RegistryKey &k ) { k.SetBinaryValue( L"Binary", ToBuffer( { 1, 0, 255 } ) ); }, REG_BINARY,
          { 1, 0, 255 } },
        { L"NoBytes", [] ( RegistryKey &k ) { k.SetBinaryValue( L"NoBytes", LBuffer() ); }, REG_BINARY, {} },
        { L"Multi",
          [] ( RegistryKey &k ) {
              // The length 4 is needed because a std::wstring built from the pointer alone would
              // stop at the first zero. TextBytes adds one more zero, making 5 characters or 10
              // bytes, so that the list ends with the two zeros REG_MULTI_SZ calls for.
              k.SetValue( L"Multi", RegistryKey::Value::Create( REG_MULTI_SZ, ToBuffer( TextBytes( std::wstring( L"A\0B\0", 4 ) ) ) ) );
          },
          REG_MULTI_SZ, TextBytes( std::wstring( L"A\0B\0", 4 ) ) },
        { L"", [] ( RegistryKey &k ) { k.SetStringValue( LUnicodeString(), L"default" ); }, REG_SZ,
          TextBytes( L"default" ) },
    };
    LPtrRef< RegistryKey > key = Key();
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( ::testing::Message() << "value \"" << c.name << "\"" );
        c.write( *key );
        DWORD type = REG_NONE;
        EXPECT_EQ( c.bytes, m_tree.Value( L"", c.name, &type ) );
        EXPECT_EQ( c.type, type );
        LPtrRef< RegistryKey::Value > value = key->GetValue( c.name );
        EXPECT_EQ( c.type, value->GetType() );
        EXPECT_EQ( c.bytes, ToBytes( value->GetData() ) );
    }
}

TEST_F( RegistryKeyTest, GetValueAnswersEveryLengthWhole )
{
    // 32 bytes are read at the first call; longer values need the buffer
    // enlarged to the size the registry reports (100 bytes: once).
    const unsigned int sizes[] = { 0, 1, 4, 31, 32, 33, 100, 521, 522, 523, 4096, 100000 };
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    for ( unsigned int size : sizes )
    {
        SCOPED_TRACE( ::testing::Message() << size << " bytes" );
        Bytes bytes( size );
        // The pattern runs 1, 8, 15 and wraps past 255: index 37 gives 260, stored as 4. It
        // repeats only after 256 bytes, so bytes lost or moved where a buffer ended show up in the
        // comparison.
        for ( unsigned int i = 0; i < size; ++i )
            bytes[ i ] = static_cast< unsigned char >( i * 7 + 1 );
        SetBytes( L"Binary", REG_BINARY, bytes );
        LPtrRef< RegistryKey::Value > value = key->GetValue( L"Binary" );
        EXPECT_EQ( static_cast< unsigned int >( REG_BINARY ), value->GetType() );
        EXPECT_EQ( bytes, ToBytes( value->GetBinaryData() ) );
    }
}

TEST_F( RegistryKeyTest, StringDataEndsAtItsFirstZeroOrItsLastWholeCharacter )
{
    // The registry does not make sure that strings are well formed. The text ends at the first
    // zero character, or else at the last complete 2-byte character: 5 bytes hold two characters
    // and half of a third, giving "AB", and a single byte gives an empty text.
    const struct
    {
        const char *what;
        DWORD type;
        Bytes stored;
        std::wstring text;
    } cases[] = {
        { "a zero inside", REG_SZ, TextBytes( std::wstring( L"AB\0C", 4 ) ), L"AB" },
        // Wine answers 8 bytes here, adding the terminator itself; Windows
        // answers the 6 stored.
        { "no terminator", REG_SZ, TextBytes( L"ABC", false ), L"ABC" },
        { "half a character at the end", REG_SZ, { 'A', 0, 'B', 0, 'C' }, L"AB" },
        { "one byte", REG_SZ, { 'A' }, L"" },
        { "no bytes", REG_SZ, {}, L"" },
        { "a lone terminator", REG_SZ, { 0, 0 }, L"" },
        { "an unexpanded reference", REG_EXPAND_SZ, TextBytes( L"%SystemRoot%\\x" ), L"%SystemRoot%\\x" },
    };
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        SetBytes( L"Text", c.type, c.stored );
        LPtrRef< RegistryKey::Value > value = key->GetValue( L"Text" );
        ASSERT_EQ( c.type, value->GetType() );
        EXPECT_EQ( c.text, Text( c.type == REG_SZ ? value->GetStringData() : value->GetExpandStringData() ) );
    }

    // Data exactly as Windows answers it for a string stored without its
    // terminator, which Wine does not show.
    EXPECT_EQ( L"ABC", Text( RegistryKey::Value::Create( RegistryKey::Value::typeString,
                                                         ToBuffer( TextBytes( L"ABC", false ) ) )->GetStringData() ) );
}

TEST_F( RegistryKeyTest, TypedGettersAssertTheTypeAndSizeOfTheData )
{
    // A REG_DWORD of 2 bytes, as a careless writer may leave it, and one of
    // 8 bytes, of which only the first 4 count.
    SetBytes( L"Short", REG_DWORD, { 1, 2 } );
    SetBytes( L"Long", REG_DWORD, { 1, 2, 3, 4, 5, 6, 7, 8 } );
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    LPtrRef< RegistryKey::Value > shortValue = key->GetValue( L"Short" );
    // GetValue does not judge the data: the short value is fetched and GetData answers its 2
    // bytes. The size is checked only when the number is asked for.
    EXPECT_EQ( Bytes( { 1, 2 } ), ToBytes( shortValue->GetData() ) );
    // The first four bytes are read low byte first: 1, 2, 3, 4 make 0x04030201, and the other four
    // are ignored.
    EXPECT_EQ( 0x04030201u, key->GetValue( L"Long" )->GetInt32Data() );

    typedef RegistryKey::Value V;
    const LPtrRef< V > number = V::CreateInt32( 1 );
    const LPtrRef< V > string = V::CreateString( L"a" );
    const LPtrRef< V > expand = V::CreateExpandString( L"a" );
    // Four bytes would be enough for a number, so only the type check can refuse this value as
    // one.
    const LPtrRef< V > binary = V::CreateBinary( ToBuffer( { 1, 2, 3, 4 } ) );
    const LPtrRef< V > multi = V::Create( REG_MULTI_SZ, ToBuffer( { 0, 0 } ) );
    const struct
    {
        const char *what;
        std::function< void() > call;
        // The whole text is compared, so rewording an assertion or renaming one of its members in
        // RegistryKey::Value changes what has to stand here.
        const char *text;
    } cases[] = {
        { "a number of 2 bytes", [&] { shortValue->GetInt32Data(); }, "Assertion failed, m_data.Size() >= sizeof( uint32 )" },
        { "a number of no bytes", [&] { V::Create( V::typeInt32, LBuffer() )->GetInt32Data(); },
          "Assertion failed, m_data.Size() >= sizeof( uint32 )" },
        { "a string as a number", [&] { string->GetInt32Data(); }, "Assertion failed, m_type == typeInt32" },
        { "binary data as a number", [&] { binary->GetInt32Data(); }, "Assertion failed, m_type == typeInt32" },
        { "a number as binary data", [&] { number->GetBinaryData(); }, "Assertion failed, m_type == typeBinary" },
        { "an expandable string as a string", [&] { expand->GetStringData(); }, "Assertion failed, m_type == typeString" },
        { "a string as an expandable string", [&] { string->GetExpandStringData(); },
          "Assertion failed, m_type == typeExpandString" },
        { "a multi-string as a string", [&] { multi->GetStringData(); }, "Assertion failed, m_type == typeString" },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        EXPECT_EQ( c.text, AssertionText( c.call ) );
    }
}

TEST_F( RegistryKeyTest, GetChildsAnswersEveryNameWhole )
{
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    EXPECT_EQ( 0u, key->GetChilds().Length() );

    // The room for a name starts at 32 characters and doubles: 255 is the
    // longest name Windows takes, 256 the longest Wine takes.
    std::vector< std::wstring > names;
    // The lengths lie on both sides of the steps 32, 64 and 128, where the need for a terminator
    // can make a name just miss the room.
    const unsigned int lengths[] = { 1, 31, 32, 33, 64, 65, 100, 128, 129, 255, 256 };
    for ( unsigned int length : lengths )
    {
        // Each name repeats a letter of its own, from a for the first to k for the eleventh. The
        // names are thus made in sorted order, and only the found ones need sorting below.
        std::wstring name( length, static_cast< wchar_t >( L'a' + names.size() ) );
        m_tree.CreateKey( name );
        names.push_back( name );
    }
    const LUnicodeStringArray childs = key->GetChilds();
    std::vector< std::wstring > found;
    for ( unsigned int i = 0; i < childs.Length(); ++i )
        found.push_back( Text( childs[ i ] ) );
    std::sort( found.begin(), found.end() );
    EXPECT_EQ( names, found );
}

TEST_F( RegistryKeyTest, GetChildAnswersTheNamesOfGetChildsOneIndexAtATime )
{
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    // An index past the end is answered with an empty text, not with an exception, so a walk over
    // the sub-keys can tell where to stop.
    EXPECT_EQ( L"", Text( key->GetChild( 0 ) ) );
    // Made out of order and in both cases: the registry lists them by name.
    for ( const wchar_t *name : { L"delta", L"Bravo", L"alpha", L"Echo", L"charlie" } )
        m_tree.CreateKey( name );
    const LUnicodeStringArray childs = key->GetChilds();
    std::vector< std::wstring > listed;
    for ( unsigned int i = 0; i < childs.Length(); ++i )
    {
        listed.push_back( Text( childs[ i ] ) );
        EXPECT_EQ( listed.back(), Text( key->GetChild( i ) ) );
    }
    // Upper and lower case count the same in this order. Comparing character codes would put Bravo
    // and Echo before alpha.
    EXPECT_EQ( ( std::vector< std::wstring >{ L"alpha", L"Bravo", L"charlie", L"delta", L"Echo" } ), listed );
    EXPECT_EQ( L"", Text( key->GetChild( 5 ) ) );
    EXPECT_EQ( L"", Text( key->GetChild( 0xFFFFFFFFu ) ) );

    // What a walk that deletes as it goes relies on: the sub-key at an index
    // deleted (here through another handle), the next one takes its place.
    Key()->DeleteTree( L"Bravo" );
    // Without Bravo the list is alpha, charlie, delta, Echo, so index 1 is now charlie. The
    // deletion went through another object, so GetChild cannot be answering from a list that key
    // kept.
    EXPECT_EQ( L"charlie", Text( key->GetChild( 1 ) ) );
    Key()->Delete( L"alpha" );
    EXPECT_EQ( L"charlie", Text( key->GetChild( 0 ) ) );
    EXPECT_EQ( L"Echo", Text( key->GetChild( 2 ) ) );
    EXPECT_EQ( L"", Text( key->GetChild( 3 ) ) );
}

TEST_F( RegistryKeyTest, DeleteTreeDeletesEveryLevelAndOnlyTheTree )
{
    m_tree.CreateKey( L"Tree\\A\\A1" );
    // The registry will not delete a key that still has sub-keys, so Deep has to go before A2, A2
    // before A and A before Tree. The value set on A2 must not get in the way.
    m_tree.CreateKey( L"Tree\\A\\A2\\Deep" );
    m_tree.CreateKey( L"Tree\\B" );
    m_tree.SetNumber( L"Tree\\A\\A2", L"Number", 1 );
    // Begins with the same letters as Tree, so a deletion that matched names by their beginning
    // would take it too.
    m_tree.CreateKey( L"TreeSibling\\Child" );
    Key()->DeleteTree( L"Tree" );
    EXPECT_FALSE( m_tree.HasKey( L"Tree" ) );
    EXPECT_TRUE( m_tree.HasKey( L"TreeSibling\\Child" ) );
    EXPECT_TRUE( m_tree.HasKey( L"" ) );
}

// A sub-key that is a registry link is opened and deleted as the link, never
// followed, by every operation that names it; a link on the way to a key
// leads to its target. A link to the key itself ends DeleteTree as well.
TEST_F( RegistryKeyTest, ALinkIsOpenedAndDeletedAsTheLink )
{
    m_tree.CreateKey( L"Target\\Inner" );
    m_tree.SetNumber( L"Target", L"Kept", 1 );
    const std::wstring target = m_tree.Path( L"Target" );
    {
        const VxTest::RegistryLink link( m_tree.Path( L"Link" ), target );
        const LPtrRef< RegistryKey > opened = Key()->Open( L"Link", RegistryKey::accessRead );
        // Target has the sub-key Inner, so a count of 0 shows that Link itself was opened and not
        // what it points to. The count of 1 for Target below is the counterpart.
        EXPECT_EQ( 0u, opened->GetChildCount() );
        // A registry link keeps the path of its target in a value of this name and type; finding
        // it here proves that the link was not followed.
        EXPECT_EQ( unsigned( REG_LINK ), opened->GetValue( L"SymbolicLinkValue" )->GetType() );
        ExpectThrown( [&] { opened->GetValue( L"Kept" ); }, typeid( RegistryKey::ValueNotFoundException ), 2 );
        EXPECT_EQ( 1u, Key()->IsChildExist( L"Link" ) );
        // Here Link is on the way rather than last, so it is followed and Inner is found in
        // Target.
        EXPECT_EQ( 0u, Key()->Open( L"Link\\Inner", RegistryKey::accessRead )->GetChildCount() );
        EXPECT_EQ( 1u, Key()->Open( L"Target", RegistryKey::accessRead )->GetChildCount() );
    }

    // Each case removes a fresh link and checks that Target kept its sub-key and its value. If a
    // link to the key itself were followed, DeleteTree would come upon the same link again below
    // it and could delete everything the test owns.
    const struct
    {
        const char *what;
        std::wstring to;
        std::function< void( RegistryKey & ) > remove;
    } removals[] = {
        { "Delete", target, []( RegistryKey &key ) { key.Delete( L"Link" ); } },
        { "DeleteTree", target, []( RegistryKey &key ) { key.DeleteTree( L"Link" ); } },
        { "Delete of a link to the key itself", m_tree.Path(), []( RegistryKey &key ) { key.Delete( L"Link" ); } },
        { "DeleteTree of a link to the key itself", m_tree.Path(),
          []( RegistryKey &key ) { key.DeleteTree( L"Link" ); } },
    };
    for ( const auto &c : removals )
    {
        SCOPED_TRACE( c.what );
        const VxTest::RegistryLink link( m_tree.Path( L"Link" ), c.to );
        c.remove( *Key() );
        EXPECT_FALSE( link.Exists() );
        EXPECT_TRUE( m_tree.HasKey( L"Target\\Inner" ) );
        EXPECT_EQ( Bytes( { 1, 0, 0, 0 } ), m_tree.Value( L"Target", L"Kept" ) );
    }

    // A system whose ntdll lacks the deletion by handle: error 120, and
    // nothing is deleted.
    FileTests::LateBoundGap< decltype( LLateBound().NtDeleteKey ) > gap( LLateBound().NtDeleteKey );
    // 120 is ERROR_CALL_NOT_IMPLEMENTED. Inner has no sub-keys, so a deletion by name could have
    // succeeded; that it is still there shows Delete does not fall back on one.
    ExpectThrown( [&] { Key()->Delete( L"Target\\Inner" ); }, typeid( RegistryKey::Exception ), 120 );
    EXPECT_TRUE( m_tree.HasKey( L"Target\\Inner" ) );
}

// An empty name would reopen the key itself: its sub-keys would go before
// the registry refused to delete a key without a name.
TEST_F( RegistryKeyTest, DeleteTreeOfAnEmptyNameDeletesNothing )
{
    m_tree.CreateKey( L"A\\A1" );
    m_tree.CreateKey( L"B" );
    // 87 is ERROR_INVALID_PARAMETER, the same answer Delete gives for an empty name. A has a
    // sub-key and B has none, so a deletion that began with either would be seen.
    ExpectThrown( [&] { Key()->DeleteTree( LUnicodeString() ); }, typeid( RegistryKey::Exception ), 87 );
    EXPECT_TRUE( m_tree.HasKey( L"A\\A1" ) );
    EXPECT_TRUE( m_tree.HasKey( L"B" ) );
}

TEST_F( RegistryKeyTest, IsChildExistTellsWhetherTheKeyOpens )
{
    m_tree.CreateKey( L"A\\B" );
    // A missing last key and a missing key on the way both answer 0 without an exception. This
    // differs from a key that exists but refuses access, where IsChildExist throws, as the error
    // cases above show.
    const struct
    {
        const wchar_t *name;
        unsigned int exists;
    } cases[] = {
        { L"A", 1 }, { L"A\\B", 1 }, { L"B", 0 }, { L"A\\C", 0 }, { L"C\\B", 0 },
    };
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    for ( const auto &c : cases )
        EXPECT_EQ( c.exists, key->IsChildExist( c.name ) ) << c.name;
}

TEST_F( RegistryKeyTest, OpenOfAnEmptyNameReopensTheKeyWithOtherRights )
{
    LPtrRef< RegistryKey > read = Key( RegistryKey::accessRead );
    // The new object gets the rights asked for here, not those of the object it is opened through,
    // so a key opened for reading can lead to one that writes.
    LPtrRef< RegistryKey > all = read->Open( LUnicodeString(), RegistryKey::accessAll );
    all->SetInt32Value( L"Number", 5 );
    EXPECT_EQ( 5u, read->GetValue( L"Number" )->GetInt32Data() );
    ExpectThrown( [&] { read->SetInt32Value( L"Number", 6 ); }, typeid( RegistryKey::AccessDeniedException ), 5 );

    // Each closes its own handle.
    read = LPtrRef< RegistryKey >();
    // The read-only object has just lost its reference. This write would fail if the two objects
    // shared a handle.
    all->SetInt32Value( L"Number", 7 );
    EXPECT_EQ( Bytes( { 7, 0, 0, 0 } ), m_tree.Value( L"", L"Number" ) );
}

TEST_F( RegistryKeyTest, CreateMakesTheWholePathAndOpensAnExistingKey )
{
    LPtrRef< RegistryKey > created = Key()->Create( L"A\\B\\C", RegistryKey::accessAll );
    created->SetInt32Value( L"Number", 1 );
    EXPECT_EQ( Bytes( { 1, 0, 0, 0 } ), m_tree.Value( L"A\\B\\C", L"Number" ) );

    // Create on an existing key keeps what is in it, so the 1 written above is read back. The
    // access asked for still counts: opened for reading, the object cannot write.
    LPtrRef< RegistryKey > again = Key()->Create( L"A\\B\\C", RegistryKey::accessRead );
    EXPECT_EQ( 1u, again->GetValue( L"Number" )->GetInt32Data() );
    ExpectThrown( [&] { again->SetInt32Value( L"Number", 2 ); }, typeid( RegistryKey::AccessDeniedException ), 5 );
}

TEST_F( RegistryKeyTest, GetValueWithADefaultAnswersItOnlyForAMissingValue )
{
    m_tree.SetNumber( L"", L"Number", 4 );
    LPtrRef< RegistryKey > key = Key( RegistryKey::accessRead );
    const LPtrRef< RegistryKey::Value > fallback = RegistryKey::Value::CreateInt32( 9 );
    // Compares the pointers: the very object passed in comes back, not a copy.
    EXPECT_EQ( fallback.Get(), key->GetValue( L"Missing", fallback ).Get() );
    LPtrRef< RegistryKey::Value > present = key->GetValue( L"Number", fallback );
    EXPECT_NE( fallback.Get(), present.Get() );
    EXPECT_EQ( 4u, present->GetInt32Data() );
}

TEST_F( RegistryKeyTest, DeletedValueIsGone )
{
    m_tree.SetNumber( L"", L"Number", 4 );
    m_tree.SetNumber( L"", L"Other", 5 );
    Key()->DeleteValue( L"Number" );
    EXPECT_FALSE( m_tree.HasValue( L"", L"Number" ) );
    EXPECT_TRUE( m_tree.HasValue( L"", L"Other" ) );
}

} // namespace
