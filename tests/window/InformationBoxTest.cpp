// Information mode as a person sees it, on the test run's Xvfb display: the
// program shows a real message box, found here by its caption; its text is
// read back from its child windows, its icon from the screen, and a posted
// click on OK closes it.
#include "support/ChildProcess.h"
#include "TestPaths.h"

#include "BuildSettings.h"
#include "drivermanagement/gen4/vxclean01/Constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <wchar.h>

namespace {

using VxTest::ChildProcess;

// FindBox matches this as the whole window title, so a change to the program's caption shows up
// here as a box that never appears.
const wchar_t Caption[] = L"CV Valdrin Drivers Auto Removal (v1)";
// The description's fixed beginning and its ending, which names the support
// link of the build.
const wchar_t Beginning[] = L"This service will automatically uninstall CV Valdrin drivers when you don't need them "
                            L"anymore to launch any applications used them. After uninstalling the drivers, the "
                            L"service will also uninstall itself. ";
const wchar_t Ending[] = L" To view information on CV Valdrin drivers, or to uninstall drivers manually, visit "
                         VXCLEAN01_SUPPORT_LINK L".";

// In milliseconds. The waits for the box, its buttons, its icon and the program's end each get the
// full amount.
const DWORD Deadline = 30000;

bool Expired( DWORD start )
{
    // The unsigned subtraction stays right when the tick count wraps to zero: start 0xFFFFFF00 and
    // now 0x100 give 0x200, which is 512 ms.
    return ::GetTickCount() - start > Deadline;
}

// A snapshot of one child window. Text and visibility do not follow later changes; ChildrenOf has
// to be called again for those.
struct Child
{
    HWND window;
    std::wstring className;
    std::wstring text;
    int id;
    LONG style;
    bool visible;
};

std::wstring ClassOf( HWND window )
{
    // Zeroed so that a failed call yields an empty name.
    wchar_t name[ 256 ] = {};
    ::GetClassNameW( window, name, 256 );
    return name;
}

std::wstring TextOf( HWND window )
{
    // The reported length excludes the terminating null, so the buffer needs more than that; the
    // extra room also keeps it from being empty for a window without text.
    std::vector< wchar_t > text( static_cast< size_t >( ::GetWindowTextLengthW( window ) ) + 2 );
    const int length = ::GetWindowTextW( window, text.data(), static_cast< int >( text.size() ) );
    return std::wstring( text.data(), length > 0 ? static_cast< size_t >( length ) : 0 );
}

std::vector< Child > ChildrenOf( HWND box )
{
    // Handles are gathered first and queried afterwards. The lambda captures nothing, as it must
    // convert to a plain callback, so the list reaches it through the LPARAM.
    std::vector< HWND > windows;
    ::EnumChildWindows(
        box,
        []( HWND window, LPARAM list ) -> BOOL {
            reinterpret_cast< std::vector< HWND > * >( list )->push_back( window );
            return TRUE;
        },
        reinterpret_cast< LPARAM >( &windows ) );
    std::vector< Child > children;
    for ( HWND window : windows )
        children.push_back( { window, ClassOf( window ), TextOf( window ), ::GetDlgCtrlID( window ),
                              ::GetWindowLongW( window, GWL_STYLE ), ::IsWindowVisible( window ) != FALSE } );
    return children;
}

bool IsClass( const Child &child, const wchar_t *name )
{
    // Window class names are case-insensitive in Windows, so "Button" and "BUTTON" must count as
    // the same.
    return _wcsicmp( child.className.c_str(), name ) == 0;
}

bool IsIcon( const Child &child )
{
    // The static control type is a number in the low bits, not a flag. SS_ICON is 3, so a bare bit
    // test would also accept SS_CENTER (1) and SS_RIGHT (2).
    return IsClass( child, L"Static" ) && ( child.style & SS_TYPEMASK ) == SS_ICON;
}

// The top-level dialog window of the process with the caption, or null.
HWND FindBox( DWORD processId )
{
    // Passing the previous match back in continues the search after it, so a box with the same
    // caption from another process is skipped, not mistaken for ours.
    for ( HWND window = 0; ( window = ::FindWindowExW( 0, window, L"#32770", Caption ) ) != 0; )
    {
        DWORD owner = 0;
        ::GetWindowThreadProcessId( window, &owner );
        if ( owner == processId )
            return window;
    }
    return 0;
}

// 32-bit pixels of a width x height picture.
typedef std::vector< unsigned int > Pixels;

// An off-screen bitmap that GDI can draw into and whose pixels can be read directly. It owns its
// device context and bitmap.
class Picture
{
public:
    Picture( int width, int height ) : m_width( width ), m_height( height )
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof( info.bmiHeader );
        info.bmiHeader.biWidth = width;
        // A negative height makes the rows run from the top down, so pixel 0 is the top left
        // corner, which IconOnScreen relies on.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        // At 32 bits a row needs no padding, so Read can take width * height pixels as one run.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_dc = ::CreateCompatibleDC( 0 );
        m_bitmap = ::CreateDIBSection( m_dc, &info, DIB_RGB_COLORS, &m_bits, 0, 0 );
        m_old = ::SelectObject( m_dc, m_bitmap );
    }
    // The old bitmap goes back first, because a bitmap should not be deleted while it is selected
    // into a device context.
    ~Picture()
    {
        ::SelectObject( m_dc, m_old );
        ::DeleteObject( m_bitmap );
        ::DeleteDC( m_dc );
    }
    // A copy would release the same handles a second time.
    Picture( const Picture & ) = delete;
    Picture &operator=( const Picture & ) = delete;

    HDC Dc() const { return m_dc; }
    // GDI may batch drawing calls, so they are flushed before the memory is read. The result is a
    // copy and outlives the picture.
    Pixels Read() const
    {
        ::GdiFlush();
        const unsigned int *bits = static_cast< const unsigned int * >( m_bits );
        return Pixels( bits, bits + m_width * m_height );
    }

private:
    int m_width;
    int m_height;
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
    void *m_bits = 0;
};

// What the screen shows inside the rectangle.
Pixels Capture( const RECT &r )
{
    // The rectangle is in screen coordinates, and whatever covers it at that moment is captured
    // too.
    Picture picture( r.right - r.left, r.bottom - r.top );
    HDC screen = ::GetDC( 0 );
    ::BitBlt( picture.Dc(), 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY );
    ::ReleaseDC( 0, screen );
    return picture.Read();
}

// A standard icon drawn at the size over a plain background.
Pixels Draw( const wchar_t *icon, int width, int height, unsigned int background )
{
    Picture picture( width, height );
    // Pixels are 0xRRGGBB while a COLORREF is 0xBBGGRR, so the channels are taken apart: 0x112233
    // becomes RGB( 0x11, 0x22, 0x33 ), stored as 0x332211.
    HBRUSH brush = ::CreateSolidBrush( RGB( ( background >> 16 ) & 0xFF, ( background >> 8 ) & 0xFF, background & 0xFF ) );
    const RECT all = { 0, 0, width, height };
    ::FillRect( picture.Dc(), &all, brush );
    ::DeleteObject( brush );
    ::DrawIconEx( picture.Dc(), 0, 0, ::LoadIconW( 0, icon ), width, height, 0, 0, DI_NORMAL );
    return picture.Read();
}

// Counts differing pixels by colour only; the top byte is masked off because it carries no colour
// in these bitmaps.
unsigned int Differences( const Pixels &a, const Pixels &b )
{
    unsigned int count = 0;
    for ( size_t i = 0; i < a.size() && i < b.size(); ++i )
        count += ( a[ i ] & 0xFFFFFF ) != ( b[ i ] & 0xFFFFFF );
    return count;
}

struct StandardIcon
{
    const wchar_t *name;
    const wchar_t *resource;
};

const StandardIcon StandardIcons[] = {
    { L"information", IDI_INFORMATION },
    { L"warning", IDI_WARNING },
    { L"error", IDI_ERROR },
    { L"question", IDI_QUESTION },
};

// The name of the standard icon the screen shows in the rectangle, once it
// matches one exactly; the last differences when none has until the deadline.
std::wstring IconOnScreen( const RECT &r, std::wstring &differences )
{
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const DWORD start = ::GetTickCount();
    for ( ;; )
    {
        // Captured anew each round, since the box may still be painting.
        const Pixels shown = Capture( r );
        // The icons are round or triangular: the corner shows the background.
        const unsigned int background = shown.empty() ? 0 : shown[ 0 ];
        // Keeps only the last round's counts for the failure message.
        differences.clear();
        for ( const StandardIcon &icon : StandardIcons )
        {
            // Drawing over the background seen on screen makes the transparent parts agree, so an
            // exact match is possible.
            const unsigned int count = Differences( shown, Draw( icon.resource, width, height, background ) );
            if ( count == 0 )
                return icon.name;
            differences += std::wstring( icon.name ) + L" " + std::to_wstring( count ) + L" ";
        }
        // Checked after the comparison, so at least one full round is made.
        if ( Expired( start ) )
            return L"(none)";
        ::Sleep( 100 );
    }
}

// The parameter is the tail of the command line, appended unchanged after the quoted path, so it
// brings its own leading space.
class InformationBox : public testing::TestWithParam< const wchar_t * >
{
};

TEST_P( InformationBox, ShowsTheDescriptionWithOneOkButtonAndEndsWithOne )
{
    const std::wstring line = std::wstring( L"\"" ) + VX_PROGRAM_PATH + L"\"" + GetParam();
    ChildProcess program;
    ASSERT_TRUE( program.Start( VX_PROGRAM_PATH, line ) ) << program.StartError();

    HWND box = 0;
    for ( const DWORD start = ::GetTickCount(); !box; ::Sleep( 50 ) )
    {
        // Polled together with the program's state, so an early exit fails at once and does not
        // use up the deadline.
        box = FindBox( program.Id() );
        ASSERT_FALSE( !box && program.HasEnded() ) << "the program ended with " << program.ExitCode()
                                                    << " before its box appeared";
        ASSERT_FALSE( !box && Expired( start ) ) << "no box within " << Deadline << " ms";
    }

    EXPECT_EQ( nullptr, ::GetWindow( box, GW_OWNER ) );

    // The box is found as soon as it exists; its buttons are visible once it
    // has been set up and shown.
    std::vector< Child > children;
    // These point into children, so they are cleared and rebuilt whenever that vector is replaced,
    // and children must stay untouched after the loop.
    std::vector< const Child * > buttons;
    const DWORD start = ::GetTickCount();
    do
    {
        ::Sleep( 50 );
        children = ChildrenOf( box );
        buttons.clear();
        for ( const Child &child : children )
            if ( IsClass( child, L"Button" ) && child.visible )
                buttons.push_back( &child );
    } while ( buttons.empty() && !Expired( start ) );

    // Hidden buttons were left out above. If the deadline passed without a visible one, the count
    // is 0 and the test stops here.
    ASSERT_EQ( 1u, buttons.size() );
    EXPECT_EQ( IDOK, buttons[ 0 ]->id );

    std::vector< std::wstring > texts;
    const Child *icon = 0;
    for ( const Child &child : children )
    {
        if ( !child.visible || !IsClass( child, L"Static" ) )
            continue;
        // Tested before the text, so that any text of the icon control is not counted as a
        // message.
        if ( IsIcon( child ) )
            icon = &child;
        else if ( !child.text.empty() )
            texts.push_back( child.text );
    }
    ASSERT_EQ( 1u, texts.size() );
    const std::wstring &text = texts[ 0 ];
    EXPECT_EQ( 0u, text.find( Beginning ) ) << text.c_str();
    const std::wstring ending = Ending;
    // The size is compared first because the subtraction would wrap around for a text shorter than
    // the ending.
    EXPECT_TRUE( text.size() > ending.size() && text.compare( text.size() - ending.size(), ending.size(), ending ) == 0 )
        << text.c_str();
    // The checks above use literals written in this test, so they also catch a changed constant,
    // which this comparison alone would accept.
    EXPECT_EQ( DriverManagement::Gen4::WinNT::vxclean01::Description, text );

    ASSERT_NE( nullptr, icon ) << "no icon";
    RECT r = {};
    ASSERT_TRUE( ::GetWindowRect( icon->window, &r ) );
    std::wstring differences;
    EXPECT_EQ( L"information", IconOnScreen( r, differences ) ) << "differing pixels: " << differences.c_str();

    // Posted, not sent, so the test does not block while the box handles it; the end of the
    // program is awaited separately below.
    ASSERT_TRUE( ::PostMessageW( box, WM_COMMAND, MAKEWPARAM( IDOK, BN_CLICKED ), 0 ) ) << ::GetLastError();
    ASSERT_TRUE( program.WaitForEnd( Deadline ) ) << "the box did not close";
    EXPECT_EQ( 1u, program.ExitCode() );
}

// What follows the quoted program path: every case is information mode.
INSTANTIATE_TEST_SUITE_P( CommandLines, InformationBox,
                          testing::Values( L"", L" svc", L" can-remove-now extra", L" \"can-remove-now\"" ) );

} // namespace
