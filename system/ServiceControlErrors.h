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

// The bits of the leaves in the sets of the operations.
enum LeafBits : unsigned int
{
    AccessDenied = 1,
    NotSupported = 2,
    InvalidControl = 4,
    AlreadyRunning = 8,
    CircularDependency = 16,
    NotFound = 32,
    NotRunning = 64,
    MarkedForDelete = 128,
    AlreadyExist = 256,
    DuplicateName = 512
};

struct Family
{
    typedef Service::Exception Exception;
    static constexpr LRaise::Leaf Leaves[] = {
        { ERROR_ACCESS_DENIED, AccessDenied, LRaise::ThrowCode< Service::AccessDeniedException > },
        { ERROR_CALL_NOT_IMPLEMENTED, NotSupported, LRaise::ThrowCode< Service::NotSupportedException > },
        { ERROR_INVALID_SERVICE_CONTROL, InvalidControl, LRaise::ThrowCode< Service::InvalidControlException > },
        { ERROR_SERVICE_ALREADY_RUNNING, AlreadyRunning, LRaise::ThrowCode< Service::AlreadyRunningException > },
        { ERROR_CIRCULAR_DEPENDENCY, CircularDependency,
          LRaise::ThrowCode< Service::CircularDependencyException > },
        { ERROR_SERVICE_DOES_NOT_EXIST, NotFound, LRaise::ThrowCode< Service::NotFoundException > },
        { ERROR_SERVICE_NOT_ACTIVE, NotRunning, LRaise::ThrowCode< Service::NotRunningException > },
        { ERROR_SERVICE_MARKED_FOR_DELETE, MarkedForDelete, LRaise::ThrowCode< Service::MarkedForDeleteException > },
        { ERROR_SERVICE_EXISTS, AlreadyExist, LRaise::ThrowCode< Service::AlreadyExistException > },
        { ERROR_DUPLICATE_SERVICE_NAME, DuplicateName, LRaise::ThrowCode< Service::DuplicateNameException > },
    };
};

inline constexpr LRaise::Table< Family, AccessDenied | NotFound > RaiseOpen{};
inline constexpr LRaise::Table< Family,
                               AccessDenied | CircularDependency | MarkedForDelete | AlreadyExist | DuplicateName >
    RaiseCreate{};
inline constexpr LRaise::Table< Family, AccessDenied | CircularDependency | MarkedForDelete | DuplicateName >
    RaiseChangeConfig{};
inline constexpr LRaise::Table< Family, AccessDenied | NotSupported > RaiseChangeDescription{};
// QueryServiceConfigW and QueryServiceStatus.
inline constexpr LRaise::Table< Family, AccessDenied > RaiseQueryConfig{};
inline constexpr LRaise::Table< Family, AccessDenied | AlreadyRunning | MarkedForDelete > RaiseStart{};
inline constexpr LRaise::Table< Family, AccessDenied | InvalidControl | NotRunning | MarkedForDelete > RaiseControl{};
inline constexpr LRaise::Table< Family, AccessDenied | MarkedForDelete > RaiseDelete{};

} // namespace ServiceErrors

namespace ManagerErrors {

// The manager's table: 5 AccessDeniedException, any other code
// Manager::Exception.
struct Family
{
    typedef Manager::Exception Exception;
    static constexpr LRaise::Leaf Leaves[] = {
        { ERROR_ACCESS_DENIED, 1, LRaise::ThrowCode< Manager::AccessDeniedException > },
    };
};

inline constexpr LRaise::Table< Family, 1 > Raise{};

} // namespace ManagerErrors
} // namespace ServiceControl
} // namespace System
} // namespace LCommon
