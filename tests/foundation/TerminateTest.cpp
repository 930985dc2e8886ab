// The program's terminate handler (foundation/Terminate.cpp, linked into this
// test program as into the program): each way in which the language gives up
// on an exception ends the process at once with exit code 0xFFFFFFFF. The
// cases run in a second process, this program started again on its disabled
// case.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdlib.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using VxTest::ChildArgument;
using VxTest::ChildCommandLine;
using VxTest::OwnImage;

void ThrowFrom() noexcept( false )
{
    throw std::runtime_error( "escapes" );
}

// noexcept: the exception that leaves it calls std::terminate.
void ThrowThroughNoexcept() noexcept
{
    ThrowFrom();
}

struct ThrowsWhileUnwinding
{
    ~ThrowsWhileUnwinding() noexcept( false ) { ThrowFrom(); }
};

const struct
{
    const wchar_t *how;
} Ways[] = {
    { L"noexcept" },         // an exception out of a noexcept function
    { L"unwinding" },        // a destructor that throws during unwinding
    { L"thread" },           // an exception that leaves a thread
    { L"terminate" },        // std::terminate called
    { L"reset" },            // the same after std::set_terminate( nullptr )
    { L"abort" },            // abort(), as the run time calls it where it cannot go on
};

} // namespace

TEST( TerminateTest, EndsTheProcessWithTheFailureCode )
{
    const std::wstring image = OwnImage();
    for ( const auto &way : Ways )
    {
        SCOPED_TRACE( std::string( way.how, way.how + wcslen( way.how ) ) );
        const DWORD code = VxTest::RunProgram(
            image, ChildCommandLine( image, "TerminateChild.DISABLED_GivesUp", std::wstring( L"--vx-how=" ) + way.how ) );
        EXPECT_EQ( 0xFFFFFFFFu, code );
    }
}

TEST( TerminateChild, DISABLED_GivesUp )
{
    const std::wstring how = ChildArgument( L"how" );
    if ( how == L"noexcept" )
        ThrowThroughNoexcept();
    else if ( how == L"unwinding" )
    {
        try
        {
            ThrowsWhileUnwinding guard;
            ThrowFrom();
        }
        catch ( ... )
        {
        }
    }
    else if ( how == L"thread" )
        std::thread( [] { ThrowFrom(); } ).join();
    else if ( how == L"terminate" )
        std::terminate();
    else if ( how == L"abort" )
        abort();
    else if ( how == L"reset" )
    {
        std::set_terminate( nullptr );
        std::terminate();
    }
    // Reached only when nothing ended the process: a code the parent does
    // not take for the handler's.
    ADD_FAILURE() << "still running";
}
