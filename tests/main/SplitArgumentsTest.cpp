// The program's own splitting rule: quotes matter only in the first token
// (the program path), which is always present, even when empty.
#include "main/Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector< std::wstring > Split( const wchar_t *line )
{
    const LUnicodeStringArray arguments = Main::SplitArguments( LUnicodeString( line ) );
    std::vector< std::wstring > result;
    for ( unsigned int i = 0; i < arguments.Length(); ++i )
        result.push_back( arguments[ i ].Data() ? std::wstring( arguments[ i ].Data(), arguments[ i ].Length() )
                                                : std::wstring() );
    return result;
}

TEST( MainSplitArguments, Table )
{
    const struct
    {
        const wchar_t *line;
        std::vector< std::wstring > arguments;
    } cases[] = {
        { L"", { L"" } },
        { L"prog", { L"prog" } },
        { L"prog svc", { L"prog", L"svc" } },
        { L"prog svc extra", { L"prog", L"svc", L"extra" } },
        // Blanks and tabs, repeated, leading and trailing.
        { L"prog\tsvc", { L"prog", L"svc" } },
        { L"prog  \t svc\t\t extra  ", { L"prog", L"svc", L"extra" } },
        { L"prog ", { L"prog" } },
        { L"prog \t ", { L"prog" } },
        { L" svc", { L"", L"svc" } },
        { L"\tsvc", { L"", L"svc" } },
        { L"  \t svc extra", { L"", L"svc", L"extra" } },
        { L" ", { L"" } },
        { L" \"prog\" svc", { L"", L"\"prog\"", L"svc" } },
        // Quotes in the first token toggle and are dropped; a blank inside
        // them belongs to the token; a closing quote does not end it.
        { L"\"C:\\Program Files\\vx\\vxclean01.exe\" svc", { L"C:\\Program Files\\vx\\vxclean01.exe", L"svc" } },
        { L"\"C:\\a b\"\\vxclean01.exe svc", { L"C:\\a b\\vxclean01.exe", L"svc" } },
        { L"C:\\a\" b \"c svc", { L"C:\\a b c", L"svc" } },
        { L"\"a\tb\" svc", { L"a\tb", L"svc" } },
        { L"\"prog\"svc", { L"progsvc" } },
        { L"\"prog svc\"", { L"prog svc" } },
        { L"\"\" svc", { L"", L"svc" } },
        { L"\"\"", { L"" } },
        { L"\"unclosed path svc", { L"unclosed path svc" } },
        // No backslash escapes: a backslash before a quote is a character.
        { L"\"C:\\dir\\\" svc", { L"C:\\dir\\", L"svc" } },
        { L"pro\\\"g\" x\" svc", { L"pro\\g", L"x\"", L"svc" } },
        // Quotes in later tokens are ordinary characters.
        { L"prog \"can-remove-now\"", { L"prog", L"\"can-remove-now\"" } },
        { L"prog \"a b\"", { L"prog", L"\"a", L"b\"" } },
        { L"prog a\"b c\"d", { L"prog", L"a\"b", L"c\"d" } },
        { L"prog \"\"", { L"prog", L"\"\"" } },
        { L"prog \\\"x", { L"prog", L"\\\"x" } },
        // Only the blank and the tab separate.
        { L"prog a\nb\rc\vd", { L"prog", L"a\nb\rc\vd" } },
        { L"prog\na svc", { L"prog\na", L"svc" } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "line [" << c.line << "]" );
        EXPECT_EQ( c.arguments, Split( c.line ) );
    }
}

} // namespace
