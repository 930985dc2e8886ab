/*
 * Stores one error code and answers it in two forms: a plain system error returns it unchanged,
 * while the Windows class gives a general status there and the raw code through GetWindowsError.
 */
#include "foundation/WindowsErrorException.h"

namespace LCommon {
namespace System {

SystemErrorException::SystemErrorException( unsigned int code, const char *function, unsigned int line,
                                            const LBaseException *cause )
    : LBaseException( function, line, cause ), m_code( code )
{
}

unsigned int SystemErrorException::GetSystemError() const
{
    return m_code;
}

WindowsErrorException::WindowsErrorException( unsigned int code, const char *function, unsigned int line,
                                              const LBaseException *cause )
    : SystemErrorException( code, function, line, cause )
{
}

unsigned int WindowsErrorException::GetSystemError() const
{
    // Code 5 gives 0xC0000001 here and 5 from GetWindowsError.
    return m_code ? 0xC0000001u : 0;
}

unsigned int WindowsErrorException::GetWindowsError() const
{
    return m_code;
}

} // namespace System
} // namespace LCommon
