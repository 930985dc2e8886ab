/*
 * Turns the argument vector into a verb, its options and its driver words, in one pass from left
 * to right that the constructor makes. The verb is settled first, because it decides which options
 * are accepted after it. The first failure stores its text and ends the pass, so an object with an
 * error may still hold values read before it, and IsValid has to be asked before they are used.
 */
#include "setup/CommandLine.h"

namespace Setup {

namespace {

struct VerbWord
{
    const wchar_t *word;
    CommandLine::Verb verb;
};

const VerbWord VerbWords[] = {
    { L"install", CommandLine::Verb::Install }, { L"detach", CommandLine::Verb::Detach },
    { L"purge", CommandLine::Verb::Purge },     { L"status", CommandLine::Verb::Status },
    { L"--help", CommandLine::Verb::Help },     { L"-h", CommandLine::Verb::Help },
    { L"/?", CommandLine::Verb::Help },         { L"--version", CommandLine::Verb::Version },
};

bool Is( const wchar_t *argument, const wchar_t *word )
{
    // LUnicodeString's equality ignores letter case.
    return LUnicodeString( argument ) == LUnicodeString( word );
}

// A decimal number of seconds, 0 to the longest wait; false for anything else.
bool ReadSeconds( const wchar_t *text, unsigned int &seconds )
{
    // The loop below would let an empty text through as 0, so it is refused here.
    if ( !*text )
        return false;
    unsigned long long value = 0;
    for ( const wchar_t *p = text; *p; ++p )
    {
        if ( *p < L'0' || *p > L'9' )
            return false;
        // The limit is tested after each digit, so value never exceeds 86400 * 10 + 9 before the
        // test and cannot overflow, however long the text is. "86401" fails at its last digit;
        // "000120" gives 120.
        value = value * 10 + static_cast< unsigned int >( *p - L'0' );
        if ( value > CommandLine::LongestWaitSeconds )
            return false;
    }
    seconds = static_cast< unsigned int >( value );
    return true;
}

} // namespace

CommandLine::CommandLine( int argc, const wchar_t *const *argv )
{
    Parse( argc, argv );
}

void CommandLine::Fail( const LUnicodeString &error )
{
    // An empty error text is what marks the object valid, so the text passed in must not be empty.
    if ( IsValid() )
        m_error = error;
}

void CommandLine::Parse( int argc, const wchar_t *const *argv )
{
    if ( argc < 2 )
        return Fail( L"no verb given" );
    bool known = false;
    for ( const VerbWord &verb : VerbWords )
        if ( Is( argv[ 1 ], verb.word ) )
        {
            m_verb = verb.verb;
            known = true;
        }
    if ( !known )
        return Fail( LUnicodeString( L"unknown verb \"" ) + argv[ 1 ] + L"\"" );

    const bool changesRecords = m_verb == Verb::Install || m_verb == Verb::Detach;
    const bool waits = changesRecords || m_verb == Verb::Purge;
    bool sawApp = false;
    bool sawFile = false;
    bool sawWait = false;
    // Each option is tried only for the verbs that take it. What is left counts as a driver word
    // for install and detach alone, and only without a leading dash or slash, so "--file" after
    // detach is refused and not taken for a driver.
    for ( int i = 2; i < argc; ++i )
    {
        const wchar_t *argument = argv[ i ];
        const bool hasValue = i + 1 < argc;
        if ( changesRecords && Is( argument, L"--app" ) )
        {
            // An empty NAME passes here: the verb refuses it as a NAME
            // that cannot be used.
            if ( sawApp || !hasValue )
                return Fail( L"--app is given twice or without a NAME" );
            sawApp = true;
            // The next argument is taken whatever it looks like: in "--app --wait" the NAME is
            // "--wait".
            m_app = argv[ ++i ];
        }
        else if ( m_verb == Verb::Install && Is( argument, L"--file" ) )
        {
            if ( sawFile || !hasValue )
                return Fail( L"--file is given twice or without a PATH" );
            sawFile = true;
            m_file = argv[ ++i ];
        }
        else if ( waits && Is( argument, L"--wait" ) )
        {
            // hasValue must be tested before ReadSeconds, which reads the argument after this one.
            if ( sawWait || !hasValue || !ReadSeconds( argv[ i + 1 ], m_waitSeconds ) )
                return Fail( L"--wait is given twice or without a number of seconds from 0 to 86400" );
            sawWait = true;
            ++i;
        }
        else if ( m_verb == Verb::Status && Is( argument, L"--json" ) )
        {
            if ( m_json )
                return Fail( L"--json is given twice" );
            m_json = true;
        }
        else if ( changesRecords && argument[ 0 ] != L'-' && argument[ 0 ] != L'/' )
            m_drivers.Append( argument );
        else
            return Fail( LUnicodeString( L"\"" ) + argument + L"\" is not understood here" );
    }
    // Missing options can be told only after the loop, since they may come in any order.
    if ( changesRecords && !sawApp )
        return Fail( L"--app NAME is missing" );
    if ( m_verb == Verb::Install && !sawFile )
        return Fail( L"--file PATH is missing" );
}

} // namespace Setup
