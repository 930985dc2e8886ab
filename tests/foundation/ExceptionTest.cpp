// Exception roots, the assertion handler and the raise sites.
#include "support/Assertions.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "foundation/WindowsErrorException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

using LCommon::System::SystemErrorException;
using LCommon::System::WindowsErrorException;

namespace {

// Two levels below WindowsErrorException, so a handler for the first type also catches the second;
// typeid then shows which of the two was thrown.
L_DECLARE_WINDOWS_EXCEPTION( TestFamilyException, WindowsErrorException );
L_DECLARE_WINDOWS_EXCEPTION( TestLeafException, TestFamilyException );
L_DECLARE_EXCEPTION( TestPlainException, LBaseException );

// Handed to the L_CHECK macros as their raise function. It is bound to the family type, so the
// check test expects exactly TestFamilyException.
const auto RaiseTest = LRaise::ThrowCode< TestFamilyException >;

} // namespace

// The Windows code must come back unchanged, while the system error only tells zero from the
// listed nonzero codes: 5 gives 0xC0000001, 0 stays 0.
TEST( ExceptionTest, WindowsAndSystemErrors )
{
    const struct
    {
        unsigned int code, windowsError, systemError;
    } cases[] = {
        { 5, 5, 0xC0000001u },
        { 0, 0, 0 },
        { 2, 2, 0xC0000001u },
        { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xC0000001u },
    };
    for ( const auto &c : cases )
    {
        const TestLeafException leaf( c.code, "f", 7 );
        const SystemErrorException &asSystem = leaf;
        const WindowsErrorException &asWindows = leaf;
        EXPECT_EQ( asWindows.GetWindowsError(), c.windowsError ) << c.code;
        EXPECT_EQ( asSystem.GetSystemError(), c.systemError ) << c.code;
        // A plain system error keeps its code as it is.
        EXPECT_EQ( SystemErrorException( c.code ).GetSystemError(), c.code );
    }
}

TEST( ExceptionTest, RecordsRaiseSiteAndCause )
{
    const TestPlainException cause( "cause", 1 );
    // The cause is kept by address, as the pointer comparison below shows, so it has to outlive
    // every reader of the exception.
    const TestLeafException e( 5, "void f()", 42, &cause );
    EXPECT_STREQ( e.GetFunction(), "void f()" );
    EXPECT_EQ( e.GetLine(), 42u );
    EXPECT_EQ( e.GetCause(), &cause );
    // A default-constructed exception has null for its function, so code that prints the raise
    // site has to allow for null.
    const LBaseException bare;
    EXPECT_EQ( bare.GetFunction(), nullptr );
    EXPECT_EQ( bare.GetLine(), 0u );
    EXPECT_EQ( bare.GetCause(), nullptr );
    EXPECT_EQ( bare.GetCall(), nullptr );
    // A handler of the family root sees the leaf with its code.
    try
    {
        L_THROW_CODE( TestLeafException, 32 );
    }
    catch ( const TestFamilyException &caught )
    {
        // Caught by reference, the object keeps its dynamic type; a catch by value would slice it
        // to the family type.
        EXPECT_EQ( typeid( caught ), typeid( TestLeafException ) );
        EXPECT_EQ( caught.GetWindowsError(), 32u );
        EXPECT_TRUE( VxTest::HasRaiseSite( caught ) );
        // GoogleTest puts the body into a class named after the test, so this search succeeds only
        // if the recorded function text includes the class name.
        EXPECT_NE( std::string( caught.GetFunction() ).find( "RecordsRaiseSiteAndCause" ), std::string::npos );
        // Raised without a call, so none is named.
        EXPECT_EQ( caught.GetCall(), nullptr );
    }
}

// The limit applies to the condition, not to the whole text. The prefix adds 18 characters, so
// lengths 236, 237 and 1000 all give 254, while 235 gives 253.
TEST( ExceptionTest, AssertionTextIsCutAt236 )
{
    const std::string prefix = "Assertion failed, ";
    for ( size_t length : { 0u, 1u, 100u, 235u, 236u, 237u, 300u, 1000u } )
    {
        std::string condition;
        // Cycling letters make each position recognizable, so a cut from the wrong end shows up
        // even when the length is right.
        for ( size_t i = 0; i < length; ++i )
            condition += static_cast< char >( 'a' + i % 26 );
        try
        {
            LAssertionFailed( "void f()", 12, condition.c_str() );
            ADD_FAILURE() << "returned";
        }
        catch ( const LMessageException &e )
        {
            EXPECT_EQ( typeid( e ), typeid( LMessageException ) );
            const std::string text = e.GetText();
            EXPECT_EQ( text, prefix + condition.substr( 0, 236 ) ) << length;
            EXPECT_EQ( text.size(), 18 + ( length < 236 ? length : 236 ) );
            EXPECT_STREQ( e.GetFunction(), "void f()" );
            EXPECT_EQ( e.GetLine(), 12u );
        }
    }
}

TEST( ExceptionTest, AssertionMacros )
{
    int m_uReferenceCount = 0;
    // L_ASSERT reports the source text of its condition, so renaming the variable means changing
    // this string too; L_ASSERT_TEXT reports the text it is given.
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { L_ASSERT( m_uReferenceCount > 0 ); }, "m_uReferenceCount > 0" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [&] { L_ASSERT_TEXT( m_uReferenceCount, "m_supported" ); }, "m_supported" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion( [] { L_UNREACHABLE(); }, "Unreachable point" ) );
    m_uReferenceCount = 1;
    L_ASSERT( m_uReferenceCount > 0 );
}

// The constructor does this cut itself. The longest assertion text, 18 + 236 = 254 characters,
// still fits below it whole.
TEST( ExceptionTest, MessageIsCutAt255 )
{
    for ( size_t length : { 0u, 1u, 254u, 255u, 256u, 1000u } )
    {
        const std::string message( length, 'm' );
        const LMessageException e( message.c_str(), "g", 3 );
        EXPECT_EQ( std::string( e.GetText() ), message.substr( 0, 255 ) ) << length;
    }
    EXPECT_STREQ( LMessageException( 0 ).GetText(), "" );
}

TEST( ExceptionTest, RaiseWithDebuggerBreakThrowsAtOnceWithoutDebugger )
{
    // Fatal on purpose: with a debugger attached, the breaking raise below would not take the path
    // this test measures.
    ASSERT_FALSE( ::IsDebuggerPresent() );
    EXPECT_FALSE( LIsDebuggerAttached() );
    const DWORD start = ::GetTickCount();
    EXPECT_TRUE( VxTest::RaisesWindowsError< TestLeafException >( [] { L_THROW_CODE_BREAK( TestLeafException, 1450 ); }, 1450 ) );
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 32.
    EXPECT_LT( ::GetTickCount() - start, 2000u );
    LBreakIfDebuggerAttached();
}

// The expected call is the stringized macro argument: a line break inside it becomes one space,
// and the backslashes of a string literal stay doubled as in the source.
TEST( ExceptionTest, CheckMacrosRaiseTheLastErrorAndTheTextOfTheFailedCall )
{
    // The directory is missing too, which makes the error ERROR_PATH_NOT_FOUND and not
    // ERROR_FILE_NOT_FOUND.
    const wchar_t *missing = L"C:\\ExceptionTest-missing\\file.txt";
    HKEY key;
    const struct
    {
        const char *call;
        std::function< void() > raise;
        unsigned int code;
    } cases[] = {
        { "::DeleteFileW( missing )", [&] { L_CHECK_BOOL( RaiseTest, ::DeleteFileW( missing ) ); }, ERROR_PATH_NOT_FOUND },
        { "::RegOpenKeyExW( HKEY_LOCAL_MACHINE, L\"Software\\\\ExceptionTest-missing\", 0, KEY_READ, &key )",
          [&] {
              // Registry functions return their error code directly instead of setting the last
              // error, so they need the status form of the check.
              L_CHECK_STATUS( RaiseTest, ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, L"Software\\ExceptionTest-missing", 0,
                                                          KEY_READ, &key ) );
          },
          ERROR_FILE_NOT_FOUND },
        { "::CreateFileW( missing, GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0 )",
          [&] { L_CHECK_VALID_HANDLE( RaiseTest, ::CreateFileW( missing, GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0 ) ); },
          ERROR_PATH_NOT_FOUND },
        { "::OpenEventW( EVENT_ALL_ACCESS, FALSE, L\"ExceptionTest-missing\" )",
          [&] { L_CHECK_HANDLE( RaiseTest, ::OpenEventW( EVENT_ALL_ACCESS, FALSE, L"ExceptionTest-missing" ) ); },
          ERROR_FILE_NOT_FOUND },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.call );
        try
        {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        }
        catch ( const TestFamilyException &e )
        {
            EXPECT_EQ( typeid( e ), typeid( TestFamilyException ) );
            EXPECT_EQ( e.GetWindowsError(), c.code );
            EXPECT_TRUE( VxTest::HasRaiseSite( e ) );
            ASSERT_NE( e.GetCall(), nullptr );
            EXPECT_STREQ( e.GetCall(), c.call );
        }
    }

    // Success passes the result through.
    L_CHECK_BOOL( RaiseTest, ::SetEnvironmentVariableW( L"ExceptionTest", L"1" ) );
    HANDLE event = L_CHECK_HANDLE( RaiseTest, ::CreateEventW( 0, TRUE, FALSE, 0 ) );
    EXPECT_NE( event, nullptr );
    ::CloseHandle( event );
    ::SetEnvironmentVariableW( L"ExceptionTest", 0 );
}
