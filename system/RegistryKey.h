// Registry keys and their values.
//
// Keys are reference-counted objects that own one key handle; the last
// release closes it, except for the predefined roots, which are never closed.
// A key does not remember its name. Names are single sub-key names or paths
// of sub-keys separated by backslashes, relative to the key called.
//
// Every registry error is thrown as RegistryKey::Exception carrying the code
// the registry returned, or as one of its leaves: 5 is AccessDeniedException
// everywhere; 2 is KeyNotFoundException for Open and Delete,
// ValueNotFoundException for GetValue and DeleteValue, and the plain Exception
// for Create, SetValue, GetChilds, GetChild and GetChildCount. A failed
// operation leaves the key object usable. Value getters of the wrong type
// raise their assertion.
#pragma once

#include "foundation/LBuffer.h"
#include "foundation/LObject.h"
#include "foundation/LOwner.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/LUnicodeStringArray.h"
#include "foundation/Platform.h"
#include "foundation/WindowsErrorException.h"

#include <stdint.h>

namespace LCommon {
namespace System {

class RegistryKey : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );
    L_DECLARE_WINDOWS_EXCEPTION( AccessDeniedException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( NotFoundException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( KeyNotFoundException, NotFoundException );
    L_DECLARE_WINDOWS_EXCEPTION( ValueNotFoundException, NotFoundException );

    // Access masks, passed to the registry unchanged.
    enum AccessType
    {
        accessRead = KEY_READ,
        accessWrite = KEY_WRITE,
        accessAll = KEY_ALL_ACCESS
    };

    // Owner of one key handle. Closing never throws and keeps the caller's
    // last error; null and the roots HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
    // are never closed.
    struct HandleKind
    {
        typedef HKEY Type;
        static bool IsNone( HKEY key ) { return !key || key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }
        static HKEY None() { return 0; }
        static void Close( HKEY key ) { ::RegCloseKey( key ); }
    };
    class Handle : public LRefOwner< HandleKind >
    {
    public:
        explicit Handle( LOwner< HandleKind > &&owner ) : LRefOwner( std::move( owner ) ) {}

        // Owns the key from the call on: a failed allocation closes it.
        static LPtrRef< Handle > Create( HKEY key ) { return LShare< Handle >( key ); }
    };

    // A registry type number and the raw bytes of a value, exactly as many
    // as the registry holds.
    class Value : public LRefObject
    {
    public:
        typedef uint32_t uint32;

        enum Type
        {
            typeString = REG_SZ,
            typeExpandString = REG_EXPAND_SZ,
            typeBinary = REG_BINARY,
            typeInt32 = REG_DWORD
        };

        Value( unsigned int type, LBuffer data ) : m_type( type ), m_data( data ) {}

        static LPtrRef< Value > Create( unsigned int type, LBuffer data );
        // The 4 bytes of the number, little-endian.
        static LPtrRef< Value > CreateInt32( unsigned int data );
        static LPtrRef< Value > CreateBinary( LBuffer data );
        // The characters and one terminating zero; an empty string gives a
        // lone terminator.
        static LPtrRef< Value > CreateString( LUnicodeString data );
        static LPtrRef< Value > CreateExpandString( LUnicodeString data );

        // Any type number the registry reported, also outside Type.
        unsigned int GetType() const { return m_type; }
        LBuffer GetData() const { return m_data; }

        // A number: a REG_DWORD with the 4 bytes GetInt32Data reads. The
        // registry keeps a REG_DWORD of any length; a shorter one is not a
        // number.
        bool IsNumber() const { return m_type == typeInt32 && m_data.Size() >= sizeof( uint32 ); }
        // Asserts "m_type == typeInt32", then "m_data.Size() >= sizeof( uint32 )";
        // reads the first 4 bytes, little-endian.
        unsigned int GetInt32Data() const;
        // Asserts "m_type == typeBinary".
        LBuffer GetBinaryData() const;
        // Asserts "m_type == typeString". The characters up to the first zero;
        // data without a terminator ends at its last whole character.
        LUnicodeString GetStringData() const;
        // Asserts "m_type == typeExpandString"; as GetStringData, unexpanded.
        LUnicodeString GetExpandStringData() const;

    private:
        LUnicodeString GetText() const;

        unsigned int m_type;
        LBuffer m_data;
    };

    explicit RegistryKey( LPtrRef< Handle > handle ) : m_handle( handle ) {}

    // HKEY_LOCAL_MACHINE itself; opens nothing.
    static LPtrRef< RegistryKey > LocalMachine();

    // An empty name opens this key again, with the access given. A key that
    // is a registry link (REG_LINK "SymbolicLinkValue") is opened as the link
    // itself, never followed: it has no sub-keys and that one value. Links on
    // the way to it are followed (CurrentControlSet).
    LPtrRef< RegistryKey > Open( LUnicodeString name, AccessType access );
    // Opens the key, creating it (and any missing keys on its path) first
    // when it does not exist.
    LPtrRef< RegistryKey > Create( LUnicodeString name, AccessType access );
    // The key must have no sub-keys; otherwise the registry's error and
    // nothing is deleted. A link is deleted as the link; its target stays.
    // An empty name is error 87 and deletes nothing.
    void Delete( LUnicodeString name );
    // Deletes the key and all its sub-keys; a sub-key that vanishes
    // meanwhile is no error. A tree that could be deleted only in part
    // stays in part.
    void DeleteTree( LUnicodeString name );
    // 1 when the key opens for reading, 0 when it does not exist; other
    // errors are thrown.
    unsigned int IsChildExist( LUnicodeString name );
    // Names of the direct sub-keys, in the registry's order; one whose name
    // begins with a zero character is listed as the empty string.
    LUnicodeStringArray GetChilds();
    // The name of the direct sub-key at index in the registry's order, or
    // the empty string past the last one. A name that begins with a zero
    // character (the native API can make one) also reads as the empty
    // string: a walk by name ends there. The registry lists
    // sub-keys in a fixed order, by name; deleting the one at an index moves
    // every later one down by one. Errors as for GetChilds.
    LUnicodeString GetChild( unsigned int index );
    // The number of direct sub-keys, those that no name can reach included.
    // Errors as for GetChilds.
    unsigned int GetChildCount();

    LPtrRef< Value > GetValue( LUnicodeString name );
    // defaultValue when the value does not exist; other errors are thrown.
    LPtrRef< Value > GetValue( LUnicodeString name, LPtrRef< Value > defaultValue );
    void SetValue( LUnicodeString name, LPtrRef< Value > value );
    void SetInt32Value( LUnicodeString name, unsigned int data );
    void SetBinaryValue( LUnicodeString name, LBuffer data );
    void SetStringValue( LUnicodeString name, LUnicodeString data );
    void SetExpandStringValue( LUnicodeString name, LUnicodeString data );
    void DeleteValue( LUnicodeString name );

private:
    HKEY Get() const { return m_handle->Get(); }
    // The name at index into name; false (and name empty) past the last one.
    bool EnumerateChild( unsigned int index, LUnicodeString &name );

    LPtrRef< Handle > m_handle;
};

} // namespace System
} // namespace LCommon
