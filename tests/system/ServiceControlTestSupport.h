// Helpers of the service-control and event tests.
//
// Services are arranged and inspected with the plain Win32 functions (service
// control manager and registry), not with the classes under test, so that a
// fault of a class cannot hide itself.
#pragma once

#include "foundation/LBaseException.h"
#include "foundation/LUnicodeString.h"
#include "foundation/Platform.h"
#include "foundation/WindowsErrorException.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace ServiceControlTest {

inline std::wstring Text( const LUnicodeString &string )
{
    return string.Data() ? std::wstring( string.Data(), string.Length() ) : std::wstring();
}

// The running test's name, usable in a service, file or object name.
inline std::wstring TestName()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring result;
    for ( const char *p = info->test_suite_name(); *p; ++p )
        result += ( *p == '/' ) ? L'_' : static_cast< wchar_t >( *p );
    result += L'_';
    for ( const char *p = info->name(); *p; ++p )
        result += ( *p == '/' ) ? L'_' : static_cast< wchar_t >( *p );
    return result;
}

// The call threw exactly E, with the code and a raise site.
template < class E, class Call >
::testing::AssertionResult Raises( Call call, unsigned int code )
{
    try
    {
        call();
    }
    catch ( const LCommon::System::WindowsErrorException &e )
    {
        if ( typeid( e ) != typeid( E ) )
            return ::testing::AssertionFailure() << typeid( e ).name() << " instead of " << typeid( E ).name()
                                                 << " (code " << e.GetWindowsError() << ")";
        if ( e.GetWindowsError() != code )
            return ::testing::AssertionFailure() << "code " << e.GetWindowsError() << " instead of " << code;
        if ( !e.GetFunction() || !*e.GetFunction() || e.GetLine() == 0 )
            return ::testing::AssertionFailure() << "no raise site";
        return ::testing::AssertionSuccess();
    }
    catch ( const LMessageException &e )
    {
        return ::testing::AssertionFailure() << "assertion \"" << e.GetText() << "\" instead of " << typeid( E ).name();
    }
    catch ( const LBaseException &e )
    {
        return ::testing::AssertionFailure() << typeid( e ).name() << " instead of " << typeid( E ).name();
    }
    return ::testing::AssertionFailure() << "nothing thrown, expected " << typeid( E ).name() << " " << code;
}

// The empty string in its form with a block: a lone terminator.
inline LUnicodeString TerminatorOnly()
{
    LUnicodeString s;
    s += LUnicodeString();
    return s;
}

} // namespace ServiceControlTest
