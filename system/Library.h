// Start-up and shutdown of the library, called by the program's entry point.
#pragma once

namespace LCommon {
namespace System {

// In this order: the real-version query (a bare LBaseException when it
// fails), the debugger look-up, the memory manager, the character-set layer
// and its late-bound functions, the system manager. Any exception leaves
// start-up incomplete; the caller must not shut down then.
void InitializeLibrary( bool useNativeVersion );
// In this order: the system manager, the library the character-set layer
// loaded, the memory manager.
void ShutdownLibrary();

} // namespace System
} // namespace LCommon
