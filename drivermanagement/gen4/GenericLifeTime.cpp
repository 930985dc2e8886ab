#include "drivermanagement/gen4/GenericLifeTime.h"

#include "foundation/Raise.h"
#include "system/File.h"

namespace DriverManagement {
namespace Gen4 {

using LCommon::System::File;
using LCommon::System::RegistryKey;

namespace {

// The open of a usage device: an existing file, generic read, shared for
// reading, writing and deletion, no flags.
const unsigned int DeviceShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

LPtrRef< File > OpenDevice( const LUnicodeString &device )
{
    return LPtrRef< File >( new File( device, File::Read, DeviceShare, /*flags=*/0, OPEN_EXISTING ) );
}

const unsigned int HeaderSize = 16;
// The version answer: six 32-bit words.
const unsigned int VersionAnswerSize = 24;
const unsigned int NotGiven = 0xFFFFFFFFu;

// The bytes of a text with its terminator, for a request; an empty string
// (which the preconditions keep out) would give a lone terminator.
LBuffer TextBytes( const LUnicodeString &text )
{
    LBuffer bytes = text.GetBuffer();
    if ( bytes.Size() == 0 )
        bytes.Assign( L"", sizeof( wchar_t ) );
    return bytes;
}

// The 16-bit length field of a text. A longer text is refused rather than
// sent with a cut length: the driver would read a name without its
// terminator.
unsigned int LengthField( const LBuffer &text )
{
    if ( text.Size() > 0xFFFFu )
        L_THROW( BaseLifeTime::TextTooLongException );
    return text.Size();
}

void PutNumber( unsigned char *at, unsigned int number, unsigned int size )
{
    for ( unsigned int i = 0; i < size; ++i )
        at[ i ] = static_cast< unsigned char >( number >> ( 8 * i ) );
}

LBuffer AttachRequest( unsigned int mode, unsigned int newlyInstalled, const LUnicodeString &unique,
                       const LUnicodeString &filePathName )
{
    const unsigned int fileBound = mode == 0;
    const LBuffer name = TextBytes( unique );
    const LBuffer path = fileBound ? TextBytes( filePathName ) : LBuffer();
    const unsigned int nameLength = LengthField( name );
    const unsigned int pathLength = LengthField( path );
    unsigned char header[ HeaderSize ] = {};
    PutNumber( header + 0, mode, 4 );
    header[ 4 ] = static_cast< unsigned char >( newlyInstalled );
    // The fields at 8 and 12 hold 16 for each text that follows, not offsets.
    PutNumber( header + 8, HeaderSize, 2 );
    PutNumber( header + 10, nameLength, 2 );
    PutNumber( header + 12, fileBound ? HeaderSize : 0, 2 );
    PutNumber( header + 14, pathLength, 2 );
    LBuffer request( header, HeaderSize );
    request.Append( name );
    request.Append( path );
    return request;
}

// Word index of the answer; the caller has checked that it is there.
unsigned int Word( const LBuffer &answer, unsigned int index )
{
    const unsigned char *bytes = answer.Data() + 4 * index;
    return static_cast< unsigned int >( bytes[ 0 ] ) | static_cast< unsigned int >( bytes[ 1 ] ) << 8 |
           static_cast< unsigned int >( bytes[ 2 ] ) << 16 | static_cast< unsigned int >( bytes[ 3 ] ) << 24;
}

// Words first and first + 1 as a packed version; false when the answer is
// too short for them or either is all ones.
bool AnswerVersion( const LBuffer &answer, unsigned int first, unsigned long long &version )
{
    if ( answer.Size() < 4 * ( first + 2 ) )
        return false;
    const unsigned int major = Word( answer, first );
    const unsigned int minor = Word( answer, first + 1 );
    if ( major == NotGiven || minor == NotGiven )
        return false;
    version = PackOsVersion( major, minor );
    return true;
}

} // namespace

GenericLifeTime::GenericLifeTime( LUnicodeString serviceName, LUnicodeString unique, LUnicodeString filePathName )
    : DriverManagement::GenericLifeTime( serviceName, unique, filePathName )
{
}

void GenericLifeTime::Attach( unsigned int newlyInstalled )
{
    try
    {
        DriverManagement::GenericLifeTime::Attach( newlyInstalled );
    }
    catch ( const RegistryKey::AccessDeniedException &denied )
    {
        try
        {
            AttachThroughDriver( newlyInstalled );
        }
        catch ( const File::Exception & )
        {
            // To the caller the attach failed for want of rights.
            throw denied;
        }
    }
}

void GenericLifeTime::Detach()
{
    try
    {
        DriverManagement::GenericLifeTime::Detach();
    }
    catch ( const RegistryKey::AccessDeniedException &denied )
    {
        try
        {
            DetachThroughDriver();
        }
        catch ( const File::Exception & )
        {
            throw denied;
        }
    }
}

void GenericLifeTime::AttachByDevice( LUnicodeString device, unsigned int code, unsigned int newlyInstalled )
{
    L_ASSERT( m_unique.Length() != 0 );
    L_ASSERT( m_filePathName.Length() != 0 );
    const LPtrRef< File > opened = OpenDevice( device );
    const unsigned int mode = IsOnFixedDrive( m_filePathName ) ? 0 : 1;
    opened->Control( code, AttachRequest( mode, newlyInstalled, m_unique, m_filePathName ) );
}

void GenericLifeTime::DetachByDevice( LUnicodeString device, unsigned int code )
{
    L_ASSERT( m_unique.Length() != 0 );
    const LPtrRef< File > opened = OpenDevice( device );
    opened->Control( code, TextBytes( m_unique ) );
}

unsigned int IsDeviceExist( LUnicodeString device )
{
    try
    {
        OpenDevice( device );
    }
    catch ( const File::NotFoundException & )
    {
        return 0;
    }
    return 1;
}

unsigned int IsDeviceVersionMeet( LUnicodeString device, unsigned int code, BuildType buildType,
                                  unsigned long long version, unsigned long long osVersion )
{
    LPtrRef< File > opened;
    try
    {
        opened = OpenDevice( device );
    }
    catch ( const File::NotFoundException & )
    {
        // No driver loaded: nothing meets.
        return 0;
    }
    LBuffer answer;
    try
    {
        answer = opened->Control( code, VersionAnswerSize, /*grow=*/0 );
    }
    catch ( const File::MoreDataException & )
    {
        // Taken as a driver that tells nothing.
    }
    const BuildType deviceBuildType = answer.Size() >= 12 ? BuildTypeFromFlags( Word( answer, 2 ) ) : BuildType::Unknown;
    if ( buildType != BuildType::Unknown && deviceBuildType != BuildType::Unknown && buildType != deviceBuildType )
        return 0;
    unsigned long long deviceVersion = 0;
    if ( version != NoVersionRequirement && AnswerVersion( answer, 0, deviceVersion ) && deviceVersion < version )
        return 0;
    unsigned long long deviceOsVersion = 0;
    if ( osVersion != NoVersionRequirement && AnswerVersion( answer, 3, deviceOsVersion ) && deviceOsVersion != osVersion )
        return 0;
    return 1;
}

} // namespace Gen4
} // namespace DriverManagement
