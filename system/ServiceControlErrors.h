// The error tables of the service control families: which Win32 codes each
// operation of a Service turns into which leaf of Service::Exception, and
// the one table of the Manager. For their own sources and for the tests that
// hand a table codes that the service control manager does not produce here;
// not part of the families' interface.
#pragma once

#include "foundation/Raise.h"
#include "system/ServiceControlManager.h"
#include "system/ServiceControlService.h"

namespace LCommon {
namespace System {
namespace ServiceControl {
namespace ServiceErrors {

// The leaves an operation tells apart; any code outside its set is the plain
// Service::Exception.
enum Leaves : unsigned int
{
    AccessDenied = 1,         // 5
    NotSupported = 2,         // 120
    InvalidControl = 4,       // 1052
    AlreadyRunning = 8,       // 1056
    CircularDependency = 16,  // 1059
    NotFound = 32,            // 1060
    NotRunning = 64,          // 1062
    MarkedForDelete = 128,    // 1072
    AlreadyExist = 256,       // 1073
    DuplicateName = 512       // 1078
};

// The thrower of an operation whose table is the set of leaves.
template < unsigned int Set >
struct Table
{
    [[noreturn]] L_NOINLINE void operator()( unsigned long code, const char *function, unsigned int line,
                                             const char *call ) const
    {
        switch ( code )
        {
        case ERROR_ACCESS_DENIED:
            if ( Set & AccessDenied )
                LRaise::ThrowCode< Service::AccessDeniedException >( code, function, line, call );
            break;
        case ERROR_CALL_NOT_IMPLEMENTED:
            if ( Set & NotSupported )
                LRaise::ThrowCode< Service::NotSupportedException >( code, function, line, call );
            break;
        case ERROR_INVALID_SERVICE_CONTROL:
            if ( Set & InvalidControl )
                LRaise::ThrowCode< Service::InvalidControlException >( code, function, line, call );
            break;
        case ERROR_SERVICE_ALREADY_RUNNING:
            if ( Set & AlreadyRunning )
                LRaise::ThrowCode< Service::AlreadyRunningException >( code, function, line, call );
            break;
        case ERROR_CIRCULAR_DEPENDENCY:
            if ( Set & CircularDependency )
                LRaise::ThrowCode< Service::CircularDependencyException >( code, function, line, call );
            break;
        case ERROR_SERVICE_DOES_NOT_EXIST:
            if ( Set & NotFound )
                LRaise::ThrowCode< Service::NotFoundException >( code, function, line, call );
            break;
        case ERROR_SERVICE_NOT_ACTIVE:
            if ( Set & NotRunning )
                LRaise::ThrowCode< Service::NotRunningException >( code, function, line, call );
            break;
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            if ( Set & MarkedForDelete )
                LRaise::ThrowCode< Service::MarkedForDeleteException >( code, function, line, call );
            break;
        case ERROR_SERVICE_EXISTS:
            if ( Set & AlreadyExist )
                LRaise::ThrowCode< Service::AlreadyExistException >( code, function, line, call );
            break;
        case ERROR_DUPLICATE_SERVICE_NAME:
            if ( Set & DuplicateName )
                LRaise::ThrowCode< Service::DuplicateNameException >( code, function, line, call );
            break;
        default:
            break;
        }
        LRaise::ThrowCode< Service::Exception >( code, function, line, call );
    }
};

// The tables of the operations.
inline constexpr Table< AccessDenied | NotFound > RaiseOpen{};
inline constexpr Table< AccessDenied | CircularDependency | AlreadyExist | DuplicateName > RaiseCreate{};
inline constexpr Table< AccessDenied | CircularDependency | MarkedForDelete | DuplicateName > RaiseChangeConfig{};
inline constexpr Table< AccessDenied | NotSupported > RaiseChangeDescription{};
inline constexpr Table< AccessDenied > RaiseQueryConfig{};
inline constexpr Table< AccessDenied | AlreadyRunning | MarkedForDelete > RaiseStart{};
inline constexpr Table< AccessDenied | InvalidControl | NotRunning | MarkedForDelete > RaiseControl{};
inline constexpr Table< AccessDenied | MarkedForDelete > RaiseDelete{};

} // namespace ServiceErrors

namespace ManagerErrors {

// The manager's table: 5 AccessDeniedException, any other code
// Manager::Exception.
[[noreturn]] void Raise( unsigned long code, const char *function, unsigned int line, const char *call );

} // namespace ManagerErrors
} // namespace ServiceControl
} // namespace System
} // namespace LCommon
