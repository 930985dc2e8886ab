// Environment against the variables of the test process. Each test sets
// its own variables, named VX_ENVIRONMENTTEST_<test>_..., and removes them.
#include "system/Environment.h"

#include "RegistryTestSupport.h"

#include <cwctype>

using LCommon::System::Environment;
using namespace RegistryTest;

namespace {

class EnvironmentTest : public ::testing::Test
{
protected:
    ~EnvironmentTest() override
    {
        for ( const std::wstring &name : m_names )
            ::SetEnvironmentVariableW( name.c_str(), 0 );
    }

    // A variable of this test only; answers its full name.
    std::wstring Set( const std::wstring &suffix, const std::wstring &value )
    {
        const std::wstring name = L"VX_ENVIRONMENTTEST_" + TestName() + L"_" + suffix;
        EXPECT_TRUE( ::SetEnvironmentVariableW( name.c_str(), value.c_str() ) ) << name;
        m_names.push_back( name );
        return name;
    }

    std::wstring Missing() const { return L"VX_ENVIRONMENTTEST_" + TestName() + L"_MISSING"; }

    std::vector< std::wstring > m_names;
};

TEST_F( EnvironmentTest, GetVariableReadsValuesOfEveryLengthWhole )
{
    // Room for 64 characters with the terminator at first; a longer value
    // is asked for again with the size the system answers.
    const unsigned int lengths[] = { 1, 62, 63, 64, 65, 127, 128, 129, 1000, 32766 };
    for ( unsigned int length : lengths )
    {
        SCOPED_TRACE( ::testing::Message() << length << " characters" );
        std::wstring value;
        for ( unsigned int i = 0; i < length; ++i )
            value += static_cast< wchar_t >( L'A' + i % 26 );
        const std::wstring name = Set( std::to_wstring( length ), value );
        EXPECT_EQ( value, Text( Environment::GetVariable( name.c_str() ) ) );
    }
}

TEST_F( EnvironmentTest, GetVariableOfAMissingOrEmptyVariableThrows )
{
    ExpectThrown( [&] { Environment::GetVariable( Missing().c_str() ); },
                  typeid( Environment::VariableNotFoundException ), 203 );
    ExpectThrown( [&] { Environment::GetVariable( LUnicodeString() ); },
                  typeid( Environment::VariableNotFoundException ), 203 );

    // The system answers an empty value as it answers a failure, leaving the
    // last error as it was: the exception carries that error.
    const std::wstring empty = Set( L"EMPTY", L"" );
    ::SetLastError( ERROR_INVALID_DATA );
    ExpectThrown( [&] { Environment::GetVariable( empty.c_str() ); }, typeid( Environment::Exception ),
                  ERROR_INVALID_DATA );
}

TEST_F( EnvironmentTest, ExpandVariablesReplacesEachReference )
{
    const std::wstring a = Set( L"A", L"alpha" );
    const std::wstring b = Set( L"B", L"C:\\Windows" );
    const std::wstring longValue( 100, L'x' );
    const std::wstring l = Set( L"LONG", longValue );
    const std::wstring missing = Missing();
    std::wstring lower = a;
    for ( wchar_t &c : lower )
        c = static_cast< wchar_t >( towlower( c ) );

    const struct
    {
        std::wstring text;
        std::wstring expanded;
    } cases[] = {
        { L"", L"" },
        { L"no reference at all", L"no reference at all" },
        { L"%" + a + L"%", L"alpha" },
        { L"[%" + a + L"%]-[%" + b + L"%]", L"[alpha]-[C:\\Windows]" },
        { L"%" + a + L"%%" + a + L"%", L"alphaalpha" },
        { L"%" + l + L"%", longValue },
        { L"%" + lower + L"%", L"alpha" },
        { L"100%%", L"100%" },
        { L"%%%%", L"%%" },
        { L"a%" + missing + L"%b", L"ab" },
        { L"tail %" + a, L"tail " },
        { L"tail %", L"tail " },
        { L"%" + a + L"%%%" + a + L"%", L"alpha%" + a },
        { L"%" + a + L"%%" + a, L"alpha" },
    };
    for ( const auto &c : cases )
        EXPECT_EQ( c.expanded, Text( Environment::ExpandVariables( c.text.c_str() ) ) ) << c.text;
}

TEST_F( EnvironmentTest, ExpandVariablesPassesOnFailuresOtherThanAMissingVariable )
{
    const std::wstring empty = Set( L"EMPTY", L"" );
    ::SetLastError( ERROR_INVALID_DATA );
    ExpectThrown( [&] { Environment::ExpandVariables( ( L"x%" + empty + L"%y" ).c_str() ); },
                  typeid( Environment::Exception ), ERROR_INVALID_DATA );
}

} // namespace
