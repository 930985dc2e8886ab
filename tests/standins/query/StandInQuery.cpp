// A stand-in for the installed remover executable, for the tests of the
// question installers ask it (whether the drivers may go, answered by the
// exit code of "...\vxclean01.exe" can-remove-now). A test copies it into
// the system directory as vxclean01.exe; it answers nothing by itself:
//
//   VX_STANDIN_EXIT_CODE      the exit code, a 32-bit number (decimal, or
//                             hexadecimal after 0x; missing: 0)
//   VX_STANDIN_COMMAND_LINE   a file to which the command line is written,
//                             as UTF-8, before the program ends
//
// Both are environment variables, which the program inherits from the test.
// It uses Win32 alone, not the code it stands in for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <wchar.h>

namespace {

void WriteCommandLine()
{
    wchar_t path[ MAX_PATH + 1 ] = {};
    const DWORD length = ::GetEnvironmentVariableW( L"VX_STANDIN_COMMAND_LINE", path, MAX_PATH );
    if ( length == 0 || length >= MAX_PATH )
        return;
    const wchar_t *line = ::GetCommandLineW();
    const int size = ::WideCharToMultiByte( CP_UTF8, 0, line, -1, 0, 0, 0, 0 );
    if ( size <= 1 )
        return;
    char *text = static_cast< char * >( ::HeapAlloc( ::GetProcessHeap(), 0, static_cast< SIZE_T >( size ) ) );
    if ( !text )
        return;
    ::WideCharToMultiByte( CP_UTF8, 0, line, -1, text, size, 0, 0 );
    HANDLE file = ::CreateFileW( path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
    if ( file != INVALID_HANDLE_VALUE )
    {
        DWORD written = 0;
        ::WriteFile( file, text, static_cast< DWORD >( size - 1 ), &written, 0 );
        ::CloseHandle( file );
    }
    ::HeapFree( ::GetProcessHeap(), 0, text );
}

UINT ExitCode()
{
    wchar_t text[ 32 ] = {};
    const DWORD length = ::GetEnvironmentVariableW( L"VX_STANDIN_EXIT_CODE", text, 31 );
    if ( length == 0 || length >= 31 )
        return 0;
    return static_cast< UINT >( wcstoul( text, 0, 0 ) );
}

} // namespace

int wmain()
{
    WriteCommandLine();
    // ExitProcess carries all 32 bits, where a return from wmain would too
    // but reads as an int.
    ::ExitProcess( ExitCode() );
}
