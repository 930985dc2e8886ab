// Roots of every exception the program throws. Exceptions are thrown by
// value and never allocate: the function and call texts are static texts and
// a message lives inside the object.
#pragma once

class LBaseException
{
public:
    explicit LBaseException( const char *function = 0, unsigned int line = 0, const LBaseException *cause = 0 );
    virtual ~LBaseException();

    // The exception this one was translated from. It identifies the caught
    // exception only while the translating handler runs; never follow it later.
    const LBaseException *GetCause() const { return m_cause; }
    // Signature text of the raising function, or null.
    const char *GetFunction() const { return m_function; }
    // Source line of the raise site, or 0.
    unsigned int GetLine() const { return m_line; }
    // Source text of the failing call at a checked raise site (a static
    // text), or null where the code was raised without a call.
    const char *GetCall() const { return m_call; }
    // For the raise sites, before the exception is thrown.
    void SetCall( const char *call ) { m_call = call; }

private:
    const LBaseException *m_cause;
    const char *m_function;
    unsigned int m_line;
    const char *m_call;
};

// An exception with an 8-bit message of at most 255 characters, raised by the
// assertion handler and by the character-set conversions.
class LMessageException : public LBaseException
{
public:
    enum { MaximumMessageLength = 255 };

    LMessageException( const char *message, const char *function = 0, unsigned int line = 0 );

    const char *GetText() const { return m_message; }

private:
    char m_message[ MaximumMessageLength + 1 ];
};

// Declares an exception class Name without a code, derived from Base.
#define L_DECLARE_EXCEPTION( Name, Base )                                                           \
    class Name : public Base                                                                        \
    {                                                                                               \
    public:                                                                                         \
        explicit Name( const char *function = 0, unsigned int line = 0,                             \
                       const LBaseException *cause = 0 )                                            \
            : Base( function, line, cause )                                                         \
        {                                                                                           \
        }                                                                                           \
    }
