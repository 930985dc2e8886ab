// The kit's command line, as the C run time splits it (quotes group, so a
// PATH may hold blanks). Verbs, options and driver names are compared
// without regard to letter case; the values of --app and --file are taken as
// they stand and checked by the verbs, not here.
#pragma once

#include "foundation/LUnicodeString.h"
#include "foundation/LUnicodeStringArray.h"

namespace Setup {

class CommandLine
{
public:
    enum class Verb
    {
        Help,
        Version,
        Install,
        Detach,
        Purge,
        Status
    };

    // The wait for the lock when --wait is not given, and the longest one.
    static const unsigned int DefaultWaitSeconds = 120;
    static const unsigned int LongestWaitSeconds = 86400;

    // argv[0] is the program; the arguments follow. A command line that is
    // not understood gives an object whose IsValid is false and whose
    // GetError says why.
    CommandLine( int argc, const wchar_t *const *argv );

    bool IsValid() const { return m_error.Length() == 0; }
    const LUnicodeString &GetError() const { return m_error; }

    Verb GetVerb() const { return m_verb; }
    // --app and --file; empty when not given.
    const LUnicodeString &GetApp() const { return m_app; }
    const LUnicodeString &GetFile() const { return m_file; }
    // The DRIVER words as given, in their order.
    const LUnicodeStringArray &GetDrivers() const { return m_drivers; }
    unsigned int GetWaitSeconds() const { return m_waitSeconds; }
    bool IsJson() const { return m_json; }

private:
    void Parse( int argc, const wchar_t *const *argv );
    void Fail( const LUnicodeString &error );

    LUnicodeString m_error;
    Verb m_verb = Verb::Help;
    LUnicodeString m_app;
    LUnicodeString m_file;
    LUnicodeStringArray m_drivers;
    unsigned int m_waitSeconds = DefaultWaitSeconds;
    bool m_json = false;
};

} // namespace Setup
