// File mappings and their views over Wine's real files.
#include "support/FileTestSupport.h"

#include "system/File.h"
#include "system/FileMapping.h"
#include "system/FileMappingView.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

using LCommon::System::File;
using LCommon::System::FileMapping;
using LCommon::System::FileMappingView;
using namespace FileTests;

namespace {

// Byte i is ( i * 7 + 3 ) & 0xFF: 3, 10, 17 and so on, 255 at i = 36, then 6 at i = 37. Neighbours
// always differ, and the sequence repeats after 256 bytes, since 7 has no factor in common with
// 256.
std::string Pattern( size_t size )
{
    std::string bytes( size, 0 );
    for ( size_t i = 0; i < size; ++i )
        bytes[ i ] = static_cast< char >( ( i * 7 + 3 ) & 0xFF );
    return bytes;
}

// Copies the bytes out, so the string may outlive the view. The length is passed explicitly
// because contents may hold zero bytes. Nothing checks it against the view: the caller must keep
// size within what is mapped.
std::string Bytes( const LPtrRef< FileMappingView > &view, size_t size )
{
    return std::string( static_cast< const char * >( view->GetBase() ), size );
}

// Whether another writer could open the file now, that is, whether no handle
// of ours holds it.
bool IsReleased( const std::wstring &path )
{
    // Share mode 0 together with read and write access makes the open fail while any other handle
    // to the file is open, even one that only reads and shares reading.
    HANDLE raw = ::CreateFileW( path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0 );
    if ( raw == INVALID_HANDLE_VALUE )
        return false;
    ::CloseHandle( raw );
    return true;
}

class FileMappingTest : public testing::Test
{
protected:
    // gtest builds a new fixture object for every test, so no test works in the folder object of
    // another.
    ScratchFolder folder;
};

} // namespace

TEST_F( FileMappingTest, AccessTables )
{
    // WriteCopy asks for a file opened for writing too, although writes through such a view stay
    // private to it.
    struct
    {
        FileMapping::AccessType mapping;
        File::AccessType file;
    } const files[] = {
        { FileMapping::ReadOnly, File::Read },
        { FileMapping::ReadWrite, File::ReadWrite },
        { FileMapping::WriteCopy, File::ReadWrite },
        { FileMapping::ExecuteRead, File::ReadExecute },
        { FileMapping::ExecuteReadWrite, File::ReadWriteExecute },
    };
    for ( const auto &row : files )
        EXPECT_EQ( FileMapping::ToFileAccess( row.mapping ), row.file ) << "mapping access " << row.mapping;

    // The view's access kinds 0 to 4 carry the same numbers as the mapping's, so the translation
    // must give back the number it was given.
    for ( unsigned int access = 0; access <= 4; ++access )
        EXPECT_EQ( unsigned( FileMappingView::ToMappingAccess( static_cast< FileMappingView::AccessType >( access ) ) ),
                   access );

    // 5 is the first value past the five access kinds. Both translations must stop there with an
    // assertion and not hand on some default access.
    EXPECT_TRUE( VxTest::RaisesAssertion( [] { FileMapping::ToFileAccess( static_cast< FileMapping::AccessType >( 5 ) ); },
                                 "Unreachable point" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion(
        [] { FileMappingView::ToMappingAccess( static_cast< FileMappingView::AccessType >( 5 ) ); }, "Unreachable point" ) );
}

TEST_F( FileMappingTest, OpenMapsTheWholeFile )
{
    // 10000 bytes end in the middle of a page, so the comparison below covers whole pages and a
    // partly filled last one.
    const std::string contents = Pattern( 10000 );
    const std::wstring path = folder.MakeFile( L"image.bin", contents );
    // Offset 0 with size 0 asks for everything from the start to the end of the file.
    const LPtrRef< FileMappingView > view = FileMappingView::Open( U( path ), FileMappingView::ReadOnly, 0, 0 );
    EXPECT_EQ( view->GetFile()->GetSize(), contents.size() );
    // The texts are compared outside the macro's own comparison, so a failure does not print 10000
    // unreadable bytes.
    EXPECT_TRUE( Bytes( view, contents.size() ) == contents );
}

TEST_F( FileMappingTest, EveryAccessKindMapsThroughOpen )
{
    const std::string contents = Pattern( 300 );
    const std::wstring path = folder.MakeFile( L"kinds.bin", contents );
    struct
    {
        FileMappingView::AccessType access;
        bool readable;
    } const kinds[] = {
        { FileMappingView::ReadOnly, true },
        { FileMappingView::ReadWrite, true },
        { FileMappingView::WriteCopy, true },
        // The execute views are mapped for running code; Wine maps them
        // without read access, so they are not read here.
        { FileMappingView::ExecuteRead, false },
        { FileMappingView::ExecuteReadWrite, false },
    };
    for ( const auto &kind : kinds )
    {
        SCOPED_TRACE( testing::Message() << "view access " << kind.access );
        // The view is dropped at the end of each pass and its file with it, so the handle of one
        // access kind cannot get in the way of the next open.
        const LPtrRef< FileMappingView > view = FileMappingView::Open( U( path ), kind.access, 0, 0 );
        EXPECT_NE( view->GetBase(), nullptr );
        if ( kind.readable )
        {
            EXPECT_TRUE( Bytes( view, contents.size() ) == contents );
        }
    }
}

TEST_F( FileMappingTest, WritesReachTheFileOnlyThroughAWritableView )
{
    const std::wstring path = folder.MakeFile( L"written.bin", "0123456789" );
    {
        // The block ends the view before the file is read back, so no handle of the test is open
        // by then. The private write must show in the view itself but not in the file.
        const LPtrRef< FileMappingView > copy = FileMappingView::Open( U( path ), FileMappingView::WriteCopy, 0, 0 );
        memcpy( copy->GetBase(), "copy", 4 );
        EXPECT_EQ( Bytes( copy, 10 ), "copy456789" );
    }
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "0123456789" );
    {
        const LPtrRef< FileMappingView > shared = FileMappingView::Open( U( path ), FileMappingView::ReadWrite, 0, 0 );
        // Four of the ten bytes are replaced. Nothing flushes them explicitly; they must be in the
        // file once the view is gone.
        memcpy( shared->GetBase(), "seen", 4 );
    }
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "seen456789" );
}

TEST_F( FileMappingTest, PartialViews )
{
    // A view may start only at a multiple of the allocation granularity.
    SYSTEM_INFO system;
    ::GetSystemInfo( &system );
    const size_t granularity = system.dwAllocationGranularity;
    // One full granule plus 1000 bytes: the second permitted offset then exists and has exactly
    // 1000 bytes behind it.
    const std::string contents = Pattern( granularity + 1000 );
    const std::wstring path = folder.MakeFile( L"partial.bin", contents );

    const LPtrRef< FileMappingView > head = FileMappingView::Open( U( path ), FileMappingView::ReadOnly, 0, 64 );
    EXPECT_TRUE( Bytes( head, 64 ) == contents.substr( 0, 64 ) );

    // The mapping reaches the end of the view, not only its size.
    const LPtrRef< FileMappingView > middle =
        FileMappingView::Open( U( path ), FileMappingView::ReadOnly, granularity, 500 );
    // With a granularity of 65536 this view covers the bytes 65536 to 66035. A mapping of just 500
    // bytes would end long before its start.
    EXPECT_TRUE( Bytes( middle, 500 ) == contents.substr( granularity, 500 ) );

    // Size 0 with an offset means from there to the end of the file, here the last 1000 bytes.
    const LPtrRef< FileMappingView > tail = FileMappingView::Open( U( path ), FileMappingView::ReadOnly, granularity, 0 );
    EXPECT_TRUE( Bytes( tail, 1000 ) == contents.substr( granularity ) );

    // Bytes 1 to 10 lie well inside the file, so only the unaligned offset can be the reason for
    // the error.
    EXPECT_TRUE( VxTest::RaisesWindowsError< FileMappingView::Exception >(
        [ & ] { FileMappingView::Open( U( path ), FileMappingView::ReadOnly, 1, 10 ); }, ERROR_MAPPED_ALIGNMENT ) );
}

TEST_F( FileMappingTest, AViewKeepsItsMappingAndFileAlive )
{
    const std::wstring path = folder.MakeFile( L"alive.bin", "alive" );
    // Declared outside the block so that it outlives the test's own references to the file and the
    // mapping.
    LPtrRef< FileMappingView > view;
    {
        LPtrRef< File > file = File::Open( U( path ), File::Read );
        LPtrRef< FileMapping > mapping( new FileMapping( file, FileMapping::ReadOnly, 0 ) );
        view = LPtrRef< FileMappingView >( new FileMappingView( mapping, FileMappingView::ReadOnly, 0, 0 ) );
        // The pointers are compared: mapping and view must hand out the very File object they were
        // built on, not a second one opened on the same path.
        EXPECT_EQ( mapping->GetFile().Get(), file.Get() );
        EXPECT_EQ( view->GetFile().Get(), file.Get() );
    }
    // Only the view is left; it still reads, and the file is still open.
    EXPECT_EQ( Bytes( view, 5 ), "alive" );
    EXPECT_EQ( view->GetFile()->GetSize(), 5u );
    EXPECT_FALSE( IsReleased( path ) );
    // Kept only as an address to ask about; after the next statement it must not be read through.
    const void *base = view->GetBase();
    // Assigning an empty reference drops the last one to the view, which in turn lets go of the
    // mapping and the file.
    view = LPtrRef< FileMappingView >();
    EXPECT_TRUE( IsReleased( path ) );
    // The view's pages are gone with it.
    MEMORY_BASIC_INFORMATION memory;
    // VirtualQuery answers the number of bytes it filled in, 0 on failure. The assertion ends the
    // test before an unfilled structure is looked at.
    ASSERT_EQ( sizeof( memory ), ::VirtualQuery( base, &memory, sizeof( memory ) ) );
    EXPECT_EQ( DWORD( MEM_FREE ), memory.State );
}

TEST_F( FileMappingTest, AViewBeyondTheFileFails )
{
    const std::wstring path = folder.MakeFile( L"short.bin", Pattern( 100 ) );
    // Size 0 makes the mapping as large as the file, 100 bytes. A view of 101 is then one byte too
    // long, although that byte lies in a page the mapping already touches.
    const LPtrRef< FileMapping > mapping = FileMapping::Open( U( path ), FileMapping::ReadOnly, 0 );
    // Past the file's bytes, within its first page and beyond it.
    for ( unsigned int size : { 101u, 4096u, 100000u } )
        EXPECT_TRUE( VxTest::RaisesWindowsError< FileMappingView::Exception >(
            [ & ] { FileMappingView( mapping, FileMappingView::ReadOnly, 0, size ); }, ERROR_ACCESS_DENIED ) )
            << "size " << size;

    // Through Open the mapping itself is as large as the view, and a
    // read-only mapping cannot grow the file: the mapping fails first (Wine
    // answers 8), and the file keeps its size.
    const unsigned long long size = mapping->GetFile()->GetSize();
    EXPECT_TRUE( VxTest::RaisesWindowsError< FileMapping::Exception >(
        [ & ] { FileMappingView::Open( U( path ), FileMappingView::ReadOnly, 0, 4096 ); }, ERROR_NOT_ENOUGH_MEMORY ) );
    // The size is read through the File opened earlier, whose handle stayed open during the failed
    // call.
    EXPECT_EQ( mapping->GetFile()->GetSize(), size );
}

TEST_F( FileMappingTest, MappingFailures )
{
    // A mapping of size 0 takes the file's size, and the system refuses to map a file that has no
    // bytes.
    const std::wstring empty = folder.MakeFile( L"empty.bin" );
    EXPECT_TRUE( VxTest::RaisesWindowsError< FileMapping::Exception >(
        [ & ] { FileMapping::Open( U( empty ), FileMapping::ReadOnly, 0 ); }, ERROR_FILE_INVALID ) );

    // A writable mapping needs a file opened for writing.
    const std::wstring path = folder.MakeFile( L"readonly.bin", "abc" );
    const LPtrRef< File > reader = File::Open( U( path ), File::Read );
    EXPECT_TRUE( VxTest::RaisesWindowsError< FileMapping::Exception >(
        [ & ] { FileMapping( reader, FileMapping::ReadWrite, 0 ); }, ERROR_ACCESS_DENIED ) );
    // A view needs the access of its mapping.
    const LPtrRef< FileMapping > readOnly( new FileMapping( reader, FileMapping::ReadOnly, 0 ) );
    // The mapping itself is valid and is used again below; it is the view's request to write that
    // fails.
    EXPECT_TRUE( VxTest::RaisesWindowsError< FileMappingView::Exception >(
        [ & ] { FileMappingView( readOnly, FileMappingView::ReadWrite, 0, 0 ); }, ERROR_ACCESS_DENIED ) );

    // Opening passes on the errors of the file.
    EXPECT_TRUE( ThrowsLeaf( Leaf::FileNotFound,
                             [ & ] { FileMappingView::Open( U( folder / L"missing.bin" ), FileMappingView::ReadOnly, 0, 0 ); },
                             2 ) );
    // An access outside the table is a programming error, so it must show as an assertion and not
    // as a Windows error.
    EXPECT_TRUE( VxTest::RaisesAssertion(
        [ & ] { FileMapping( reader, static_cast< FileMapping::AccessType >( 5 ), 0 ); }, "Unreachable point" ) );
    EXPECT_TRUE( VxTest::RaisesAssertion(
        [ & ] { FileMappingView( readOnly, static_cast< FileMappingView::AccessType >( 5 ), 0, 0 ); },
        "Unreachable point" ) );
}

TEST_F( FileMappingTest, AWritableMappingGrowsTheFile )
{
    const std::wstring path = folder.MakeFile( L"grown.bin", "abc" );
    // Creating the mapping already extends the file from 3 to 300 bytes, before any view exists.
    const LPtrRef< FileMapping > mapping = FileMapping::Open( U( path ), FileMapping::ReadWrite, 300 );
    EXPECT_EQ( mapping->GetFile()->GetSize(), 300u );
    // The view takes in the added bytes as well, which a file left at 3 bytes could not back. The
    // old contents stay at the front.
    const LPtrRef< FileMappingView > view( new FileMappingView( mapping, FileMappingView::ReadWrite, 0, 300 ) );
    EXPECT_EQ( Bytes( view, 3 ), "abc" );
}
