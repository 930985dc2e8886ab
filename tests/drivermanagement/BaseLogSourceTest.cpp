// The event-log source as a managed object, against the real registry. Each
// test owns a log of its own below the event-log root.
#include "drivermanagement/BaseLogSource.h"
#include "system/LogSource.h"
#include "support/Assertions.h"
#include "system/RegistryTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using DriverManagement::BaseLogSource;
using DriverManagement::InstallResult;
using DriverManagement::RemoveResult;
using LCommon::System::Log::Source;
using RegistryTest::OwnedTree;

namespace {

// The path is relative to HKEY_LOCAL_MACHINE, the root that the tests' own registry calls pass
// with it.
const wchar_t EventLogRoot[] = L"System\\CurrentControlSet\\Services\\Eventlog";
const wchar_t SourceName[] = L"vxtestsrc";
// The variable stays unexpanded: the tests compare the stored text itself, so the expanded path
// counts as a different setting.
const wchar_t EventFile[] = L"%SystemRoot%\\system32\\drivers\\vxtestsrc.sys";

class BaseLogSourceTest : public ::testing::Test
{
protected:
    // The test's name is part of the log name, so two tests never work on the same key.
    BaseLogSourceTest()
        : m_logName( L"VxBaseLogSourceTest_" + RegistryTest::TestName() ),
          m_log( std::wstring( EventLogRoot ) + L"\\" + m_logName )
    {
    }

    // The settings every source of the program is built with.
    BaseLogSource Expected() const
    {
        // Zero and the empty strings ask for absent values, not for stored zeros or empty texts.
        // Only TypesSupported, 7, and the event message file are to exist.
        return BaseLogSource( m_logName.c_str(), SourceName, 0, 7, L"", EventFile, L"" );
    }

    std::wstring SourceKey() const { return SourceName; }

    // Writes the values straight to the registry, without Install, so that IsInstalledUpToDate is
    // checked against a state the tested class did not make itself.
    void WriteExpected()
    {
        m_log.CreateKey( SourceKey() );
        m_log.SetNumber( SourceKey(), L"TypesSupported", 7 );
        m_log.SetText( SourceKey(), L"EventMessageFile", REG_EXPAND_SZ, EventFile );
    }

    std::wstring ReadText( const wchar_t *name, DWORD expectedType )
    {
        // REG_NONE matches no type the callers expect, so a read that leaves the type untouched
        // fails the check below.
        DWORD type = REG_NONE;
        std::vector< unsigned char > data = m_log.Value( SourceKey(), name, &type );
        EXPECT_EQ( expectedType, type ) << name;
        // The byte count becomes a character count, and the trip through c_str() cuts the text at
        // its first null. Four bytes holding "7" and its terminator make two characters, then the
        // one-character text "7", which compares equal to a literal.
        return std::wstring( reinterpret_cast< const wchar_t * >( data.data() ), data.size() / sizeof( wchar_t ) )
            .c_str();
    }

    DWORD ReadNumber( const wchar_t *name )
    {
        DWORD type = REG_NONE;
        std::vector< unsigned char > data = m_log.Value( SourceKey(), name, &type );
        EXPECT_EQ( static_cast< DWORD >( REG_DWORD ), type ) << name;
        // Data shorter than four bytes leaves the number 0. A REG_DWORD holding just the bytes 7,
        // 0 therefore reads as 0 and fails a comparison with 7.
        DWORD number = 0;
        if ( data.size() >= sizeof( number ) )
            memcpy( &number, data.data(), sizeof( number ) );
        return number;
    }

    // Checks the absent values as well as the present ones, since a leftover value would also make
    // the source differ from its settings.
    void ExpectExactlyTheExpectedSettings()
    {
        EXPECT_EQ( 7u, ReadNumber( L"TypesSupported" ) );
        EXPECT_EQ( std::wstring( EventFile ), ReadText( L"EventMessageFile", REG_EXPAND_SZ ) );
        EXPECT_FALSE( m_log.HasValue( SourceKey(), L"CategoryCount" ) );
        EXPECT_FALSE( m_log.HasValue( SourceKey(), L"CategoryMessageFile" ) );
        EXPECT_FALSE( m_log.HasValue( SourceKey(), L"ParameterMessageFile" ) );
    }

    // Must stay declared before m_log, whose initializer reads it: members are initialized in
    // declaration order.
    std::wstring m_logName;
    OwnedTree m_log;
};

TEST_F( BaseLogSourceTest, InstallCreatesAMissingSourceThenFindsItUpToDate )
{
    BaseLogSource source = Expected();
    EXPECT_EQ( 0u, source.IsInstalled() );
    EXPECT_EQ( 0u, source.IsInstalledUpToDate() );

    EXPECT_EQ( InstallResult::Installed, source.Install( 0 ) );
    ExpectExactlyTheExpectedSettings();
    EXPECT_EQ( 1u, source.IsInstalled() );
    EXPECT_EQ( 1u, source.IsInstalledUpToDate() );

    EXPECT_EQ( InstallResult::UpToDate, source.Install( 1 ) );
    ExpectExactlyTheExpectedSettings();
}

TEST_F( BaseLogSourceTest, InstallCreatesTheLogKeyWhenItIsMissing )
{
    // Takes away the log key itself, so Install has to create both the log and the source below
    // it.
    ASSERT_EQ( ERROR_SUCCESS, ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, m_log.Path().c_str() ) );
    BaseLogSource source = Expected();
    EXPECT_EQ( 0u, source.IsInstalled() );
    EXPECT_EQ( InstallResult::Installed, source.Install( 0 ) );
    ExpectExactlyTheExpectedSettings();
}

// A source that differs from the settings in one way: not up to date, and
// Install brings it back to exactly the settings, answering Updated.
struct Difference
{
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture; they reach EventFile
    // because it is a namespace constant.
    void ( *make )( OwnedTree &log, const std::wstring &source );
};

// Each row changes one thing in the state left by WriteExpected. A present CategoryCount of 0
// counts as a difference because the settings want no such value.
const Difference Differences[] = {
    { "an extra CategoryCount of 0",
      []( OwnedTree &log, const std::wstring &source ) { log.SetNumber( source, L"CategoryCount", 0 ); } },
    { "an extra CategoryCount of 3",
      []( OwnedTree &log, const std::wstring &source ) { log.SetNumber( source, L"CategoryCount", 3 ); } },
    { "another TypesSupported",
      []( OwnedTree &log, const std::wstring &source ) { log.SetNumber( source, L"TypesSupported", 4 ); } },
    { "TypesSupported stored as a string",
      []( OwnedTree &log, const std::wstring &source ) {
          log.SetText( source, L"TypesSupported", REG_SZ, L"7" );
      } },
    { "TypesSupported as a REG_DWORD of 2 bytes",
      []( OwnedTree &log, const std::wstring &source ) {
          // The low bytes of the number 7 under the right type: only the length gives the
          // difference away.
          const unsigned char shortNumber[] = { 7, 0 };
          log.SetValue( source, L"TypesSupported", REG_DWORD, shortNumber, sizeof( shortNumber ) );
      } },
    { "an event message file that differs in letter case",
      []( OwnedTree &log, const std::wstring &source ) {
          log.SetText( source, L"EventMessageFile", REG_EXPAND_SZ, L"%SystemRoot%\\System32\\drivers\\vxtestsrc.sys" );
      } },
    { "the event message file stored as a plain string",
      []( OwnedTree &log, const std::wstring &source ) {
          // The text is the expected one and only the type differs, so comparing texts alone would
          // miss it.
          log.SetText( source, L"EventMessageFile", REG_SZ, EventFile );
      } },
    { "the event message file expanded",
      []( OwnedTree &log, const std::wstring &source ) {
          log.SetText( source, L"EventMessageFile", REG_EXPAND_SZ, L"C:\\windows\\system32\\drivers\\vxtestsrc.sys" );
      } },
    { "no event message file",
      []( OwnedTree &log, const std::wstring &source ) {
          // A failed ASSERT leaves only this lambda, and the test goes on with its checks.
          ASSERT_EQ( ERROR_SUCCESS, ::RegDeleteKeyValueW( HKEY_LOCAL_MACHINE, log.Path( source ).c_str(),
                                                          L"EventMessageFile" ) );
      } },
    { "an extra empty parameter message file",
      []( OwnedTree &log, const std::wstring &source ) {
          // An empty value that exists is not the same as the absent value that the empty setting
          // asks for.
          log.SetText( source, L"ParameterMessageFile", REG_EXPAND_SZ, L"" );
      } },
    { "an extra category message file",
      []( OwnedTree &log, const std::wstring &source ) {
          log.SetText( source, L"CategoryMessageFile", REG_EXPAND_SZ, EventFile );
      } },
};

TEST_F( BaseLogSourceTest, ADifferenceMakesItOutdatedAndInstallCorrectsIt )
{
    for ( const Difference &difference : Differences )
    {
        SCOPED_TRACE( difference.what );
        ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, m_log.Path( SourceKey() ).c_str() );
        // The source key was deleted just before, so nothing from the previous row remains. In the
        // first round there is no key to delete, hence the unchecked result.
        WriteExpected();
        BaseLogSource source = Expected();
        // Proves the starting point matches; otherwise a row could pass for a reason other than
        // its own difference.
        ASSERT_EQ( 1u, source.IsInstalledUpToDate() );

        difference.make( m_log, SourceKey() );
        // IsInstalled tells only that the source exists, so a differing one still answers 1.
        EXPECT_EQ( 1u, source.IsInstalled() );
        EXPECT_EQ( 0u, source.IsInstalledUpToDate() );
        EXPECT_EQ( InstallResult::Updated, source.Install( 0 ) );
        ExpectExactlyTheExpectedSettings();
        EXPECT_EQ( 1u, source.IsInstalledUpToDate() );
    }
}

TEST_F( BaseLogSourceTest, ZeroAndEmptySettingsMeanAbsentValues )
{
    // A source expected to carry every setting is not met by one that lacks
    // the category settings, and is met once they are there.
    BaseLogSource full( m_logName.c_str(), SourceName, 2, 7, EventFile, EventFile, EventFile );
    // Leaves out the category and parameter values, which the full settings require.
    WriteExpected();
    EXPECT_EQ( 0u, full.IsInstalledUpToDate() );
    EXPECT_EQ( InstallResult::Updated, full.Install( 0 ) );
    EXPECT_EQ( 2u, ReadNumber( L"CategoryCount" ) );
    EXPECT_EQ( std::wstring( EventFile ), ReadText( L"CategoryMessageFile", REG_EXPAND_SZ ) );
    EXPECT_EQ( std::wstring( EventFile ), ReadText( L"ParameterMessageFile", REG_EXPAND_SZ ) );
    EXPECT_EQ( 1u, full.IsInstalledUpToDate() );

    // Going back to the program's settings deletes those values again.
    EXPECT_EQ( InstallResult::Updated, Expected().Install( 0 ) );
    ExpectExactlyTheExpectedSettings();
}

TEST_F( BaseLogSourceTest, RemoveDeletesTheSourceAndThenFindsNothing )
{
    WriteExpected();
    // RegDeleteKey refuses a key with subkeys, so the removal has to take the whole tree, yet
    // spare the sibling made next.
    m_log.CreateKey( SourceKey() + L"\\child" );
    m_log.CreateKey( L"neighbour" );
    BaseLogSource source = Expected();

    EXPECT_EQ( RemoveResult::Removed, source.Remove( 1 ) );
    EXPECT_FALSE( m_log.HasKey( SourceKey() ) );
    EXPECT_TRUE( m_log.HasKey( L"neighbour" ) );
    EXPECT_EQ( 0u, source.IsInstalled() );
    EXPECT_EQ( RemoveResult::NotInstalled, source.Remove( 1 ) );
}

TEST_F( BaseLogSourceTest, AMissingLogIsNotInstalled )
{
    ASSERT_EQ( ERROR_SUCCESS, ::RegDeleteTreeW( HKEY_LOCAL_MACHINE, m_log.Path().c_str() ) );
    BaseLogSource source = Expected();
    EXPECT_EQ( 0u, source.IsInstalled() );
    EXPECT_EQ( 0u, source.IsInstalledUpToDate() );
    EXPECT_EQ( RemoveResult::NotInstalled, source.Remove( 0 ) );
    // The empty name stands for the log key: neither the queries nor Remove may create it in
    // passing.
    EXPECT_FALSE( m_log.HasKey( L"" ) );
}

TEST_F( BaseLogSourceTest, AccessDenialIsNotTurnedIntoAnAnswer )
{
    WriteExpected();
    // Read rights are not denied, so the source can still be found and the refusal concerns
    // changing the log. Remove must raise error 5, ERROR_ACCESS_DENIED, instead of answering
    // NotInstalled.
    m_log.Deny( L"", DELETE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY );
    BaseLogSource source = Expected();
    EXPECT_TRUE( VxTest::RaisesWindowsError< Source::AccessDeniedException >( [&] { source.Remove( 0 ); }, 5 ) );
    EXPECT_TRUE( m_log.HasKey( SourceKey() ) );
}

} // namespace
