/*
 * Keeps function and cause as bare pointers, while a message's text is copied into the exception
 * itself.
 */
#include "foundation/LBaseException.h"

LBaseException::LBaseException( const char *function, unsigned int line, const LBaseException *cause )
    : m_cause( cause ), m_function( function ), m_line( line ), m_call( 0 )
{
}

LBaseException::~LBaseException()
{
}

LMessageException::LMessageException( const char *message, const char *function, unsigned int line )
    : LBaseException( function, line )
{
    unsigned int length = 0;
    if ( message )
        for ( ; length < MaximumMessageLength && message[ length ]; ++length )
            m_message[ length ] = message[ length ];
    // A 300-character message stops at length 255, the array's last element; null gives an empty
    // text.
    m_message[ length ] = 0;
}
