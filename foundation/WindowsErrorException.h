// Roots of the exceptions that carry an error code of the operating system.
#pragma once

#include "foundation/LBaseException.h"

namespace LCommon {
namespace System {

class SystemErrorException : public LBaseException
{
public:
    SystemErrorException( unsigned int code, const char *function = 0, unsigned int line = 0,
                          const LBaseException *cause = 0 );

    virtual unsigned int GetSystemError() const;

protected:
    unsigned int m_code;
};

// The code is a Win32 error code (GetLastError, or a registry or service
// function's own result).
class WindowsErrorException : public SystemErrorException
{
public:
    WindowsErrorException( unsigned int code, const char *function = 0, unsigned int line = 0,
                           const LBaseException *cause = 0 );

    // The NT status of a general failure (0xC0000001) for any non-zero code, else 0.
    unsigned int GetSystemError() const override;
    virtual unsigned int GetWindowsError() const;
};

} // namespace System
} // namespace LCommon

// Declares an exception class Name derived from a Windows-family class Base.
#define L_DECLARE_WINDOWS_EXCEPTION( Name, Base )                                                   \
    class Name : public Base                                                                        \
    {                                                                                               \
    public:                                                                                         \
        Name( unsigned int code, const char *function = 0, unsigned int line = 0,                   \
              const LBaseException *cause = 0 )                                                     \
            : Base( code, function, line, cause )                                                   \
        {                                                                                           \
        }                                                                                           \
    }
