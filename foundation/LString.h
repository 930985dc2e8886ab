// 8-bit string in the system ANSI code page, for 8-bit interfaces only. It
// points at the first character inside its storage block (null when empty);
// the block's size counts the terminating zero.
#pragma once

#include "foundation/LDynamicStorage.h"

class LUnicodeString;

class LString
{
public:
    typedef LDynamicStorage< char, 16, 256, 0 > Storage;

    LString() : m_string( 0 ) {}
    LString( const char *text );
    LString( const char *text, unsigned int length );
    LString( const LString &string );
    ~LString();
    LString &operator=( const LString &string );

    unsigned int Length() const;
    // The characters, never null ("" when empty).
    const char *c_str() const { return m_string ? m_string : ""; }
    // Writable characters; asserts that the block is unshared or locked.
    char *str();

    // Converts to the system ANSI code page.
    void Assign( const LUnicodeString &string );
    void Assign( const char *text, unsigned int length );

    // Writable characters of a private block; Unlock rewrites the terminator.
    char *Lock();
    void Unlock();

private:
    Storage *Block() const { return m_string ? reinterpret_cast< Storage * >( m_string ) - 1 : 0; }
    void Adopt( Storage *block ) { m_string = block ? block->Data() : 0; }

    char *m_string;
};
