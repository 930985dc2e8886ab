#include "system/RegistryKey.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "system/RegistryKeyErrors.h"

namespace LCommon {
namespace System {

namespace {

// The string's characters and its terminator; the empty form without a
// block becomes a lone terminator.
LBuffer StringBytes( const LUnicodeString &text )
{
    LBuffer bytes = text.GetBuffer();
    if ( bytes.Size() == 0 )
    {
        const wchar_t terminator = 0;
        bytes.Assign( &terminator, sizeof( terminator ) );
    }
    return bytes;
}

LPtrRef< RegistryKey > Adopt( HKEY key )
{
    const LPtrRef< RegistryKey::Handle > handle = RegistryKey::Handle::Create( key );
    return LPtrRef< RegistryKey >( new RegistryKey( handle ) );
}

} // namespace

LPtrRef< RegistryKey::Value > RegistryKey::Value::Create( unsigned int type, LBuffer data )
{
    return LPtrRef< Value >( new Value( type, data ) );
}

LPtrRef< RegistryKey::Value > RegistryKey::Value::CreateInt32( unsigned int data )
{
    const unsigned char bytes[ 4 ] = { static_cast< unsigned char >( data ), static_cast< unsigned char >( data >> 8 ),
                                       static_cast< unsigned char >( data >> 16 ),
                                       static_cast< unsigned char >( data >> 24 ) };
    return Create( typeInt32, LBuffer( bytes, sizeof( bytes ) ) );
}

LPtrRef< RegistryKey::Value > RegistryKey::Value::CreateBinary( LBuffer data )
{
    return Create( typeBinary, data );
}

LPtrRef< RegistryKey::Value > RegistryKey::Value::CreateString( LUnicodeString data )
{
    return Create( typeString, StringBytes( data ) );
}

LPtrRef< RegistryKey::Value > RegistryKey::Value::CreateExpandString( LUnicodeString data )
{
    return Create( typeExpandString, StringBytes( data ) );
}

unsigned int RegistryKey::Value::GetInt32Data() const
{
    L_ASSERT( m_type == typeInt32 );
    L_ASSERT( m_data.Size() >= sizeof( uint32 ) );
    const unsigned char *bytes = m_data.Data();
    return static_cast< unsigned int >( bytes[ 0 ] ) | static_cast< unsigned int >( bytes[ 1 ] ) << 8 |
           static_cast< unsigned int >( bytes[ 2 ] ) << 16 | static_cast< unsigned int >( bytes[ 3 ] ) << 24;
}

LBuffer RegistryKey::Value::GetBinaryData() const
{
    L_ASSERT( m_type == typeBinary );
    return m_data;
}

LUnicodeString RegistryKey::Value::GetStringData() const
{
    L_ASSERT( m_type == typeString );
    return GetText();
}

LUnicodeString RegistryKey::Value::GetExpandStringData() const
{
    L_ASSERT( m_type == typeExpandString );
    return GetText();
}

LUnicodeString RegistryKey::Value::GetText() const
{
    // The registry keeps whatever bytes were written: the text may lack its
    // terminator or end in half a character.
    const unsigned int room = m_data.Size() / sizeof( wchar_t );
    const wchar_t *text = reinterpret_cast< const wchar_t * >( m_data.Data() );
    unsigned int length = 0;
    while ( length < room && text[ length ] )
        ++length;
    return LUnicodeString( text, length );
}

LPtrRef< RegistryKey > RegistryKey::LocalMachine()
{
    return Adopt( HKEY_LOCAL_MACHINE );
}

LPtrRef< RegistryKey > RegistryKey::Open( LUnicodeString name, AccessType access )
{
    // A link is opened as the link, never followed: a key named below this
    // one must not lead outside it.
    HKEY key = 0;
    L_CHECK_STATUS( RegistryKeyErrors::RaiseOpen,
                    RegOpenKeyExU( Get(), name.Data(), REG_OPTION_OPEN_LINK, access, &key ) );
    return Adopt( key );
}

LPtrRef< RegistryKey > RegistryKey::Create( LUnicodeString name, AccessType access )
{
    HKEY key = 0;
    L_CHECK_STATUS( RegistryKeyErrors::RaiseCreate,
                    RegCreateKeyExU( Get(), name.Data(), /*reserved=*/0, /*keyClass=*/0, REG_OPTION_NON_VOLATILE,
                                     access, /*security=*/0, &key, /*disposition=*/0 ) );
    return Adopt( key );
}

void RegistryKey::Delete( LUnicodeString name )
{
    // The key is deleted through a handle of its own: RegDeleteKeyW opens the
    // name it is given as a key and would delete a link's target. An empty
    // name would open this key itself.
    if ( name.Length() == 0 )
        L_RAISE( RegistryKeyErrors::RaiseDelete, ERROR_INVALID_PARAMETER );
    HKEY key = 0;
    L_CHECK_STATUS( RegistryKeyErrors::RaiseDelete,
                    RegOpenKeyExU( Get(), name.Data(), REG_OPTION_OPEN_LINK, DELETE, &key ) );
    const LOwner< HandleKind > owner( key );
    L_CHECK_STATUS( RegistryKeyErrors::RaiseDelete, NtDeleteKeyU( owner.Get() ) );
}

void RegistryKey::DeleteTree( LUnicodeString name )
{
    // An empty name would reopen this key itself: its sub-keys would all go
    // before Delete refused the nameless key. Refuse it as Delete does,
    // before anything changes. A link has no sub-keys of its own: it goes
    // as the link, and its target stays.
    if ( name.Length() == 0 )
        L_RAISE( RegistryKeyErrors::RaiseDelete, ERROR_INVALID_PARAMETER );
    {
        LPtrRef< RegistryKey > key = Open( name, accessAll );
        const LUnicodeStringArray childs = key->GetChilds();
        for ( unsigned int i = 0; i < childs.Length(); ++i )
        {
            try
            {
                key->DeleteTree( childs[ i ] );
            }
            catch ( const KeyNotFoundException & )
            {
                // Deleted by someone else meanwhile: that is what was wanted.
            }
        }
    }
    Delete( name );
}

unsigned int RegistryKey::IsChildExist( LUnicodeString name )
{
    try
    {
        Open( name, accessRead );
    }
    catch ( const KeyNotFoundException & )
    {
        return 0;
    }
    return 1;
}

LUnicodeStringArray RegistryKey::GetChilds()
{
    LUnicodeStringArray childs;
    LUnicodeString name;
    for ( unsigned int index = 0; EnumerateChild( index, name ); ++index )
        childs.Append( name );
    return childs;
}

LUnicodeString RegistryKey::GetChild( unsigned int index )
{
    LUnicodeString name;
    EnumerateChild( index, name );
    return name;
}

bool RegistryKey::EnumerateChild( unsigned int index, LUnicodeString &name )
{
    // Key names are mostly short; the registry does not tell the size of a
    // longer one, so the room doubles until it fits (names have at most 255
    // characters).
    unsigned int room = 32;
    for ( ;; )
    {
        name = LUnicodeString();
        wchar_t *text = name.LockText( room );
        DWORD size = room + 1;
        const LONG status = RegEnumKeyExU( Get(), index, text, &size, /*reserved=*/0, /*keyClass=*/0,
                                           /*classSize=*/0, /*lastWrite=*/0 );
        name.UnlockText();
        if ( status == ERROR_SUCCESS )
            return true;
        if ( status == ERROR_NO_MORE_ITEMS )
        {
            name = LUnicodeString();
            return false;
        }
        if ( status != ERROR_MORE_DATA )
            L_RAISE( RegistryKeyErrors::RaiseGetChilds, status );
        room *= 2;
    }
}

unsigned int RegistryKey::GetChildCount()
{
    DWORD count = 0;
    L_CHECK_STATUS( RegistryKeyErrors::RaiseGetChilds,
                    RegQueryInfoKeyU( Get(), /*keyClass=*/0, /*classSize=*/0, /*reserved=*/0, &count,
                                      /*longestSubKey=*/0, /*longestClass=*/0, /*values=*/0, /*longestValueName=*/0,
                                      /*longestValue=*/0, /*securitySize=*/0, /*lastWrite=*/0 ) );
    return count;
}

LPtrRef< RegistryKey::Value > RegistryKey::GetValue( LUnicodeString name )
{
    // 32 bytes hold a number or a short text at the first call.
    LBuffer data;
    data.SetSize( 32 );
    for ( ;; )
    {
        DWORD type = 0;
        DWORD size = data.Size();
        unsigned char *bytes = data.Lock();
        const LONG status = RegQueryValueExU( Get(), name.Data(), /*reserved=*/0, &type, bytes, &size );
        data.Unlock();
        if ( status == ERROR_SUCCESS )
        {
            data.SetSize( size );
            return Value::Create( type, data );
        }
        if ( status != ERROR_MORE_DATA )
            L_RAISE( RegistryKeyErrors::RaiseGetValue, status );
        // Some keys answer 234 without a useful size (performance data); a
        // size no larger than the buffer doubles it instead.
        data.SetSize( size > data.Size() ? size : data.Size() * 2 );
    }
}

LPtrRef< RegistryKey::Value > RegistryKey::GetValue( LUnicodeString name, LPtrRef< Value > defaultValue )
{
    try
    {
        return GetValue( name );
    }
    catch ( const ValueNotFoundException & )
    {
        return defaultValue;
    }
}

void RegistryKey::SetValue( LUnicodeString name, LPtrRef< Value > value )
{
    const LBuffer data = value->GetData();
    L_CHECK_STATUS( RegistryKeyErrors::RaiseSetValue,
                    RegSetValueExU( Get(), name.Data(), /*reserved=*/0, value->GetType(), data.Data(), data.Size() ) );
}

void RegistryKey::SetInt32Value( LUnicodeString name, unsigned int data )
{
    SetValue( name, Value::CreateInt32( data ) );
}

void RegistryKey::SetBinaryValue( LUnicodeString name, LBuffer data )
{
    SetValue( name, Value::CreateBinary( data ) );
}

void RegistryKey::SetStringValue( LUnicodeString name, LUnicodeString data )
{
    SetValue( name, Value::CreateString( data ) );
}

void RegistryKey::SetExpandStringValue( LUnicodeString name, LUnicodeString data )
{
    SetValue( name, Value::CreateExpandString( data ) );
}

void RegistryKey::DeleteValue( LUnicodeString name )
{
    L_CHECK_STATUS( RegistryKeyErrors::RaiseDeleteValue, RegDeleteValueU( Get(), name.Data() ) );
}

} // namespace System
} // namespace LCommon
