// Entry point of every test program: the library runs for the whole test run.
#include "system/Library.h"

#include <gtest/gtest.h>

int main( int argc, char **argv )
{
    testing::InitGoogleTest( &argc, argv );
    LCommon::System::InitializeLibrary( /*useNativeVersion=*/true );
    const int result = RUN_ALL_TESTS();
    LCommon::System::ShutdownLibrary();
    return result;
}
