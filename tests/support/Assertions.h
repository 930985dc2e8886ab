// Checks of the exceptions the program throws: the exact class, and the text
// or the code it carries, together with a raise site.
//
//   EXPECT_TRUE( VxTest::RaisesAssertion( [&] { buffer.Data(); }, "!IsLocked()" ) );
//   EXPECT_TRUE( VxTest::RaisesWindowsError< WindowsErrorException >( [&] { ... }, 5 ) );
#pragma once

#include "foundation/LBaseException.h"
#include "foundation/WindowsErrorException.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace VxTest {

inline ::testing::AssertionResult HasRaiseSite( const LBaseException &e )
{
    if ( !e.GetFunction() || !*e.GetFunction() )
        return ::testing::AssertionFailure() << "no function text";
    if ( e.GetLine() == 0 )
        return ::testing::AssertionFailure() << "no line";
    return ::testing::AssertionSuccess();
}

// The call raised an assertion: an LMessageException, that class exactly,
// with the text "Assertion failed, " followed by condition.
template < class Call >
::testing::AssertionResult RaisesAssertion( Call call, const char *condition )
{
    const std::string expected = std::string( "Assertion failed, " ) + condition;
    try
    {
        call();
    }
    catch ( const LMessageException &e )
    {
        if ( typeid( e ) != typeid( LMessageException ) )
            return ::testing::AssertionFailure() << "a class derived from LMessageException: " << typeid( e ).name();
        if ( expected != e.GetText() )
            return ::testing::AssertionFailure() << "text \"" << e.GetText() << "\", expected \"" << expected << "\"";
        return HasRaiseSite( e );
    }
    catch ( const LBaseException &e )
    {
        return ::testing::AssertionFailure() << "another exception: " << typeid( e ).name();
    }
    catch ( const std::exception &e )
    {
        return ::testing::AssertionFailure() << "another exception: " << typeid( e ).name() << " " << e.what();
    }
    return ::testing::AssertionFailure() << "nothing thrown, expected \"" << expected << "\"";
}

// The call threw E, that class exactly, with the Windows error code.
template < class E, class Call >
::testing::AssertionResult RaisesWindowsError( Call call, unsigned int code )
{
    try
    {
        call();
    }
    catch ( const LCommon::System::WindowsErrorException &e )
    {
        if ( typeid( e ) != typeid( E ) )
            return ::testing::AssertionFailure() << "class " << typeid( e ).name() << ", expected " << typeid( E ).name();
        if ( e.GetWindowsError() != code )
            return ::testing::AssertionFailure() << "code " << e.GetWindowsError() << ", expected " << code;
        return HasRaiseSite( e );
    }
    catch ( const LMessageException &e )
    {
        return ::testing::AssertionFailure() << "an assertion: " << e.GetText();
    }
    catch ( const LBaseException &e )
    {
        return ::testing::AssertionFailure() << "another exception: " << typeid( e ).name();
    }
    catch ( const std::exception &e )
    {
        return ::testing::AssertionFailure() << "another exception: " << typeid( e ).name() << " " << e.what();
    }
    return ::testing::AssertionFailure() << "nothing thrown, expected code " << code;
}

} // namespace VxTest
