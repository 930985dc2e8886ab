// The program's UTF-16 string: an LBuffer holding the characters and one
// terminating zero. An empty string has either no block (the form an empty
// text gives; its Data() is null) or a block holding only the terminator.
// Equality folds the letters A-Z and a-z together.
#pragma once

#include "foundation/LBuffer.h"

class LString;

class LUnicodeString
{
public:
    LUnicodeString() {}
    LUnicodeString( const wchar_t *text ) { Assign( text ); }
    LUnicodeString( const wchar_t *text, unsigned int length ) { Assign( text, length ); }

    LUnicodeString &operator=( const wchar_t *text )
    {
        Assign( text );
        return *this;
    }

    // A null or empty text empties the string (no block).
    void Assign( const wchar_t *text );
    void Assign( const wchar_t *text, unsigned int length );
    // Converts from the system ANSI code page.
    void Assign( const LString &string );

    unsigned int Length() const;
    // The characters with their terminator, or null for the no-block form.
    const wchar_t *Data() const { return reinterpret_cast< const wchar_t * >( m_buffer.Data() ); }
    const LBuffer &GetBuffer() const { return m_buffer; }

    // Writable code unit at index (index may be Length(), the terminator);
    // makes the block private first.
    wchar_t &operator[]( const unsigned int index );
    wchar_t &operator[]( const int index );
    wchar_t operator[]( const unsigned int index ) const;

    LUnicodeString &operator+=( wchar_t character );
    // Own characters, the other's, one terminator: appending to an empty
    // string always gives a block, at least the terminator.
    LUnicodeString &operator+=( const LUnicodeString &string );
    LUnicodeString &operator+=( const wchar_t *text ) { return *this += LUnicodeString( text ); }
    LUnicodeString operator+( const LUnicodeString &string ) const;
    LUnicodeString operator+( const wchar_t *text ) const;

    bool operator==( const LUnicodeString &string ) const;
    bool operator!=( const LUnicodeString &string ) const { return !( *this == string ); }

    // Byte-for-byte equality (letter case matters).
    bool IsSame( const LUnicodeString &string ) const;

    // For calls that write text: room for length characters and a
    // terminator, locked; UnlockText cuts the string at its first zero.
    wchar_t *LockText( unsigned int length );
    void UnlockText();

private:
    LBuffer m_buffer;
};

// Appends a backslash unless the string is empty or already ends in one.
LUnicodeString AddTrailingBackslash( LUnicodeString path );
