#include "drivermanagement/GenericLifeTime.h"

#include "foundation/Raise.h"
#include "system/File.h"
#include "system/Manager.h"

namespace DriverManagement {

using LCommon::System::File;
using LCommon::System::Manager;

namespace {

const wchar_t ServicesKeyPath[] = L"System\\CurrentControlSet\\Services\\";
const wchar_t LifeTimeKeyName[] = L"LifeTime";
const wchar_t AutoValueName[] = L"Auto";
const wchar_t ModeValueName[] = L"Mode";
const wchar_t FileValueName[] = L"File";
const wchar_t TimeValueName[] = L"Time";

// The values of "Mode".
const unsigned int FileBound = 0;
const unsigned int TimeBound = 1;

// 30 days in 100-nanosecond units: 30 x 86,400 x 10,000,000.
const unsigned long long ThirtyDays = 25920000000000ull;
const unsigned int TimeSize = 8;

typedef LCommon::System::RegistryKey RegistryKey;
typedef RegistryKey::Value Value;

// A number (Value::IsNumber); a shorter REG_DWORD is treated as a value of
// the wrong type.
bool IsNumber( const LPtrRef< Value > &value )
{
    return value.Valid() && value->IsNumber();
}

bool IsNumber( const LPtrRef< Value > &value, unsigned int number )
{
    return IsNumber( value ) && value->GetInt32Data() == number;
}

bool IsNonZeroNumber( const LPtrRef< Value > &value )
{
    return IsNumber( value ) && value->GetInt32Data() != 0;
}

// The value, or null when it does not exist.
LPtrRef< Value > FindValue( const LPtrRef< RegistryKey > &key, const wchar_t *name )
{
    return key->GetValue( name, LPtrRef< Value >() );
}

void DeleteValueIfAny( const LPtrRef< RegistryKey > &key, const wchar_t *name )
{
    try
    {
        key->DeleteValue( name );
    }
    catch ( const RegistryKey::ValueNotFoundException & )
    {
    }
}

bool IsLetter( wchar_t c )
{
    return ( c >= L'A' && c <= L'Z' ) || ( c >= L'a' && c <= L'z' );
}

bool IsHexDigit( wchar_t c )
{
    return ( c >= L'0' && c <= L'9' ) || ( c >= L'A' && c <= L'F' ) || ( c >= L'a' && c <= L'f' );
}

// "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\": the name the mount
// manager gives a local volume, and the separator after it. Letter case
// does not count, as in every object name.
bool IsVolumeName( const wchar_t *text, unsigned int length )
{
    const wchar_t word[] = L"volume";
    const unsigned int wordLength = sizeof( word ) / sizeof( word[ 0 ] ) - 1;
    const unsigned int guidLength = 36;
    if ( length < wordLength + 1 + guidLength + 2 )
        return false;
    for ( unsigned int i = 0; i < wordLength; ++i )
        if ( ( text[ i ] | 0x20 ) != word[ i ] )
            return false;
    if ( text[ wordLength ] != L'{' )
        return false;
    const wchar_t *guid = text + wordLength + 1;
    for ( unsigned int i = 0; i < guidLength; ++i )
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if ( dash ? guid[ i ] != L'-' : !IsHexDigit( guid[ i ] ) )
            return false;
    }
    return guid[ guidLength ] == L'}' && guid[ guidLength + 1 ] == L'\\';
}

// "X:\..." or "X:/...", or in the long form "\\?\X:\..." or
// "\\?\Volume{GUID}\...": a path on a local drive or volume. File-bound
// records are looked for by the remover, as LocalSystem, at every system
// start, and they can reach the registry through the drivers on behalf of
// any user; a network or device path (\\server\share\..., \\?\UNC\...,
// \\.\...) or a relative one is never probed, since that could make the
// machine authenticate to a host that the record names. The core itself only
// writes file-bound records for local drive paths, so such a record is not
// one of its own.
bool IsLocalDrivePath( const LUnicodeString &path )
{
    const wchar_t *text = path.Data();
    unsigned int length = path.Length();
    // The long form takes its text as it stands: only a backslash separates.
    const bool longForm = length >= 4 && text[ 0 ] == L'\\' && text[ 1 ] == L'\\' && text[ 2 ] == L'?' && text[ 3 ] == L'\\';
    if ( longForm )
    {
        text += 4;
        length -= 4;
        if ( IsVolumeName( text, length ) )
            return true;
    }
    return length >= 3 && IsLetter( text[ 0 ] ) && text[ 1 ] == L':' &&
           ( text[ 2 ] == L'\\' || ( !longForm && text[ 2 ] == L'/' ) );
}

LBuffer TimeBytes( unsigned long long time )
{
    unsigned char bytes[ TimeSize ];
    for ( unsigned int i = 0; i < TimeSize; ++i )
        bytes[ i ] = static_cast< unsigned char >( time >> ( 8 * i ) );
    return LBuffer( bytes, TimeSize );
}

} // namespace

GenericLifeTime::GenericLifeTime( LUnicodeString serviceName, LUnicodeString unique, LUnicodeString filePathName )
    : m_keyPath( LUnicodeString( ServicesKeyPath ) + serviceName ), m_unique( unique ), m_filePathName( filePathName ),
      m_observer( 0 )
{
}

LPtrRef< RegistryKey > GenericLifeTime::OpenServiceKey( RegistryKey::AccessType access )
{
    try
    {
        return RegistryKey::LocalMachine()->Open( m_keyPath, access );
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        L_THROW( ObjectNotFoundException );
    }
}

unsigned int GenericLifeTime::IsAttached()
{
    return FindRecord( /*forWriter=*/0 );
}

unsigned int GenericLifeTime::IsAlreadyAttached()
{
    return FindRecord( /*forWriter=*/1 );
}

unsigned int GenericLifeTime::FindRecord( unsigned int forWriter )
{
    L_ASSERT( m_unique.Length() != 0 );
    L_ASSERT( m_filePathName.Length() != 0 );
    const LPtrRef< RegistryKey > service = OpenServiceKey( RegistryKey::accessRead );
    try
    {
        const LPtrRef< RegistryKey > lifeTime = service->Open( LifeTimeKeyName, RegistryKey::accessRead );
        // Only the type of "Auto" counts here: a record without the flag
        // beside it was not written by a complete attach.
        if ( lifeTime->GetValue( AutoValueName )->GetType() != Value::typeInt32 )
            return 0;
        const LPtrRef< RegistryKey > entry = lifeTime->Open( m_unique, RegistryKey::accessRead );
        if ( IsOnFixedDrive( m_filePathName ) )
        {
            if ( !IsNumber( entry->GetValue( ModeValueName ), FileBound ) )
                return 0;
            const LPtrRef< Value > file = entry->GetValue( FileValueName );
            return file->GetType() == Value::typeString && file->GetStringData() == m_filePathName ? 1 : 0;
        }
        if ( forWriter )
        {
            try
            {
                entry->Open( LUnicodeString(), RegistryKey::accessAll );
                // A caller that may write refreshes the time at every attach.
                return 0;
            }
            catch ( const RegistryKey::AccessDeniedException & )
            {
                // One that may not takes a valid record as present.
            }
        }
        return IsNumber( entry->GetValue( ModeValueName ), TimeBound ) && !IsExpiredByTime( entry ) ? 1 : 0;
    }
    catch ( const RegistryKey::NotFoundException & )
    {
        return 0;
    }
}

void GenericLifeTime::Attach( unsigned int newlyInstalled )
{
    L_ASSERT( m_unique.Length() != 0 );
    L_ASSERT( m_filePathName.Length() != 0 );
    if ( IsAlreadyAttached() )
        return;
    const LPtrRef< RegistryKey > service = OpenServiceKey( RegistryKey::accessAll );
    const LPtrRef< RegistryKey > lifeTime = service->Create( LifeTimeKeyName, RegistryKey::accessAll );
    const LPtrRef< RegistryKey > entry = lifeTime->Create( m_unique, RegistryKey::accessAll );
    if ( IsOnFixedDrive( m_filePathName ) )
    {
        entry->SetInt32Value( ModeValueName, FileBound );
        entry->SetStringValue( FileValueName, m_filePathName );
        DeleteValueIfAny( entry, TimeValueName );
    }
    else
    {
        entry->SetInt32Value( ModeValueName, TimeBound );
        entry->SetBinaryValue( TimeValueName, TimeBytes( Manager::Instance().GetSystemTime() ) );
        DeleteValueIfAny( entry, FileValueName );
    }
    if ( newlyInstalled )
        lifeTime->SetInt32Value( AutoValueName, 1 );
    else if ( !FindValue( lifeTime, AutoValueName ).Valid() )
        lifeTime->SetInt32Value( AutoValueName, 0 );
}

void GenericLifeTime::Detach()
{
    L_ASSERT( m_unique.Length() != 0 );
    const LPtrRef< RegistryKey > service = OpenServiceKey( RegistryKey::accessRead );
    try
    {
        const LPtrRef< RegistryKey > lifeTime = service->Open( LifeTimeKeyName, RegistryKey::accessRead );
        if ( lifeTime->IsChildExist( m_unique ) )
            lifeTime->Open( LUnicodeString(), RegistryKey::accessAll )->DeleteTree( m_unique );
    }
    catch ( const RegistryKey::NotFoundException & )
    {
        // Nothing recorded, or the record went meanwhile.
    }
}

unsigned int GenericLifeTime::Purge()
{
    const LPtrRef< RegistryKey > service = OpenServiceKey( RegistryKey::accessRead );
    LPtrRef< RegistryKey > lifeTime;
    try
    {
        lifeTime = service->Open( LifeTimeKeyName, RegistryKey::accessRead );
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        return Ended( Observer::Ending::NoLifeTimeKey, 0 );
    }
    // The records are judged one name at a time, in the registry's order,
    // without a list of them all (100,000 names would take megabytes).
    // Deleting a record moves the next one into its index, so the walk stays
    // there after a deletion: every record is judged once, in the order of a
    // list taken at the start, as long as nobody else changes the records.
    LPtrRef< RegistryKey > writable;
    unsigned int live = 0;
    unsigned int unreachable = 0;
    for ( unsigned int index = 0;; )
    {
        const LUnicodeString name = lifeTime->GetChild( index );
        if ( name.Length() == 0 )
            break;
        // The record is opened once, with the rights to delete it where the
        // caller has them: it is judged and deleted through that key. A
        // caller that may only read it still judges it; deleting it is then
        // refused as before.
        bool mayDelete = true;
        const LPtrRef< RegistryKey > entry = OpenEntry( lifeTime, name, mayDelete );
        const Verdict verdict = JudgeOpenEntry( entry );
        if ( !verdict.IsExpired() )
        {
            if ( m_observer )
                m_observer->Judged( name, verdict, /*deleted=*/false );
            live = 1;
            ++index;
            continue;
        }
        if ( !writable.Valid() )
            writable = lifeTime->Open( LUnicodeString(), RegistryKey::accessAll );
        bool deleted = true;
        try
        {
            if ( entry.Valid() && mayDelete )
                writable->DeleteTree( name, entry );
            else
                writable->DeleteTree( name );
        }
        catch ( const RegistryKey::KeyNotFoundException & )
        {
            // The name read does not reach the record: its name holds a zero
            // character, which cuts the text there (or someone deleted it
            // meanwhile). What cannot be judged keeps the driver.
            deleted = false;
            unreachable = 1;
            ++index;
        }
        if ( m_observer )
            m_observer->Judged( name, verdict, deleted );
    }
    if ( live )
        return Ended( Observer::Ending::Live, 0 );
    // The walk ends at the first name it cannot read: a record whose name
    // begins with a zero character (the native API can make one) reads as
    // the end. Such a record, and every one after it, may still be live:
    // only a key with no record left at all frees the driver.
    if ( unreachable || lifeTime->GetChildCount() != 0 )
        return Ended( Observer::Ending::Unreachable, 0 );
    if ( !IsNonZeroNumber( lifeTime->GetValue( AutoValueName, Value::CreateInt32( 0 ) ) ) )
        return Ended( Observer::Ending::NotAllowed, 0 );
    return Ended( Observer::Ending::Free, 1 );
}

unsigned int GenericLifeTime::Ended( Observer::Ending ending, unsigned int answer )
{
    if ( m_observer )
        m_observer->Ended( ending );
    return answer;
}

unsigned int GenericLifeTime::IsExpired()
{
    LPtrRef< RegistryKey > service;
    try
    {
        service = RegistryKey::LocalMachine()->Open( m_keyPath, RegistryKey::accessRead );
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        // A driver without a service key is not needed.
        return 1;
    }
    LPtrRef< RegistryKey > lifeTime;
    try
    {
        lifeTime = service->Open( LifeTimeKeyName, RegistryKey::accessRead );
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        return 0;
    }
    if ( !IsNonZeroNumber( lifeTime->GetValue( AutoValueName, Value::CreateInt32( 0 ) ) ) )
        return 0;
    // Records are not judged here: one that no purge has deleted yet still
    // keeps the driver, and so does one that no name can reach.
    return lifeTime->GetChildCount() == 0 ? 1 : 0;
}

unsigned int GenericLifeTime::IsOnFixedDrive( LUnicodeString path )
{
    if ( !IsLocalDrivePath( path ) )
        return 0;
    const LUnicodeString volume = File::ExtractVolumePathName( path );
    return Manager::Instance().GetDriveType( volume ) == DRIVE_FIXED ? 1 : 0;
}

unsigned int GenericLifeTime::IsEntryExpired( LPtrRef< RegistryKey > lifeTimeKey, LUnicodeString name )
{
    return JudgeEntry( lifeTimeKey, name ).IsExpired() ? 1 : 0;
}

GenericLifeTime::Verdict GenericLifeTime::JudgeEntry( LPtrRef< RegistryKey > lifeTimeKey, LUnicodeString name )
{
    LPtrRef< RegistryKey > entry;
    try
    {
        entry = lifeTimeKey->Open( name, RegistryKey::accessRead );
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        // A missing record is judged as such.
    }
    return JudgeOpenEntry( entry );
}

LPtrRef< GenericLifeTime::RegistryKey > GenericLifeTime::OpenEntry( const LPtrRef< RegistryKey > &lifeTimeKey,
                                                                   const LUnicodeString &name, bool &mayDelete )
{
    try
    {
        try
        {
            mayDelete = true;
            return lifeTimeKey->Open( name, RegistryKey::accessAll );
        }
        catch ( const RegistryKey::AccessDeniedException & )
        {
            mayDelete = false;
            return lifeTimeKey->Open( name, RegistryKey::accessRead );
        }
    }
    catch ( const RegistryKey::KeyNotFoundException & )
    {
        return LPtrRef< RegistryKey >();
    }
}

GenericLifeTime::Verdict GenericLifeTime::JudgeOpenEntry( const LPtrRef< RegistryKey > &entry )
{
    Verdict verdict{ Verdict::Reason::NoRecordKey, 0, LUnicodeString(), 0, 0 };
    if ( !entry.Valid() )
        return verdict;
    const LPtrRef< Value > mode = FindValue( entry, ModeValueName );
    if ( !IsNumber( mode ) )
    {
        verdict.reason = Verdict::Reason::NoMode;
        return verdict;
    }
    verdict.mode = mode->GetInt32Data();
    switch ( verdict.mode )
    {
    case FileBound:
        JudgeFile( entry, verdict );
        break;
    case TimeBound:
        JudgeTime( entry, verdict );
        break;
    default:
        verdict.reason = Verdict::Reason::UnknownMode;
        break;
    }
    return verdict;
}

unsigned int GenericLifeTime::IsExpiredByFile( LPtrRef< RegistryKey > entryKey )
{
    Verdict verdict{ Verdict::Reason::NoFile, FileBound, LUnicodeString(), 0, 0 };
    JudgeFile( entryKey, verdict );
    return verdict.IsExpired() ? 1 : 0;
}

void GenericLifeTime::JudgeFile( const LPtrRef< RegistryKey > &entryKey, Verdict &verdict )
{
    const LPtrRef< Value > file = FindValue( entryKey, FileValueName );
    if ( !file.Valid() || file->GetType() != Value::typeString )
    {
        verdict.reason = Verdict::Reason::NoFile;
        return;
    }
    verdict.file = file->GetStringData();
    if ( !IsLocalDrivePath( verdict.file ) )
    {
        verdict.reason = Verdict::Reason::FileNotLocal;
        return;
    }
    try
    {
        verdict.reason = File::IsExist( verdict.file ) ? Verdict::Reason::FileExists : Verdict::Reason::FileGone;
    }
    catch ( const File::AccessDeniedException & )
    {
        // The file may well be there: the application keeps its record.
        verdict.reason = Verdict::Reason::FileNotSearchable;
    }
    catch ( const File::Exception & )
    {
        verdict.reason = Verdict::Reason::FileGone;
    }
}

unsigned int GenericLifeTime::IsExpiredByTime( LPtrRef< RegistryKey > entryKey )
{
    Verdict verdict{ Verdict::Reason::NoTime, TimeBound, LUnicodeString(), 0, 0 };
    JudgeTime( entryKey, verdict );
    return verdict.IsExpired() ? 1 : 0;
}

void GenericLifeTime::JudgeTime( const LPtrRef< RegistryKey > &entryKey, Verdict &verdict )
{
    const LPtrRef< Value > time = FindValue( entryKey, TimeValueName );
    if ( !time.Valid() || time->GetType() != Value::typeBinary || time->GetData().Size() != TimeSize )
    {
        verdict.reason = Verdict::Reason::NoTime;
        return;
    }
    const LBuffer data = time->GetData();
    const unsigned char *bytes = data.Data();
    unsigned long long stored = 0;
    for ( unsigned int i = TimeSize; i-- > 0; )
        stored = ( stored << 8 ) | bytes[ i ];
    verdict.stored = stored;
    verdict.now = Manager::Instance().GetSystemTime();
    // Unsigned arithmetic as the records have always been judged: a time in
    // the future keeps the record, one within 30 days of the 64-bit end
    // wraps around and is expired.
    verdict.reason = stored + ThirtyDays <= verdict.now ? Verdict::Reason::UsedLongAgo : Verdict::Reason::UsedRecently;
}

} // namespace DriverManagement
