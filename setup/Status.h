// The kit's status verb: the machine's state as the drivers' installers and
// the remover see it, read and never changed, for a person or (JSON) for a
// script. Per driver: its service entry, whether it is loaded, its file and
// version, its event source, its "LegacyDriver" device node, "Auto" and
// every usage record (live or expired, and why); the remover's entry, file
// and version; the restart's pending file operations on these files; and
// what the remover would do at the next system start.
#pragma once

namespace Setup {

class Status
{
public:
    // Writes the state to stdout. Library exceptions pass on, and then
    // nothing is written.
    static void Show( bool json );
};

} // namespace Setup
