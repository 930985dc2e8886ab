// The kit's output: text to stdout or stderr. A console gets the text as it
// is; a file or a pipe gets it in UTF-8. Output that cannot be written is
// dropped: the exit code is what a caller relies on. Writing takes no memory
// of the library's, so that a text without a string (the forms that take a
// wchar_t pointer) is written even where the library has none to give.
#pragma once

#include "foundation/LUnicodeString.h"

namespace Setup {

class Console
{
public:
    static void Out( const LUnicodeString &text );
    static void Out( const wchar_t *text );
    static void Error( const LUnicodeString &text );
    static void Error( const wchar_t *text );

    // Decimal and hexadecimal forms of numbers, for the messages.
    static LUnicodeString Decimal( unsigned long long value );
    static LUnicodeString Hexadecimal( unsigned long long value, unsigned int digits );
};

// A text and a string joined, text first (LUnicodeString has the other order).
inline LUnicodeString operator+( const wchar_t *text, const LUnicodeString &string )
{
    return LUnicodeString( text ) + string;
}

} // namespace Setup
