// Shared pieces of the file tests: a scratch folder that each test owns, the
// check of a File exception's exact class and code from a table, and the
// restart operations the system has registered. Set-up and checks use raw
// Win32 calls, never the classes under test.
#pragma once

#include "foundation/LUnicodeString.h"
#include "foundation/Platform.h"
#include "foundation/UApi.h"
#include "foundation/WindowsErrorException.h"
#include "system/File.h"
#include "support/Assertions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace FileTests {

inline LUnicodeString U( const std::wstring &text )
{
    return LUnicodeString( text.c_str(), static_cast< unsigned int >( text.size() ) );
}

inline std::wstring Text( const LUnicodeString &string )
{
    return string.Data() ? std::wstring( string.Data(), string.Length() ) : std::wstring();
}

inline std::string Narrow( const std::wstring &text )
{
    std::string result;
    for ( wchar_t c : text )
        result += ( c < 0x80 ) ? static_cast< char >( c ) : '?';
    return result;
}

// The classes of the File family, for tables of cases.
enum class Leaf
{
    Plain,
    FileNotFound,
    PathNotFound,
    AccessDenied,
    SharingViolation,
    MoreData,
    NotSupported
};

template < class Call >
testing::AssertionResult ThrowsLeaf( Leaf leaf, Call call, unsigned int code )
{
    typedef LCommon::System::File File;
    switch ( leaf )
    {
    case Leaf::Plain:
        return VxTest::RaisesWindowsError< File::Exception >( call, code );
    case Leaf::FileNotFound:
        return VxTest::RaisesWindowsError< File::FileNotFoundException >( call, code );
    case Leaf::PathNotFound:
        return VxTest::RaisesWindowsError< File::PathNotFoundException >( call, code );
    case Leaf::AccessDenied:
        return VxTest::RaisesWindowsError< File::AccessDeniedException >( call, code );
    case Leaf::SharingViolation:
        return VxTest::RaisesWindowsError< File::SharingViolationException >( call, code );
    case Leaf::MoreData:
        return VxTest::RaisesWindowsError< File::MoreDataException >( call, code );
    case Leaf::NotSupported:
        return VxTest::RaisesWindowsError< File::NotSupportedException >( call, code );
    }
    return testing::AssertionFailure() << "unknown leaf";
}

// Clears one entry of the late-bound table for its lifetime, standing for a
// system that lacks the function, and puts it back afterwards.
template < class F >
class LateBoundGap
{
public:
    explicit LateBoundGap( F &entry ) : m_entry( entry ), m_saved( entry ) { m_entry = 0; }
    ~LateBoundGap() { m_entry = m_saved; }

private:
    LateBoundGap( const LateBoundGap & ) = delete;
    LateBoundGap &operator=( const LateBoundGap & ) = delete;
    F &m_entry;
    F m_saved;
};

// A folder below the temporary folder (or below another folder, such as a
// drive's root), named after the running test, made empty when the test
// starts and removed with everything in it when it ends.
class ScratchFolder
{
public:
    ScratchFolder() : ScratchFolder( TemporaryFolder() ) {}
    // root ends in a backslash.
    explicit ScratchFolder( const std::wstring &root )
    {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        m_path = root + Widen( test->test_suite_name() ) + L"." + Widen( test->name() );
        for ( wchar_t &c : m_path )
            if ( c == L'/' )
                c = L'_';
        RemoveTree( m_path );
        if ( !::CreateDirectoryW( m_path.c_str(), 0 ) )
            ADD_FAILURE() << "CreateDirectoryW " << Narrow( m_path ) << " failed with " << ::GetLastError();
    }
    ~ScratchFolder()
    {
        if ( !RemoveTree( m_path ) )
            ADD_FAILURE() << "could not remove " << Narrow( m_path );
    }

    // The folder, without a trailing backslash.
    const std::wstring &Path() const { return m_path; }
    // A name inside the folder.
    std::wstring operator/( const std::wstring &name ) const { return m_path + L"\\" + name; }

    // Writes a file of these bytes (raw calls); answers its path.
    std::wstring MakeFile( const std::wstring &name, const std::string &contents = std::string() ) const
    {
        const std::wstring path = *this / name;
        HANDLE file = ::CreateFileW( path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0 );
        if ( file == INVALID_HANDLE_VALUE )
        {
            ADD_FAILURE() << "CreateFileW " << Narrow( path ) << " failed with " << ::GetLastError();
            return path;
        }
        DWORD written = 0;
        if ( !contents.empty() )
            ::WriteFile( file, contents.data(), static_cast< DWORD >( contents.size() ), &written, 0 );
        ::CloseHandle( file );
        return path;
    }

    std::wstring MakeFolder( const std::wstring &name ) const
    {
        const std::wstring path = *this / name;
        if ( !::CreateDirectoryW( path.c_str(), 0 ) )
            ADD_FAILURE() << "CreateDirectoryW " << Narrow( path ) << " failed with " << ::GetLastError();
        return path;
    }

    // The bytes of a file (raw calls); empty when it cannot be read.
    static std::string ReadFile( const std::wstring &path )
    {
        std::string contents;
        HANDLE file = ::CreateFileW( path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                                     OPEN_EXISTING, 0, 0 );
        if ( file == INVALID_HANDLE_VALUE )
            return contents;
        char block[ 4096 ];
        DWORD read = 0;
        while ( ::ReadFile( file, block, sizeof( block ), &read, 0 ) && read )
            contents.append( block, read );
        ::CloseHandle( file );
        return contents;
    }

    static bool Exists( const std::wstring &path ) { return ::GetFileAttributesW( path.c_str() ) != INVALID_FILE_ATTRIBUTES; }

private:
    static std::wstring TemporaryFolder()
    {
        wchar_t temporary[ MAX_PATH + 1 ] = {};
        ::GetTempPathW( MAX_PATH, temporary );
        return temporary;
    }

    static std::wstring Widen( const char *text )
    {
        std::wstring result;
        for ( ; *text; ++text )
            result += static_cast< wchar_t >( *text );
        return result;
    }

    static bool RemoveTree( const std::wstring &path )
    {
        const DWORD attributes = ::GetFileAttributesW( path.c_str() );
        if ( attributes == INVALID_FILE_ATTRIBUTES )
            return true;
        ::SetFileAttributesW( path.c_str(), FILE_ATTRIBUTE_NORMAL );
        if ( !( attributes & FILE_ATTRIBUTE_DIRECTORY ) )
            return ::DeleteFileW( path.c_str() ) != 0;
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW( ( path + L"\\*" ).c_str(), &found );
        if ( search != INVALID_HANDLE_VALUE )
        {
            do
            {
                const std::wstring name = found.cFileName;
                if ( name != L"." && name != L".." )
                    RemoveTree( path + L"\\" + name );
            } while ( ::FindNextFileW( search, &found ) );
            ::FindClose( search );
        }
        return ::RemoveDirectoryW( path.c_str() ) != 0;
    }

    std::wstring m_path;
};

// The restart operations the system keeps in the Session Manager key: pairs
// of a source ("\\??\\" followed by the path) and a target, empty for a
// deletion.
inline constexpr wchar_t SessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
inline constexpr wchar_t PendingValue[] = L"PendingFileRenameOperations";

inline std::vector< std::wstring > PendingOperations()
{
    std::vector< std::wstring > strings;
    DWORD size = 0;
    if ( ::RegGetValueW( HKEY_LOCAL_MACHINE, SessionManagerKey, PendingValue, RRF_RT_REG_MULTI_SZ, 0, 0, &size ) !=
         ERROR_SUCCESS )
        return strings;
    std::vector< wchar_t > text( size / sizeof( wchar_t ) + 2, 0 );
    if ( ::RegGetValueW( HKEY_LOCAL_MACHINE, SessionManagerKey, PendingValue, RRF_RT_REG_MULTI_SZ, 0, text.data(),
                         &size ) != ERROR_SUCCESS )
        return strings;
    // Pairs of source and target; an empty target is a deletion, so the
    // strings are split by count, not at the first empty one.
    const size_t count = size / sizeof( wchar_t );
    size_t start = 0;
    for ( size_t i = 0; i < count; ++i )
    {
        if ( text[ i ] != 0 )
            continue;
        strings.push_back( std::wstring( text.data() + start, i - start ) );
        start = i + 1;
    }
    // The value ends with the multi-string's final zero.
    if ( !strings.empty() && strings.back().empty() && strings.size() % 2 == 1 )
        strings.pop_back();
    return strings;
}

// Answers the target registered for source, or "(none)".
inline std::wstring PendingTarget( const std::wstring &source )
{
    const std::vector< std::wstring > strings = PendingOperations();
    for ( size_t i = 0; i + 1 < strings.size(); i += 2 )
        if ( strings[ i ] == source )
            return strings[ i + 1 ];
    return L"(none)";
}

// Takes the pairs of source out of the value again. Other test programs may
// write the value meanwhile; the window between reading and writing is short.
inline void ForgetPending( const std::wstring &source )
{
    const std::vector< std::wstring > strings = PendingOperations();
    std::vector< wchar_t > kept;
    bool changed = false;
    for ( size_t i = 0; i + 1 < strings.size(); i += 2 )
    {
        if ( strings[ i ] == source )
        {
            changed = true;
            continue;
        }
        for ( size_t j = i; j < i + 2; ++j )
        {
            kept.insert( kept.end(), strings[ j ].begin(), strings[ j ].end() );
            kept.push_back( 0 );
        }
    }
    if ( !changed )
        return;
    if ( kept.empty() )
    {
        ::RegDeleteKeyValueW( HKEY_LOCAL_MACHINE, SessionManagerKey, PendingValue );
        return;
    }
    kept.push_back( 0 );
    ::RegSetKeyValueW( HKEY_LOCAL_MACHINE, SessionManagerKey, PendingValue, REG_MULTI_SZ, kept.data(),
                       static_cast< DWORD >( kept.size() * sizeof( wchar_t ) ) );
}

} // namespace FileTests
