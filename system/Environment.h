// Environment variables of the process and the expansion of %NAME%
// references in a text.
//
// A variable that does not exist is VariableNotFoundException (code 203);
// any other failure of the query is Exception with the last error. An
// existing variable with an empty value is reported by the system as a
// failure too, and so is an Exception with the last error the system left.
#pragma once

#include "foundation/LUnicodeString.h"
#include "foundation/WindowsErrorException.h"

namespace LCommon {
namespace System {

class Environment
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );
    L_DECLARE_WINDOWS_EXCEPTION( VariableNotFoundException, Exception );

    static LUnicodeString GetVariable( LUnicodeString name );
    // Replaces every %NAME% by the variable's value: %% gives one %, a
    // variable that does not exist gives nothing, and a reference left open
    // at the end of the text is dropped. Other failures of GetVariable are
    // thrown.
    static LUnicodeString ExpandVariables( LUnicodeString text );

    // 203 is VariableNotFoundException, every other code Exception.
    [[noreturn]] static void Raise( unsigned long code, const char *function, unsigned int line, const char *call );

private:
    Environment() = delete;
};

} // namespace System
} // namespace LCommon
