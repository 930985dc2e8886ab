// Files and paths against Wine's real file system. Where Wine answers
// differently from Windows, the case says which of the two it shows.
#include "support/FileTestSupport.h"

#include "foundation/LUnicodeStringArray.h"
#include "system/File.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using LCommon::System::File;
using namespace FileTests;

namespace {

// A path of tens of thousands of characters on an existing drive, in
// components of 199 characters.
std::wstring OverlongPath()
{
    // 3 + 40000 characters, above the 32767 or so that Windows allows for a path. A backslash
    // comes at every 200th added character, so each component stays below the usual limit of 255
    // and only the total length is at fault. The last character is a backslash.
    std::wstring path = L"C:\\";
    for ( int i = 0; i < 40000; ++i )
        path += ( i % 200 == 199 ) ? L'\\' : L'a';
    return path;
}

// A drive path of exactly length characters.
std::wstring PathOfLength( size_t length )
{
    // A length below 3 still gives the three characters of the root. Backslashes land at the
    // indexes 99, 199 and so on, never two in a row, so the text is already in its full form and
    // GetFullPathName has nothing to shorten. A multiple of 100 would end in a backslash.
    std::wstring path = L"C:\\";
    while ( path.size() < length )
        path += ( path.size() % 100 == 99 ) ? L'\\' : L'p';
    return path;
}

std::wstring CurrentDirectory()
{
    // The array is zeroed and one element longer than the size passed on, so the text is
    // terminated whatever the call writes.
    wchar_t directory[ MAX_PATH + 1 ] = {};
    ::GetCurrentDirectoryW( MAX_PATH, directory );
    return directory;
}

// A path and the text an operation makes of it.
struct TextCase
{
    // Names the case in the message of a failed check.
    const char *what;
    std::wstring path;
    std::wstring expected;
};

class FileTest : public testing::Test
{
protected:
    // One folder object per test, since gtest builds the fixture anew for each; files made by one
    // test are not expected by another.
    ScratchFolder folder;
};

// The path is a function because it depends on the scratch folder, which exists only while a test
// runs. The test calls it with its own folder, and the function may also create what the case
// needs.
struct PathCase
{
    const char *what;
    std::function< std::wstring( const ScratchFolder & ) > path;
    // The exception class expected, checked together with the code: Plain stands for
    // File::Exception itself, so an operation without a leaf for a code must still keep that code.
    Leaf leaf;
    unsigned int code;
};

// The paths that no operation can reach, with what Wine answers for them.
std::vector< PathCase > UnreachablePaths()
{
    // Returned by value, so a test can append cases that hold for its own operation only. A
    // missing last component gives 2, a missing folder before it gives 3.
    return {
        { "missing file", []( const ScratchFolder &f ) { return f / L"missing.txt"; }, Leaf::FileNotFound, 2 },
        { "missing folder on the way", []( const ScratchFolder &f ) { return f / L"nofolder\\file.txt"; },
          Leaf::PathNotFound, 3 },
        { "invalid character", []( const ScratchFolder &f ) { return f / L"a<b"; }, Leaf::Plain, 123 },
        // Wine answers path not found for both; Windows answers the empty path
        // the same and the overlong one with 206.
        { "empty path", []( const ScratchFolder & ) { return std::wstring(); }, Leaf::PathNotFound, 3 },
        { "overlong path", []( const ScratchFolder & ) { return OverlongPath(); }, Leaf::PathNotFound, 3 },
    };
}

} // namespace

TEST_F( FileTest, OpenTurnsItsErrorsIntoLeaves )
{
    std::vector< PathCase > cases = UnreachablePaths();
    // Not in the shared list, because reading the attributes of a folder works.
    cases.push_back( { "a folder opened as a file", []( const ScratchFolder &f ) { return f.Path(); },
                       Leaf::AccessDenied, 5 } );
    for ( const PathCase &c : cases )
    {
        SCOPED_TRACE( c.what );
        const std::wstring path = c.path( folder );
        // Both ways to open are tried: Open, which picks the sharing itself, and the constructor
        // with sharing and disposition spelled out. They must report the same class and code.
        EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { File::Open( U( path ), File::Read ); }, c.code ) );
        EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { File( U( path ), File::ReadWrite, 0, 0, OPEN_EXISTING ); }, c.code ) );
    }
    // Opening existing only creates nothing; creating below a missing folder
    // makes no folder.
    EXPECT_FALSE( ScratchFolder::Exists( folder / L"missing.txt" ) );
    // Create makes the file but not the folders leading to it, so the missing folder is reported
    // with 3.
    EXPECT_TRUE( ThrowsLeaf( Leaf::PathNotFound, [ & ] { File::Create( U( folder / L"nofolder\\new.txt" ), File::ReadWrite ); }, 3 ) );
    EXPECT_FALSE( ScratchFolder::Exists( folder / L"nofolder" ) );
}

TEST_F( FileTest, TypicalShareLetsOnlyReadersShare )
{
    // 1 is FILE_SHARE_READ and 0 shares nothing: whoever may write holds the file alone.
    struct
    {
        File::AccessType access;
        unsigned int share;
    } const table[] = { { File::Read, 1 }, { File::ReadWrite, 0 }, { File::ReadExecute, 1 }, { File::ReadWriteExecute, 0 } };
    for ( const auto &row : table )
        EXPECT_EQ( File::TypicalShare( row.access ), row.share ) << "access " << row.access;
    // 4 is the first value past the four access kinds and must not be given a share mode by
    // default.
    EXPECT_TRUE( VxTest::RaisesAssertion( [] { File::TypicalShare( static_cast< File::AccessType >( 4 ) ); }, "Unreachable point" ) );
}

TEST_F( FileTest, SecondOpenMeetsTheShareOfTheFirst )
{
    const std::wstring path = folder.MakeFile( L"shared.txt", "contents" );
    // Both sides count. A held reader shares reading, so a second reader opens, but a second
    // writer asks for more than is shared and gets 32. A held writer shares nothing, so even a
    // reader is refused.
    struct
    {
        File::AccessType held;
        File::AccessType second;
        bool opens;
    } const cases[] = {
        { File::Read, File::Read, true },          { File::Read, File::ReadWrite, false },
        { File::ReadExecute, File::Read, true },   { File::ReadWrite, File::Read, false },
        { File::ReadWrite, File::ReadWrite, false }, { File::ReadWriteExecute, File::Read, false },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( testing::Message() << "held " << c.held << ", second " << c.second );
        // Lives until the end of the pass, so the second open runs while it is held and the next
        // pass starts with the file free.
        const LPtrRef< File > held = File::Open( U( path ), c.held );
        if ( c.opens )
            EXPECT_TRUE( File::Open( U( path ), c.second ).Valid() );
        else
            EXPECT_TRUE( ThrowsLeaf( Leaf::SharingViolation, [ & ] { File::Open( U( path ), c.second ); }, 32 ) );
    }
    // Once the holder is gone the file opens again.
    EXPECT_TRUE( File::Open( U( path ), File::ReadWrite ).Valid() );
}

TEST_F( FileTest, AccessOutsideTheTableFailsBeforeAnythingIsCreated )
{
    const std::wstring path = folder / L"never.txt";
    // CREATE_ALWAYS would make the file as soon as the system was called. That it is missing
    // afterwards shows that the access is checked first.
    EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { File( U( path ), 4, 0, 0, CREATE_ALWAYS ); }, "Unreachable point" ) );
    EXPECT_FALSE( ScratchFolder::Exists( path ) );
}

TEST_F( FileTest, CreateTruncatesAndOpenKeepsTheContents )
{
    const std::wstring path = folder.MakeFile( L"kept.txt", "twelve bytes" );
    // The File is a temporary and closes at the end of the statement. It shares nothing, so it
    // must be gone before ReadFile opens the path.
    EXPECT_EQ( File::Open( U( path ), File::ReadWrite )->GetSize(), 12u );
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "twelve bytes" );
    // Same path and access as above; only the disposition differs, and it empties the file to 0
    // bytes.
    EXPECT_EQ( File::Create( U( path ), File::ReadWrite )->GetSize(), 0u );
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "" );
}

TEST_F( FileTest, WriteAppendsAndAnswersTheCount )
{
    const std::wstring path = folder / L"written.txt";
    {
        // Closed by the end of the block, before the contents are read back: a file opened for
        // writing shares nothing.
        const LPtrRef< File > file = File::Create( U( path ), File::ReadWrite );
        // Each write goes on where the last one ended, and each answers its own count, not the
        // total: 3, 4 and 0 add up to the size of 7 checked below.
        EXPECT_EQ( file->Write( "abc", 3 ), 3u );
        EXPECT_EQ( file->Write( LBuffer( "defg", 4 ) ), 4u );
        // An empty buffer is a valid write of no bytes, not an error.
        EXPECT_EQ( file->Write( LBuffer() ), 0u );
        EXPECT_EQ( file->GetSize(), 7u );
    }
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "abcdefg" );

    // A file opened only to read refuses the write and keeps its bytes.
    const LPtrRef< File > reader = File::Open( U( path ), File::Read );
    // Opening succeeds with read access; the refusal comes only with the write, from both forms of
    // it.
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { reader->Write( "x", 1 ); }, 5 ) );
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { reader->Write( LBuffer( "x", 1 ) ); }, 5 ) );
    EXPECT_EQ( ScratchFolder::ReadFile( path ), "abcdefg" );
}

TEST_F( FileTest, GetSizeCombinesBothHalves )
{
    // Sparse files: the sizes cost no disk space.
    const unsigned long long sizes[] = { 0, 7, 0xFFFFFFFFull, 0x100000000ull, 0x100000005ull };
    // The system can give a size as two halves of 32 bits. 0xFFFFFFFF has a low half that also
    // stands for failure, 0x100000000 has a low half of 0, and 0x100000005 needs both halves: 1 *
    // 2^32 + 5.
    for ( unsigned long long size : sizes )
    {
        SCOPED_TRACE( testing::Message() << "size " << size );
        const std::wstring path = folder / L"sized.bin";
        // Made with the system's own calls, so the expected size does not depend on the class
        // under test. CREATE_ALWAYS empties the file left by the pass before.
        HANDLE raw = ::CreateFileW( path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
        ASSERT_NE( raw, INVALID_HANDLE_VALUE );
        LARGE_INTEGER end;
        end.QuadPart = static_cast< LONGLONG >( size );
        // Moving the position past the end changes nothing yet; SetEndOfFile then makes that
        // position the file's length without writing the bytes between.
        EXPECT_TRUE( ::SetFilePointerEx( raw, end, 0, FILE_BEGIN ) && ::SetEndOfFile( raw ) );
        ::CloseHandle( raw );

        const LPtrRef< File > file = File::Open( U( path ), File::Read );
        // A stale error must not turn a low half of all ones into a failure.
        ::SetLastError( ERROR_ACCESS_DENIED );
        EXPECT_EQ( file->GetSize(), size );
    }
}

TEST_F( FileTest, SetTimeSetsAllThreeTimes )
{
    const std::wstring path = folder / L"stamped.txt";
    // The three values differ in their high and in their low halves, so swapped arguments or a
    // half taken from the wrong time would show.
    const unsigned long long creation = 0x01D1000011112220ull;
    const unsigned long long lastAccess = 0x01D2000022223330ull;
    const unsigned long long lastWrite = 0x01D3000033334440ull;
    // The temporary File closes with this statement. The open below shares only reading, so it
    // would fail while a handle with write access remained.
    File::Create( U( path ), File::ReadWrite )->SetTime( creation, lastAccess, lastWrite );

    HANDLE raw = ::CreateFileW( path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( raw, INVALID_HANDLE_VALUE );
    FILETIME times[ 3 ] = {};
    EXPECT_TRUE( ::GetFileTime( raw, &times[ 0 ], &times[ 1 ], &times[ 2 ] ) );
    ::CloseHandle( raw );
    // Joins the halves of a FILETIME into one number: 0x01D20000 and 0x22223330 give
    // 0x01D2000022223330. The cast must come before the shift, since shifting a 32-bit value by 32
    // is undefined.
    const auto count = []( const FILETIME &time ) {
        return ( static_cast< unsigned long long >( time.dwHighDateTime ) << 32 ) | time.dwLowDateTime;
    };
    // Wine keeps no creation time of its own and reports the last write
    // there; Windows keeps all three. The other two show that every time
    // reached its own place.
    EXPECT_EQ( count( times[ 1 ] ), lastAccess );
    EXPECT_EQ( count( times[ 2 ] ), lastWrite );
}

TEST_F( FileTest, IsExistSearchesThePath )
{
    // These two entries are what the patterns below search: pres*.txt finds present.txt, while
    // *.none matches neither.
    folder.MakeFile( L"present.txt" );
    folder.MakeFolder( L"sub" );
    struct
    {
        const char *what;
        std::wstring path;
        // IsExist answers a number, 1 or 0. The codes for a missing file or folder count as the
        // answer 0 and raise nothing.
        unsigned int exists;
    } const cases[] = {
        { "file", folder / L"present.txt", 1 },
        { "folder", folder / L"sub", 1 },
        { "pattern that matches", folder / L"pres*.txt", 1 },
        { "pattern that matches nothing", folder / L"*.none", 0 },
        { "missing file", folder / L"missing.txt", 0 },
        { "missing folder on the way", folder / L"nofolder\\file.txt", 0 },
        // The search lists what is in a folder: a folder path with a trailing
        // backslash and a drive root find nothing (Wine answers 2).
        { "folder with a trailing backslash", folder / L"sub\\", 0 },
        { "drive root", L"C:\\", 0 },
        { "empty path", L"", 0 },
        { "overlong path", OverlongPath(), 0 },
    };
    for ( const auto &c : cases )
        EXPECT_EQ( File::IsExist( U( c.path ) ), c.exists ) << c.what;

    // Any other code is an error, not an answer.
    EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::IsExist( U( folder / L"present.txt\\inner" ) ); }, 123 ) );
}

TEST_F( FileTest, AttributesRoundTrip )
{
    const std::wstring path = folder.MakeFile( L"flags.txt" );
    File::SetAttributes( U( path ), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN );
    EXPECT_EQ( File::GetAttributes( U( path ) ) & ( FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN ),
               unsigned( FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN ) );
    // Compares the whole value, so attributes that the test did not set must come through
    // unchanged as well.
    EXPECT_EQ( File::GetAttributes( U( path ) ), ::GetFileAttributesW( path.c_str() ) );
    // Setting replaces the attributes and does not add to them, so NORMAL takes the read-only flag
    // away. That flag would otherwise also refuse a delete of the file.
    File::SetAttributes( U( path ), FILE_ATTRIBUTE_NORMAL );
    EXPECT_EQ( File::GetAttributes( U( path ) ) & FILE_ATTRIBUTE_READONLY, 0u );
    // A folder is a valid path here and is told apart by its directory flag.
    EXPECT_NE( File::GetAttributes( U( folder.Path() ) ) & FILE_ATTRIBUTE_DIRECTORY, 0u );
}

TEST_F( FileTest, AttributesOfUnreachablePaths )
{
    std::vector< PathCase > cases = UnreachablePaths();
    // Wine answers 3 for a file used as a folder here.
    cases.push_back( { "file used as a folder",
                       []( const ScratchFolder &f ) { return f.MakeFile( L"plain.txt" ) + L"\\inner"; },
                       Leaf::PathNotFound, 3 } );
    for ( const PathCase &c : cases )
    {
        SCOPED_TRACE( c.what );
        // Called once per case, because the function of the added case creates plain.txt each time
        // it runs. Both checks below then use the same path.
        const std::wstring path = c.path( folder );
        EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { File::GetAttributes( U( path ) ); }, c.code ) );
        // Setting must fail with the same class and code as reading does.
        EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { File::SetAttributes( U( path ), FILE_ATTRIBUTE_NORMAL ); }, c.code ) );
    }
}

TEST_F( FileTest, DeleteRemovesTheFile )
{
    const std::wstring path = folder.MakeFile( L"doomed.txt" );
    File::Delete( U( path ) );
    EXPECT_FALSE( ScratchFolder::Exists( path ) );
}

TEST_F( FileTest, DeleteTurnsItsErrorsIntoLeaves )
{
    // The list is a temporary, which the loop keeps alive until it ends.
    for ( const PathCase &c : UnreachablePaths() )
    {
        SCOPED_TRACE( c.what );
        const std::wstring path = c.path( folder );
        EXPECT_TRUE( ThrowsLeaf( c.leaf, [ & ] { File::Delete( U( path ) ); }, c.code ) );
    }

    // Files that stay, each with the reason.
    const std::wstring readOnly = folder.MakeFile( L"readonly.txt", "kept" );
    // An assertion, because without the flag the delete below would succeed and the case would
    // show nothing about read-only files.
    ASSERT_TRUE( ::SetFileAttributesW( readOnly.c_str(), FILE_ATTRIBUTE_READONLY ) );
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { File::Delete( U( readOnly ) ); }, 5 ) );
    EXPECT_EQ( ScratchFolder::ReadFile( readOnly ), "kept" );

    const std::wstring sub = folder.MakeFolder( L"sub" );
    // Delete is for files only: a folder is refused with 5, even an empty one.
    EXPECT_TRUE( ThrowsLeaf( Leaf::AccessDenied, [ & ] { File::Delete( U( sub ) ); }, 5 ) );
    EXPECT_TRUE( ScratchFolder::Exists( sub ) );

    // Open without delete sharing, as another program would hold it.
    const std::wstring held = folder.MakeFile( L"held.txt", "kept" );
    // A delete needs FILE_SHARE_DELETE from every open handle. This one shares reading only, so
    // the delete meets a sharing violation.
    HANDLE holder = ::CreateFileW( held.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( holder, INVALID_HANDLE_VALUE );
    EXPECT_TRUE( ThrowsLeaf( Leaf::SharingViolation, [ & ] { File::Delete( U( held ) ); }, 32 ) );
    ::CloseHandle( holder );
    EXPECT_EQ( ScratchFolder::ReadFile( held ), "kept" );
}

TEST_F( FileTest, RestartOperationsAreRegisteredWithTheSystem )
{
    const std::wstring from = folder.MakeFile( L"pending.txt" );
    const std::wstring to = folder / L"moved.txt";
    // The system records these operations under the full path with this prefix, so the entry must
    // be looked up by the same text.
    const std::wstring source = L"\\??\\" + from;
    // An empty text that has its terminator, unlike LUnicodeString().
    LUnicodeString emptyText;
    // Appending, even of nothing, is what gives the text its terminator. The check below holds the
    // test to that, as the third case would otherwise repeat the second.
    emptyText += LUnicodeString();
    ASSERT_NE( emptyText.Data(), nullptr );
    struct
    {
        const char *what;
        std::function< void() > call;
        // The target recorded for the source. An empty one means that the file is deleted at the
        // restart, so moving to either kind of empty text must register the same as
        // DeleteAfterReboot.
        std::wstring target;
    } const cases[] = {
        { "DeleteAfterReboot", [ & ] { File::DeleteAfterReboot( U( from ) ); }, L"" },
        { "MoveAfterReboot with an empty target", [ & ] { File::MoveAfterReboot( U( from ), LUnicodeString() ); }, L"" },
        // The system takes an empty text for a name and refuses it (Wine: 3).
        { "MoveAfterReboot with an empty text target", [ & ] { File::MoveAfterReboot( U( from ), emptyText ); }, L"" },
        { "MoveAfterReboot", [ & ] { File::MoveAfterReboot( U( from ), U( to ) ); }, L"\\??\\" + to },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        c.call();
        EXPECT_EQ( Narrow( PendingTarget( source ) ), Narrow( c.target ) );
        // All cases use the same source, so an entry left behind could pass for the result of the
        // next case, and the system would act on it at a restart.
        ForgetPending( source );
        // "(none)" stands for no entry at all, which must stay distinct from an entry with an
        // empty target.
        EXPECT_EQ( Narrow( PendingTarget( source ) ), "(none)" );
    }
    // Nothing happens before the restart.
    EXPECT_TRUE( ScratchFolder::Exists( from ) );
}

TEST_F( FileTest, RestartOperationsWithoutTheMoveFunctionFailWith120 )
{
    const std::wstring from = folder.MakeFile( L"pending.txt" );
    {
        // Takes the function away for the length of the block, as on a system that lacks it. The
        // block ends before the last check, which needs the pointer back in place.
        LateBoundGap< decltype( LLateBound().MoveFileExW ) > gap( LLateBound().MoveFileExW );
        // A plain File::Exception: only the volume query has a leaf for 120.
        EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::DeleteAfterReboot( U( from ) ); }, 120 ) );
        EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::MoveAfterReboot( U( from ), U( folder / L"x" ) ); }, 120 ) );
    }
    // The failed calls must not have left an entry by some other way.
    EXPECT_EQ( Narrow( PendingTarget( L"\\??\\" + from ) ), "(none)" );
    EXPECT_NE( LLateBound().MoveFileExW, nullptr );
}

TEST_F( FileTest, RestartOperationsOfUnreachablePathsAreFileExceptions )
{
    // Wine registers missing files without complaint; what it refuses keeps
    // its code but gets no leaf.
    const std::wstring overlong = OverlongPath();
    // An LUnicodeString() has no text at all. The same code 3 gets the PathNotFound leaf when a
    // file is opened, but none here.
    EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::DeleteAfterReboot( LUnicodeString() ); }, 3 ) );
    EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::DeleteAfterReboot( U( overlong ) ); }, 3 ) );
}

TEST_F( FileTest, GetFullPathNameGivesTheWholePath )
{
    // Only the text is worked out, so none of these paths has to exist. The parent step removes
    // the folder before it, and the case of the drive letter is kept.
    const TextCase cases[] = {
        { "relative name", L"name.txt", CurrentDirectory() + L"\\name.txt" },
        { "dots", L"C:\\a\\..\\b\\.\\c", L"C:\\b\\c" },
        { "lower-case drive", L"c:\\x", L"c:\\x" },
        { "network path", L"\\\\srv\\shr\\dir\\f", L"\\\\srv\\shr\\dir\\f" },
        { "overlong path", OverlongPath(), OverlongPath() },
    };
    for ( const auto &c : cases )
        EXPECT_EQ( Narrow( Text( File::GetFullPathName( U( c.path ) ) ) ), Narrow( c.expected ) ) << c.what;

    // Around the first room of 260 characters and its doubling.
    for ( size_t length : { 258, 259, 260, 261, 262, 519, 520, 521, 1041 } )
    {
        // The terminator needs room too: 259 characters just fill 260 and 519 just fill 520, while
        // 260 and 520 are one too many. 1041 also passes the next doubling, 1040, so growing only
        // once or twice is not enough.
        const std::wstring path = PathOfLength( length );
        const LUnicodeString full = File::GetFullPathName( U( path ) );
        // Checked apart from the text: a cut result or a terminator counted as a character shows
        // here as a wrong number.
        EXPECT_EQ( full.Length(), length );
        EXPECT_TRUE( Text( full ) == path ) << "length " << length;
    }
}

TEST_F( FileTest, GetFullPathNameOfTheEmptyPathIsAnInvalidName )
{
    // The system answers 0 and leaves the last error alone: an earlier code
    // must not come back as the reason.
    ::SetLastError( ERROR_FILE_NOT_FOUND );
    // 123 is the code for an invalid name. A 2 here would be the error planted above.
    EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [] { File::GetFullPathName( LUnicodeString() ); }, 123 ) );
}

TEST_F( FileTest, VolumeRootsFromTheSystem )
{
    // The paths need not exist, only their drive. The second case expects the scratch folder to be
    // on drive C.
    const TextCase cases[] = {
        { "file", L"C:\\a\\b.sys", L"C:\\" },
        { "missing folder", folder / L"nofolder\\x.sys", L"C:\\" },
        { "drive root", L"C:\\", L"C:\\" },
        // The drive in capitals, on Wine as on Windows.
        { "lower-case drive", L"c:\\a\\b.sys", L"C:\\" },
    };
    for ( const auto &c : cases )
    {
        EXPECT_EQ( Narrow( Text( File::ExtractVolumePathNameNew( U( c.path ) ) ) ), Narrow( c.expected ) ) << c.what;
        // While the system has the volume function, ExtractVolumePathName must give the same root
        // as ExtractVolumePathNameNew.
        EXPECT_EQ( Narrow( Text( File::ExtractVolumePathName( U( c.path ) ) ) ), Narrow( c.expected ) ) << c.what;
    }

    struct
    {
        const char *what;
        std::wstring path;
        unsigned int code;
    } const failures[] = {
        // An undefined drive: 2, with no leaf.
        { "undefined drive", L"Q:\\x", 2 },
        { "empty path", L"", 87 },
        { "overlong path", OverlongPath(), 87 },
    };
    for ( const auto &c : failures )
    {
        SCOPED_TRACE( c.what );
        EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::ExtractVolumePathNameNew( U( c.path ) ); }, c.code ) );
        EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::ExtractVolumePathName( U( c.path ) ); }, c.code ) );
    }

    // A network path: Wine fails it with 123, which is an error and no reason
    // to derive the root instead; Windows answers the share's root.
    const std::function< LUnicodeString( LUnicodeString ) > forms[] = { File::ExtractVolumePathNameNew,
                                                                       File::ExtractVolumePathName };
    for ( const auto &form : forms )
    {
        // Either outcome is accepted: the root of the share as the answer, or a failure with
        // exactly this class and code.
        try
        {
            EXPECT_EQ( "\\\\srv\\shr\\", Narrow( Text( form( U( L"\\\\srv\\shr\\dir\\f" ) ) ) ) );
        }
        catch ( const File::Exception &e )
        {
            // The handler also catches classes derived from File::Exception. Comparing the dynamic
            // type makes sure that no leaf was thrown.
            EXPECT_EQ( typeid( File::Exception ), typeid( e ) );
            EXPECT_EQ( 123u, e.GetWindowsError() );
        }
    }
}

TEST_F( FileTest, VolumeRootsDerivedFromTheFullPath )
{
    // Derived from the text alone, so the drive letter keeps its case, unlike the answer of the
    // system. A relative name takes the drive of the current directory, whose first three
    // characters are its root. A network root is server and share, with a closing backslash added
    // if it is missing.
    const TextCase cases[] = {
        { "file", L"C:\\a\\b.sys", L"C:\\" },
        { "lower-case drive", L"c:\\a\\b.sys", L"c:\\" },
        { "relative name", L"b.sys", CurrentDirectory().substr( 0, 3 ) },
        { "network path", L"\\\\srv\\shr\\dir\\f", L"\\\\srv\\shr\\" },
        { "network share", L"\\\\srv\\shr", L"\\\\srv\\shr\\" },
        { "overlong path", OverlongPath(), L"C:\\" },
    };
    // Without a share after the server there is no root to name, and each of these fails with 123.
    const std::vector< std::pair< const char *, std::wstring > > unplaced = {
        { "bare server", L"\\\\srv" },
        { "server with a backslash", L"\\\\srv\\" },
        { "empty path", L"" },
    };
    for ( const auto &c : cases )
        EXPECT_EQ( Narrow( Text( File::ExtractVolumePathNameLegacy( U( c.path ) ) ) ), Narrow( c.expected ) ) << c.what;
    for ( const auto &c : unplaced )
        EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::ExtractVolumePathNameLegacy( U( c.second ) ); }, 123 ) )
            << c.first;

    // A system without the volume function takes this route.
    LateBoundGap< decltype( LLateBound().GetVolumePathNameW ) > gap( LLateBound().GetVolumePathNameW );
    // ExtractVolumePathNameNew has no other route to fall back on, so it reports the missing
    // function itself, as the leaf for 120.
    EXPECT_TRUE( ThrowsLeaf( Leaf::NotSupported, [] { File::ExtractVolumePathNameNew( LUnicodeString( L"C:\\a" ) ); }, 120 ) );
    for ( const auto &c : cases )
        EXPECT_EQ( Narrow( Text( File::ExtractVolumePathName( U( c.path ) ) ) ), Narrow( c.expected ) ) << c.what;
    for ( const auto &c : unplaced )
        EXPECT_TRUE( ThrowsLeaf( Leaf::Plain, [ & ] { File::ExtractVolumePathName( U( c.second ) ); }, 123 ) ) << c.first;
}

TEST_F( FileTest, SplitPathDropsEmptyComponents )
{
    struct
    {
        std::wstring path;
        std::vector< std::wstring > parts;
    } const cases[] = {
        { L"\\\\a\\\\b\\", { L"a", L"b" } },
        { L"C:\\dir\\f.sys", { L"C:", L"dir", L"f.sys" } },
        { L"single", { L"single" } },
        { L"a\\\\\\b", { L"a", L"b" } },
        { L"\\", {} },
        { L"\\\\\\", {} },
        { L"", {} },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( c.path ) );
        const LUnicodeStringArray parts = File::SplitPath( U( c.path ) );
        // Ends the test on a wrong count, since the loop below uses the index of one list for
        // both.
        ASSERT_EQ( parts.Length(), c.parts.size() );
        for ( unsigned int i = 0; i < parts.Length(); ++i )
            EXPECT_TRUE( Text( parts[ i ] ) == c.parts[ i ] ) << "component " << i;
    }
}
