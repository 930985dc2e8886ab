// The kit's entry point: a console program, so that a script and a Windows
// Installer custom action read its output and its exit code; it never shows
// a window.
#include "foundation/Platform.h"
#include "setup/CommandLine.h"
#include "setup/Console.h"
#include "setup/ExitCode.h"
#include "setup/Kit.h"
#include "setup/Usage.h"
#include "system/Library.h"

int wmain( int argc, wchar_t **argv )
{
    using Setup::ExitCode;
    // The library first: every string lives in its memory manager.
    try
    {
        LCommon::System::InitializeLibrary( /*useNativeVersion=*/true );
    }
    catch ( ... )
    {
        Setup::Console::Error( L"vxsetup: failed: the library could not start\r\n" );
        return static_cast< int >( ExitCode::Failed );
    }
    ExitCode result = ExitCode::Failed;
    try
    {
        const Setup::CommandLine line( argc, argv );
        if ( line.IsValid() )
            result = Setup::Kit::Run( line );
        else
        {
            Setup::Console::Error( LUnicodeString( L"vxsetup: " ) + line.GetError() + L"\r\n\r\n" + Setup::UsageText );
            result = ExitCode::Usage;
        }
    }
    catch ( ... )
    {
        Setup::Console::Error( L"vxsetup: failed: an exception that is none of the library's\r\n" );
    }
    LCommon::System::ShutdownLibrary();
    return static_cast< int >( result );
}
