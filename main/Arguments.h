// The program's command line and the choice of its run mode.
#pragma once

#include "foundation/LUnicodeStringArray.h"

namespace Main {

// Splits the process command line, read in its 8-bit form and converted
// with the ANSI code page. Element 0, always present and possibly empty, is
// the program path: quotes toggle and are dropped, a blank or tab outside
// quotes ends it. Later arguments are runs of characters between blanks and
// tabs, in which a quote is an ordinary character.
LUnicodeStringArray GetArguments();
// The same rule over a given line.
LUnicodeStringArray SplitArguments( const LUnicodeString &line );

// Runs service mode when argument 1 is "svc" (any letter case), falling back
// to application mode when the process is not a service; otherwise
// application mode. Answers the mode's exit code.
int Dispatch();

} // namespace Main
