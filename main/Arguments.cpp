/*
 * Turns the command line into arguments and picks the run mode from argument 1. In Dispatch only
 * NotServiceException leads from service mode to application mode; other exceptions pass to the
 * caller.
 */
#include "main/Arguments.h"

#include "drivermanagement/gen4/vxclean01/Constants.h"
#include "foundation/LString.h"
#include "main/Application.h"
#include "main/Service.h"

namespace Main {

namespace {

bool IsBlank( wchar_t c )
{
    return c == L' ' || c == L'\t';
}

} // namespace

// For example, "C:\a b\x.exe" svc gives C:\a b\x.exe and svc.
LUnicodeStringArray SplitArguments( const LUnicodeString &line )
{
    LUnicodeStringArray arguments;
    const wchar_t *p = line.Data();
    const wchar_t *end = p + line.Length();

    LUnicodeString token;
    bool inQuotes = false;
    for ( ; p != end; ++p )
    {
        if ( *p == L'"' )
            inQuotes = !inQuotes;
        else if ( IsBlank( *p ) && !inQuotes )
        {
            // The break skips the loop's own increment, so the blank that ends the path is stepped
            // over here.
            ++p;
            break;
        }
        else
            token += *p;
    }
    arguments.Append( token );

    while ( p != end )
    {
        while ( p != end && IsBlank( *p ) )
            ++p;
        token = L"";
        while ( p != end && !IsBlank( *p ) )
            token += *p++;
        // Blanks at the end of the line leave an empty token, which must not become an argument.
        if ( token.Length() != 0 )
            arguments.Append( token );
    }
    return arguments;
}

LUnicodeStringArray GetArguments()
{
    LUnicodeString line;
    line.Assign( LString( ::GetCommandLineA() ) );
    return SplitArguments( line );
}

int Dispatch()
{
    LUnicodeStringArray arguments = GetArguments();
    if ( arguments.Length() >= 2 && arguments[ 1 ] == LUnicodeString( DriverManagement::Gen4::WinNT::vxclean01::ServiceModeWord ) )
    {
        try
        {
            return Service::Run();
        }
        catch ( const Service::NotServiceException & )
        {
            // Started by hand with "svc": show what the program is.
        }
    }
    return Application::Run();
}

} // namespace Main
