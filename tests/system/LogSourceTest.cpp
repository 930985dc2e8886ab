// Log::Source against the event-log configuration of the test prefix. Each
// test owns the log "VxLogSourceTest_<test>" below
// HKLM\System\CurrentControlSet\Services\Eventlog.
#include "system/LogSource.h"

#include "RegistryTestSupport.h"

#include <memory>

using LCommon::System::RegistryKey;
using LCommon::System::Log::Source;
using namespace RegistryTest;

namespace {

const std::wstring LoggerPath = L"System\\CurrentControlSet\\Services\\Eventlog";

typedef std::vector< unsigned char > Bytes;

// Gives the DWORD as it lies in memory, the form in which a REG_DWORD is stored: 7 becomes 07 00
// 00 00 on a little-endian machine. Comparing whole vectors also catches a value of the wrong
// length.
Bytes NumberBytes( DWORD number )
{
    const unsigned char *begin = reinterpret_cast< const unsigned char * >( &number );
    return Bytes( begin, begin + sizeof( number ) );
}

// Counts the terminating null, since a registry string is stored with it: "c.dll" gives ( 5 + 1 )
// * 2 = 12 bytes where wchar_t has two. A value written without its terminator therefore fails the
// comparison.
Bytes PathBytes( const std::wstring &path )
{
    const unsigned char *begin = reinterpret_cast< const unsigned char * >( path.c_str() );
    return Bytes( begin, begin + ( path.size() + 1 ) * sizeof( wchar_t ) );
}

const wchar_t *const ValueNames[] = { L"CategoryCount", L"TypesSupported", L"CategoryMessageFile",
                                      L"EventMessageFile", L"ParameterMessageFile" };

// Tests prepare and inspect the registry through m_log, while the calls under test reach the same
// keys through Source with the name from Log(). Neither side sees the other's objects, so what a
// test compares is what really lies in the registry.
class LogSourceTest : public ::testing::Test
{
protected:
    LogSourceTest() : m_name( L"VxLogSourceTest_" + TestName() ), m_log( LoggerPath + L"\\" + m_name ) {}

    // Catches a test that ends between HideLogger and ShowLogger, for instance by an exception.
    // The body runs before the members are destroyed, so m_stand and m_log are torn down with the
    // real HKEY_LOCAL_MACHINE back in place.
    ~LogSourceTest() override
    {
        if ( m_hidden )
            ShowLogger();
    }

    LUnicodeString Log() const { return m_name.c_str(); }

    // The source key Src with all five values set.
    void MakeFullSource( const std::wstring &source = L"Src" )
    {
        // RefusedAccessIsAccessDeniedAndChangesNothing compares against the 3, the 7 and the e.dll
        // path written here, so a change to them has to be made there too.
        m_log.SetNumber( source, L"CategoryCount", 3 );
        m_log.SetNumber( source, L"TypesSupported", 7 );
        m_log.SetText( source, L"CategoryMessageFile", REG_EXPAND_SZ, L"%SystemRoot%\\c.dll" );
        m_log.SetText( source, L"EventMessageFile", REG_EXPAND_SZ, L"%SystemRoot%\\e.dll" );
        m_log.SetText( source, L"ParameterMessageFile", REG_EXPAND_SZ, L"%SystemRoot%\\p.dll" );
    }

    // Stand-in for a machine without an event-log configuration: the
    // process's HKEY_LOCAL_MACHINE is mapped onto an empty key of the test,
    // through the documented RegOverridePredefKey, for this process only.
    void HideLogger()
    {
        // Held in a member because the mapping has to outlast this method and the test looks into
        // the tree afterwards.
        m_stand.reset( new OwnedTree( L"Software\\VxTests\\LogSourceTest\\" + TestName() ) );
        HKEY key = 0;
        // Opened before the override, while the path still resolves against the real
        // HKEY_LOCAL_MACHINE.
        ASSERT_EQ( ERROR_SUCCESS, ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, m_stand->Path().c_str(), 0, KEY_ALL_ACCESS, &key ) );
        // The result is kept instead of asserted at once: a failing ASSERT returns from the method
        // and would skip the RegCloseKey.
        const LONG status = ::RegOverridePredefKey( HKEY_LOCAL_MACHINE, key );
        ::RegCloseKey( key );
        ASSERT_EQ( ERROR_SUCCESS, status );
        // Reached only when the mapping took effect, so the destructor never undoes one that was
        // not made.
        m_hidden = true;
    }

    void ShowLogger()
    {
        // A null key gives the predefined handle its default meaning again. EXPECT does not return
        // on failure, so the flag is cleared either way and the destructor does not try a second
        // time.
        EXPECT_EQ( ERROR_SUCCESS, ::RegOverridePredefKey( HKEY_LOCAL_MACHINE, 0 ) );
        m_hidden = false;
    }

    static void TearDownTestSuite() { ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, L"Software\\VxTests\\LogSourceTest" ); }

    // Has to stay declared before m_log: members are initialised in the order of declaration, and
    // the path of m_log is built from this name.
    std::wstring m_name;
    OwnedTree m_log;
    std::unique_ptr< OwnedTree > m_stand;
    bool m_hidden = false;
};

TEST_F( LogSourceTest, CreateWritesNonZeroSettingsAndDeletesTheOthers )
{
    MakeFullSource();
    // The first run finds all five values and has to delete three of them. The second finds those
    // three already gone, so deleting an absent value must not make Create fail.
    for ( int run = 0; run < 2; ++run )
    {
        SCOPED_TRACE( run ? "second run" : "first run" );
        // The zero category count and the two empty paths are the settings to be deleted; the 7
        // and the event message path are the ones to be written.
        LPtrRef< Source > source =
            Source::Create( Log(), L"Src", 0, 7, LUnicodeString(), L"%SystemRoot%\\System32\\e.dll", LUnicodeString() );
        DWORD type = REG_NONE;
        EXPECT_EQ( NumberBytes( 7 ), m_log.Value( L"Src", L"TypesSupported", &type ) );
        EXPECT_EQ( static_cast< DWORD >( REG_DWORD ), type );
        EXPECT_EQ( PathBytes( L"%SystemRoot%\\System32\\e.dll" ), m_log.Value( L"Src", L"EventMessageFile", &type ) );
        EXPECT_EQ( static_cast< DWORD >( REG_EXPAND_SZ ), type );
        EXPECT_FALSE( m_log.HasValue( L"Src", L"CategoryCount" ) );
        EXPECT_FALSE( m_log.HasValue( L"Src", L"CategoryMessageFile" ) );
        EXPECT_FALSE( m_log.HasValue( L"Src", L"ParameterMessageFile" ) );
        EXPECT_EQ( 7u, source->QueryTypesSupported() );
    }
}

TEST_F( LogSourceTest, CreateMakesAMissingLogAndAnswersTheSourceOpen )
{
    // Success also shows that the log key was there and had no subkeys, so Create really starts
    // without a log.
    ASSERT_EQ( ERROR_SUCCESS, ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, m_log.Path().c_str() ) );
    // Five different arguments, so that two settings written under each other's names would show
    // up below.
    LPtrRef< Source > source = Source::Create( Log(), L"Src", 2, 5, L"c.dll", L"e.dll", L"p.dll" );
    EXPECT_EQ( NumberBytes( 2 ), m_log.Value( L"Src", L"CategoryCount" ) );
    EXPECT_EQ( NumberBytes( 5 ), m_log.Value( L"Src", L"TypesSupported" ) );
    EXPECT_EQ( PathBytes( L"c.dll" ), m_log.Value( L"Src", L"CategoryMessageFile" ) );
    EXPECT_EQ( PathBytes( L"e.dll" ), m_log.Value( L"Src", L"EventMessageFile" ) );
    EXPECT_EQ( PathBytes( L"p.dll" ), m_log.Value( L"Src", L"ParameterMessageFile" ) );
    // Asks the object that Create returned, without a call of Open, which shows that it can be
    // read from as it stands.
    EXPECT_EQ( 2u, source->QueryCategoryCount() );
    EXPECT_EQ( L"p.dll", Text( source->QueryParameterMessageFile() ) );
}

// Brings the five getters to one form: numbers are turned into text, so one loop can compare
// numbers and paths alike.
struct Query
{
    const wchar_t *name;
    // Chooses the well-formed value, REG_DWORD or REG_EXPAND_SZ, and whether the test with too few
    // bytes applies.
    bool number;
    std::function< std::wstring( Source & ) > call;
};

const Query Queries[] = {
    { L"CategoryCount", true, [] ( Source &s ) { return std::to_wstring( s.QueryCategoryCount() ); } },
    { L"TypesSupported", true, [] ( Source &s ) { return std::to_wstring( s.QueryTypesSupported() ); } },
    { L"CategoryMessageFile", false, [] ( Source &s ) { return Text( s.QueryCategoryMessageFile() ); } },
    { L"EventMessageFile", false, [] ( Source &s ) { return Text( s.QueryEventMessageFile() ); } },
    { L"ParameterMessageFile", false, [] ( Source &s ) { return Text( s.QueryParameterMessageFile() ); } },
};

TEST_F( LogSourceTest, QueriesAnswerTheValueOfTheirTypeOnly )
{
    m_log.CreateKey( L"Src" );
    // Opened once, while the key has no values. The loop changes the values behind this object's
    // back, so every query has to read the registry again: an answer remembered from the opening
    // would miss the 42 stored later.
    LPtrRef< Source > source = Source::Open( Log(), L"Src" );
    for ( const Query &q : Queries )
    {
        SCOPED_TRACE( ::testing::Message() << q.name );
        // A missing value is reported with a cause attached, whereas the malformed values below
        // are reported without one.
        const LBaseException *cause =
            ExpectThrown( [&] { q.call( *source ); }, typeid( Source::ConfigNotSetException ), 2 );
        EXPECT_NE( nullptr, cause );

        // A number stored as text, a path stored as a plain string (type 1),
        // then each as binary data.
        const DWORD wrongTypes[] = { REG_SZ, REG_BINARY };
        for ( DWORD wrong : wrongTypes )
        {
            SCOPED_TRACE( ::testing::Message() << "stored as type " << wrong );
            // Replaces the value left by the previous pass. The text "7" would pass for a number
            // if the stored type were ignored.
            m_log.SetText( L"Src", q.name, wrong, L"7" );
            cause = ExpectThrown( [&] { q.call( *source ); }, typeid( Source::InvalidConfigException ), 1629 );
            EXPECT_EQ( nullptr, cause );
        }

        if ( q.number )
        {
            // A REG_DWORD of 2 bytes holds no number: a wrong type as well.
            const unsigned char shortNumber[] = { 7, 0 };
            // The type is right here and only the length is wrong, 2 bytes instead of 4, so a
            // check of the type alone would let it through.
            m_log.SetValue( L"Src", q.name, REG_DWORD, shortNumber, sizeof( shortNumber ) );
            cause = ExpectThrown( [&] { q.call( *source ); }, typeid( Source::InvalidConfigException ), 1629 );
            EXPECT_EQ( nullptr, cause );
        }

        if ( q.number )
            m_log.SetNumber( L"Src", q.name, 42 );
        else
            m_log.SetText( L"Src", q.name, REG_EXPAND_SZ, L"%SystemRoot%\\x.dll" );
        // The path is expected exactly as stored, with %SystemRoot% not expanded.
        EXPECT_EQ( q.number ? L"42" : L"%SystemRoot%\\x.dll", q.call( *source ) );
    }
}

TEST_F( LogSourceTest, ChangesWriteOneValueOrDeleteItWhenZeroOrEmpty )
{
    const struct
    {
        const wchar_t *name;
        // One callable covers both directions: with clear false it passes the new value, for
        // example 11, and with clear true it passes 0 or an empty string, which must delete the
        // value.
        std::function< void( Source &, bool clear ) > change;
        DWORD type;
        Bytes bytes;
    } cases[] = {
        { L"CategoryCount", [] ( Source &s, bool clear ) { s.ChangeCategoryCount( clear ? 0 : 11 ); }, REG_DWORD,
          NumberBytes( 11 ) },
        { L"TypesSupported", [] ( Source &s, bool clear ) { s.ChangeTypesSupported( clear ? 0 : 12 ); }, REG_DWORD,
          NumberBytes( 12 ) },
        { L"CategoryMessageFile",
          [] ( Source &s, bool clear ) { s.ChangeCategoryMessageFile( clear ? LUnicodeString() : L"%X%\\c2.dll" ); },
          REG_EXPAND_SZ, PathBytes( L"%X%\\c2.dll" ) },
        { L"EventMessageFile",
          [] ( Source &s, bool clear ) { s.ChangeEventMessageFile( clear ? LUnicodeString() : L"%X%\\e2.dll" ); },
          REG_EXPAND_SZ, PathBytes( L"%X%\\e2.dll" ) },
        { L"ParameterMessageFile",
          [] ( Source &s, bool clear ) { s.ChangeParameterMessageFile( clear ? LUnicodeString() : L"%X%\\p2.dll" ); },
          REG_EXPAND_SZ, PathBytes( L"%X%\\p2.dll" ) },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( ::testing::Message() << c.name );
        // Needed for every case, because the previous one ended by deleting its value. Without it
        // the second case would miss CategoryCount in the check of the other names.
        MakeFullSource();
        LPtrRef< Source > source = Source::Open( Log(), L"Src" );
        c.change( *source, false );
        DWORD type = REG_NONE;
        EXPECT_EQ( c.bytes, m_log.Value( L"Src", c.name, &type ) );
        EXPECT_EQ( c.type, type );
        c.change( *source, true );
        EXPECT_FALSE( m_log.HasValue( L"Src", c.name ) );
        // Clearing a value that is already absent changes nothing.
        c.change( *source, true );
        EXPECT_FALSE( m_log.HasValue( L"Src", c.name ) );
        for ( const wchar_t *other : ValueNames )
        {
            // Made a std::wstring so that the texts are compared; two plain pointers would be
            // compared by address.
            if ( std::wstring( other ) != c.name )
            {
                EXPECT_TRUE( m_log.HasValue( L"Src", other ) ) << other;
            }
        }
    }
}

TEST_F( LogSourceTest, OpenAndDeleteTellWhetherTheLogOrTheSourceIsMissing )
{
    // Makes sure that the log exists with a source in it, so that a missing Src is told apart from
    // a missing log. The check after the loop shows that the failed deletions left this key alone.
    m_log.CreateKey( L"Other" );
    const std::wstring missingLog = m_name + L"_Missing";
    const struct
    {
        const char *what;
        std::function< void() > call;
        // A pointer, because std::type_info cannot be copied into the table.
        const std::type_info *type;
    } cases[] = {
        { "Open of a missing log", [&] { Source::Open( missingLog.c_str(), L"Src" ); },
          &typeid( Source::LogNotFoundException ) },
        { "Open of a missing source", [&] { Source::Open( Log(), L"Src" ); },
          &typeid( Source::SourceNotFoundException ) },
        { "Delete in a missing log", [&] { Source::Delete( missingLog.c_str(), L"Src" ); },
          &typeid( Source::LogNotFoundException ) },
        { "Delete of a missing source", [&] { Source::Delete( Log(), L"Src" ); },
          &typeid( Source::SourceNotFoundException ) },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        EXPECT_NE( nullptr, ExpectThrown( c.call, *c.type, 2 ) );
    }
    EXPECT_TRUE( m_log.HasKey( L"Other" ) );

    // A missing source is a missing log to those who ask for that.
    bool caught = false;
    // The table expects SourceNotFoundException from this same call, so catching it here shows
    // that it derives from LogNotFoundException. Code that handles both has to name the source
    // exception first. The flag is needed because a call that throws nothing would otherwise pass
    // unnoticed.
    try
    {
        Source::Open( Log(), L"Src" );
    }
    catch ( const Source::LogNotFoundException & )
    {
        caught = true;
    }
    EXPECT_TRUE( caught );
}

TEST_F( LogSourceTest, MissingEventLogRootIsLoggerNotFound )
{
    HideLogger();
    const struct
    {
        const char *what;
        std::function< void() > call;
    } cases[] = {
        { "Open", [&] { Source::Open( Log(), L"Src" ); } },
        { "Create", [&] { Source::Create( Log(), L"Src", 1, 1, L"c.dll", L"e.dll", L"p.dll" ); } },
        { "Delete", [&] { Source::Delete( Log(), L"Src" ); } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        EXPECT_NE( nullptr, ExpectThrown( c.call, typeid( Source::LoggerNotFoundException ), 2 ) );
    }
    // Lifted before the look into m_stand, whose path is relative to the real HKEY_LOCAL_MACHINE.
    // "System" is the first part of LoggerPath, so even a partly created path would be found.
    ShowLogger();
    // Create made nothing below the stand-in root.
    EXPECT_FALSE( m_stand->HasKey( L"System" ) );
}

TEST_F( LogSourceTest, DeleteRemovesTheSourceWithItsSubKeysOnly )
{
    MakeFullSource();
    // RegDeleteKeyW does not remove a key that has subkeys, so two levels below Src require the
    // deletion to work its way up from the deepest one.
    m_log.CreateKey( L"Src\\Sub\\Deeper" );
    m_log.SetNumber( L"Src\\Sub", L"Number", 1 );
    MakeFullSource( L"Sibling" );
    Source::Delete( Log(), L"Src" );
    EXPECT_FALSE( m_log.HasKey( L"Src" ) );
    EXPECT_TRUE( m_log.HasKey( L"Sibling" ) );
    EXPECT_TRUE( m_log.HasValue( L"Sibling", L"EventMessageFile" ) );
}

TEST_F( LogSourceTest, RefusedAccessIsAccessDeniedAndChangesNothing )
{
    const struct
    {
        const char *what;
        // Path of the key that gets the denial, relative to the log key.
        const wchar_t *denied;
        DWORD access;
        std::function< void() > call;
    } cases[] = {
        { "Open of a source that refuses reading", L"Src", KEY_QUERY_VALUE, [&] { Source::Open( Log(), L"Src" ); } },
        { "Open in a log that refuses reading", L"", KEY_ENUMERATE_SUB_KEYS, [&] { Source::Open( Log(), L"Src" ); } },
        { "Create in a log that refuses writing", L"", KEY_SET_VALUE,
          [&] { Source::Create( Log(), L"Src", 1, 1, L"c.dll", L"e.dll", L"p.dll" ); } },
        { "Create of a source that refuses writing", L"Src", KEY_SET_VALUE,
          [&] { Source::Create( Log(), L"Src", 1, 1, L"c.dll", L"e.dll", L"p.dll" ); } },
        { "Delete in a log that refuses writing", L"", KEY_SET_VALUE, [&] { Source::Delete( Log(), L"Src" ); } },
        { "Delete of a source that refuses full access", L"Src", KEY_SET_VALUE,
          [&] { Source::Delete( Log(), L"Src" ); } },
        { "ChangeCategoryCount of a source that refuses writing", L"Src", KEY_SET_VALUE,
          [&] { Source::Open( Log(), L"Src" )->ChangeCategoryCount( 1 ); } },
        { "ChangeTypesSupported clearing a value of a source that refuses writing", L"Src", KEY_SET_VALUE,
          [&] { Source::Open( Log(), L"Src" )->ChangeTypesSupported( 0 ); } },
        { "ChangeEventMessageFile of a source that refuses writing", L"Src", KEY_SET_VALUE,
          [&] { Source::Open( Log(), L"Src" )->ChangeEventMessageFile( L"x.dll" ); } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        // Comes before Deny, which would otherwise hinder the writing, and gives every case the
        // same starting values.
        MakeFullSource();
        m_log.Deny( c.denied, c.access );
        EXPECT_NE( nullptr, ExpectThrown( c.call, typeid( Source::AccessDeniedException ), 5 ) );
        // Has to precede the checks: the first case denies KEY_QUERY_VALUE on Src, the right
        // needed to read the values back.
        m_log.LiftDenials();
        // The Create cases pass 1 and 1, so a 3 and a 7 still in place show that nothing was
        // written before the refusal.
        EXPECT_EQ( NumberBytes( 3 ), m_log.Value( L"Src", L"CategoryCount" ) );
        EXPECT_EQ( NumberBytes( 7 ), m_log.Value( L"Src", L"TypesSupported" ) );
        EXPECT_EQ( PathBytes( L"%SystemRoot%\\e.dll" ), m_log.Value( L"Src", L"EventMessageFile" ) );
    }
}

TEST_F( LogSourceTest, OtherRegistryErrorsPassThroughUnchanged )
{
    // Two sources stand in the log, so a deletion that took the empty name for the log key would
    // be seen by the loss of both.
    MakeFullSource();
    MakeFullSource( L"Sibling" );
    // An empty source name would name the log key itself.
    ExpectThrown( [&] { Source::Delete( Log(), LUnicodeString() ); }, typeid( RegistryKey::Exception ), 87 );
    EXPECT_TRUE( m_log.HasKey( L"Src" ) );
    EXPECT_TRUE( m_log.HasKey( L"Sibling" ) );

    // A registry key name may have at most 255 characters, so 300 are refused by the registry
    // itself. The error has to arrive as the plain RegistryKey::Exception, not as one of the
    // exceptions of Source.
    const std::wstring overlong( 300, L's' );
    ExpectThrown( [&] { Source::Create( Log(), overlong.c_str(), 1, 1, L"c.dll", L"e.dll", L"p.dll" ); },
                  typeid( RegistryKey::Exception ), 87 );
}

} // namespace
