// Array of strings, with the conversions to and from the Windows
// multi-string form (zero-terminated texts ended by one more zero).
#pragma once

#include "foundation/LClassArray.h"
#include "foundation/LUnicodeString.h"

class LUnicodeStringArray : public LClassArray< LUnicodeString, LUnicodeString, 16 >
{
public:
    // Every element's buffer with its terminator, then one more zero. An
    // empty array gives no bytes at all; an element without a block gives
    // nothing, one holding only its terminator a lone zero.
    LBuffer ToMultiString() const;
    // Replaces the contents with the texts of a multi-string; null leaves
    // the array empty; a multi-string that begins with its final zero gives
    // one empty element.
    void AssignMultiString( const wchar_t *multiString );
};
