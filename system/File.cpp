#include "system/File.h"

#include "foundation/LOwner.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "system/RegistryKey.h"

namespace LCommon {
namespace System {

namespace {

// The bits of the leaves in the sets of the operations; any code outside an
// operation's set is the plain File::Exception.
enum LeafBits : unsigned int
{
    NoLeaves = 0,
    NotFound = 1, // 2 FileNotFoundException, 3 PathNotFoundException
    AccessDenied = 2,
    SharingViolation = 4,
    MoreData = 8,
    NotSupported = 16
};

struct Family
{
    typedef File::Exception Exception;
    static constexpr LRaise::Leaf Leaves[] = {
        { ERROR_FILE_NOT_FOUND, NotFound, LRaise::ThrowCode< File::FileNotFoundException > },
        { ERROR_PATH_NOT_FOUND, NotFound, LRaise::ThrowCode< File::PathNotFoundException > },
        { ERROR_ACCESS_DENIED, AccessDenied, LRaise::ThrowCode< File::AccessDeniedException > },
        { ERROR_SHARING_VIOLATION, SharingViolation, LRaise::ThrowCode< File::SharingViolationException > },
        { ERROR_MORE_DATA, MoreData, LRaise::ThrowCode< File::MoreDataException > },
        { ERROR_CALL_NOT_IMPLEMENTED, NotSupported, LRaise::ThrowCode< File::NotSupportedException > },
    };
};

// The tables of the operations: the open and Delete; SetTime and the
// attributes; the device controls; Write, IsExist and the moves; the volume
// mount point; and the rest.
constexpr LRaise::Table< Family, NotFound | AccessDenied | SharingViolation > RaiseOpen{};
constexpr LRaise::Table< Family, NotFound | AccessDenied > RaisePath{};
constexpr LRaise::Table< Family, AccessDenied | MoreData > RaiseControl{};
constexpr LRaise::Table< Family, AccessDenied > RaiseAccess{};
constexpr LRaise::Table< Family, NotSupported > RaiseVolume{};
constexpr LRaise::Table< Family, NoLeaves > RaisePlain{};

// Where the system keeps the operations of the next restart.
const wchar_t SessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t RestartOperationsValue[] = L"PendingFileRenameOperations";

// A path of a restart operation without the marks the system adds: the
// replace mark "!" of a target and the object-manager prefix "\??\".
LUnicodeString RestartPath( const LUnicodeString &text )
{
    const wchar_t *p = text.Data();
    unsigned int length = text.Length();
    if ( length && p[ 0 ] == L'!' )
    {
        ++p;
        --length;
    }
    if ( length >= 4 && p[ 0 ] == L'\\' && p[ 1 ] == L'?' && p[ 2 ] == L'?' && p[ 3 ] == L'\\' )
    {
        p += 4;
        length -= 4;
    }
    return LUnicodeString( p, length );
}

// A directory search of IsExist.
struct SearchKind : LInvalidIsNone { static void Close( HANDLE search ) { ::FindClose( search ); } };

DWORD DesiredAccess( unsigned int access )
{
    switch ( access )
    {
    case File::Read:
        return GENERIC_READ;
    case File::ReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    case File::ReadExecute:
        return GENERIC_READ | GENERIC_EXECUTE;
    case File::ReadWriteExecute:
        return GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;
    default:
        L_UNREACHABLE();
    }
}

FILETIME ToFileTime( unsigned long long time )
{
    FILETIME result;
    result.dwLowDateTime = static_cast< DWORD >( time );
    result.dwHighDateTime = static_cast< DWORD >( time >> 32 );
    return result;
}

// No volume path is longer than the longest path the system takes
// (32,767 characters); a buffer that large that still does not fit means the
// system will never answer, so the doubling stops there.
const unsigned int LongestVolumePath = 32768;

// The name the system reports when it cannot place a path.
const unsigned long InvalidName = ERROR_INVALID_NAME;

} // namespace

File::File( LUnicodeString path, unsigned int access, unsigned int share, unsigned int flags, unsigned int creation )
{
    const DWORD desired = DesiredAccess( access );
    HANDLE handle =
        L_CHECK_VALID_HANDLE( RaiseOpen, CreateFileU( path.Data(), desired, share, 0, creation, flags, 0 ) );
    m_handle = Handle::Create( handle );
}

LPtrRef< File > File::Open( LUnicodeString path, AccessType access )
{
    return LPtrRef< File >( new File( path, access, TypicalShare( access ), 0, OPEN_EXISTING ) );
}

LPtrRef< File > File::Create( LUnicodeString path, AccessType access )
{
    return LPtrRef< File >( new File( path, access, TypicalShare( access ), 0, CREATE_ALWAYS ) );
}

unsigned int File::TypicalShare( AccessType access )
{
    switch ( access )
    {
    case Read:
    case ReadExecute:
        return FILE_SHARE_READ;
    case ReadWrite:
    case ReadWriteExecute:
        return 0;
    default:
        L_UNREACHABLE();
    }
}

unsigned long long File::GetSize() const
{
    DWORD high = 0;
    const DWORD low = ::GetFileSize( m_handle->Get(), &high );
    if ( low == INVALID_FILE_SIZE )
    {
        // All ones is also the low half of a real size; the last error tells.
        const DWORD error = ::GetLastError();
        if ( error != NO_ERROR )
            L_RAISE( RaisePlain, error );
    }
    return ( static_cast< unsigned long long >( high ) << 32 ) | low;
}

unsigned int File::Write( const void *data, unsigned int size )
{
    DWORD written = 0;
    L_CHECK_BOOL( RaiseAccess, ::WriteFile( m_handle->Get(), data, size, &written, /*overlapped=*/0 ) );
    return written;
}

unsigned int File::Write( LBuffer data )
{
    return Write( data.Data(), data.Size() );
}

void File::SetTime( unsigned long long creation, unsigned long long lastAccess, unsigned long long lastWrite )
{
    const FILETIME created = ToFileTime( creation );
    const FILETIME accessed = ToFileTime( lastAccess );
    const FILETIME written = ToFileTime( lastWrite );
    L_CHECK_BOOL( RaisePath, ::SetFileTime( m_handle->Get(), &created, &accessed, &written ) );
}

LBuffer File::Control( unsigned int code, LBuffer input, unsigned int outputSize, unsigned int grow )
{
    void *inputData = input.Size() ? const_cast< unsigned char * >( input.Data() ) : 0;
    LBuffer output;
    output.SetSize( outputSize );
    for ( ;; )
    {
        const unsigned int size = output.Size();
        DWORD returned = 0;
        unsigned char *outputData = output.Lock();
        const BOOL done = ::DeviceIoControl( m_handle->Get(), code, inputData, input.Size(), outputData, size, &returned,
                                             /*overlapped=*/0 );
        const DWORD error = ::GetLastError();
        output.Unlock();
        if ( done )
        {
            output.SetSize( returned );
            return output;
        }
        if ( !grow || error != ERROR_MORE_DATA || size > 0x7FFFFFFFu )
            L_RAISE( RaiseControl, error );
        output.SetSize( size ? size * 2 : 64 );
    }
}

void File::Control( unsigned int code, LBuffer input )
{
    try
    {
        Control( code, input, 0, 0 );
    }
    catch ( const MoreDataException & )
    {
        // The device had more to say than was asked for: the request itself went through.
    }
}

LBuffer File::Control( unsigned int code, unsigned int outputSize, unsigned int grow )
{
    return Control( code, LBuffer(), outputSize, grow );
}

unsigned int File::IsExist( LUnicodeString path )
{
    WIN32_FIND_DATAW found;
    const LOwner< SearchKind > search( FindFirstFileU( path.Data(), &found ) );
    if ( !search.IsValid() )
    {
        const DWORD error = ::GetLastError();
        switch ( error )
        {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NO_MORE_FILES:
            return 0;
        default:
            L_RAISE( RaiseAccess, error );
        }
    }
    return 1;
}

unsigned int File::GetAttributes( LUnicodeString path )
{
    const DWORD attributes = GetFileAttributesU( path.Data() );
    if ( attributes == INVALID_FILE_ATTRIBUTES )
        L_RAISE_LAST_ERROR( RaisePath );
    return attributes;
}

void File::SetAttributes( LUnicodeString path, unsigned int attributes )
{
    L_CHECK_BOOL( RaisePath, SetFileAttributesU( path.Data(), attributes ) );
}

void File::Delete( LUnicodeString path )
{
    L_CHECK_BOOL( RaiseOpen, DeleteFileU( path.Data() ) );
}

void File::MoveAfterReboot( LUnicodeString from, LUnicodeString to )
{
    // A null target is what registers a deletion; an empty text is not one.
    const wchar_t *target = to.Length() ? to.Data() : 0;
    L_CHECK_BOOL( RaiseAccess, MoveFileExU( from.Data(), target, MOVEFILE_DELAY_UNTIL_REBOOT ) );
}

void File::DeleteAfterReboot( LUnicodeString path )
{
    MoveAfterReboot( path, LUnicodeString() );
}

void File::ReplaceAfterReboot( LUnicodeString from, LUnicodeString to )
{
    L_CHECK_BOOL( RaiseAccess,
                  MoveFileExU( from.Data(), to.Data(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING ) );
}

LUnicodeStringArray File::GetRestartOperations()
{
    LUnicodeStringArray operations;
    LPtrRef< RegistryKey::Value > value;
    try
    {
        value = RegistryKey::LocalMachine()
                    ->Open( SessionManagerKey, RegistryKey::accessRead )
                    ->GetValue( RestartOperationsValue );
    }
    catch ( const RegistryKey::NotFoundException & )
    {
        return operations;
    }
    // Every text ends with its zero, a deletion's empty target included, so
    // the multi-string's usual end (an empty text) ends nothing here: the
    // whole value is read, and an unpaired last text (the list's own final
    // zero) is dropped.
    const LBuffer data = value->GetData();
    const wchar_t *text = reinterpret_cast< const wchar_t * >( data.Data() );
    const unsigned int units = data.Size() / sizeof( wchar_t );
    unsigned int start = 0;
    for ( unsigned int i = 0; i < units; ++i )
        if ( text[ i ] == 0 )
        {
            operations.Append( LUnicodeString( text + start, i - start ) );
            start = i + 1;
        }
    if ( operations.Length() % 2 )
        operations.Remove( operations.Length() - 1 );
    return operations;
}

unsigned int File::IsGoneAfterReboot( LUnicodeString path )
{
    const LUnicodeStringArray operations = GetRestartOperations();
    unsigned int gone = 0;
    for ( unsigned int i = 0; i + 1 < operations.Length(); i += 2 )
    {
        if ( RestartPath( operations[ i ] ) == path )
            gone = 1;
        else if ( operations[ i + 1 ].Length() && RestartPath( operations[ i + 1 ] ) == path )
            gone = 0;
    }
    return gone;
}

LUnicodeString File::GetFullPathName( LUnicodeString path )
{
    unsigned int room = MAX_PATH;
    for ( ;; )
    {
        LUnicodeString result;
        wchar_t *buffer = result.LockText( room );
        // The system answers an empty path with 0 and leaves the last error
        // as it was: start from none, so that no earlier code is reported.
        ::SetLastError( NO_ERROR );
        const DWORD length = GetFullPathNameU( path.Data(), room + 1, buffer, /*filePart=*/0 );
        const DWORD error = ::GetLastError();
        result.UnlockText();
        if ( length == 0 )
            L_RAISE( RaisePlain, error != NO_ERROR ? error : InvalidName );
        if ( length < room )
            return result;
        room *= 2;
    }
}

LUnicodeString File::ExtractVolumePathName( LUnicodeString path )
{
    try
    {
        return ExtractVolumePathNameNew( path );
    }
    catch ( const NotSupportedException & )
    {
    }
    return ExtractVolumePathNameLegacy( path );
}

LUnicodeString File::ExtractVolumePathNameNew( LUnicodeString path )
{
    unsigned int room = 32;
    for ( ;; )
    {
        LUnicodeString result;
        wchar_t *buffer = result.LockText( room );
        const BOOL done = GetVolumePathNameU( path.Data(), buffer, room + 1 );
        const DWORD error = ::GetLastError();
        result.UnlockText();
        if ( done )
            return result;
        if ( error != ERROR_FILENAME_EXCED_RANGE || room >= LongestVolumePath )
            L_RAISE( RaiseVolume, error );
        room *= 2;
    }
}

LUnicodeString File::ExtractVolumePathNameLegacy( LUnicodeString path )
{
    const LUnicodeString full = GetFullPathName( path );
    if ( full.Length() < 2 )
        L_RAISE( RaisePlain, InvalidName );
    const wchar_t *text = full.Data();
    if ( text[ 1 ] == L':' )
    {
        const wchar_t root[] = { text[ 0 ], L':', L'\\', 0 };
        return LUnicodeString( root );
    }
    if ( text[ 0 ] == L'\\' && text[ 1 ] == L'\\' )
    {
        const LUnicodeStringArray parts = SplitPath( full );
        if ( parts.Length() < 2 )
            L_RAISE( RaisePlain, InvalidName );
        return LUnicodeString( L"\\\\" ) + parts[ 0 ] + L"\\" + parts[ 1 ] + L"\\";
    }
    L_RAISE( RaisePlain, InvalidName );
}

LUnicodeStringArray File::SplitPath( LUnicodeString path )
{
    LUnicodeStringArray parts;
    const wchar_t *text = path.Data();
    const unsigned int length = path.Length();
    unsigned int start = 0;
    for ( unsigned int i = 0; i <= length; ++i )
    {
        if ( i < length && text[ i ] != L'\\' )
            continue;
        if ( i > start )
            parts.Append( LUnicodeString( text + start, i - start ) );
        start = i + 1;
    }
    return parts;
}

} // namespace System
} // namespace LCommon
