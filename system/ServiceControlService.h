// A service opened through, or created in, a service control manager.
//
// Every failing call throws a Service exception carrying the Win32 error:
// a leaf for each error its operation tells apart (listed beside the
// operation), the family's Exception for any other. A failed call leaves the
// object as it was. A Service keeps its Manager alive; its handle is closed
// when the last reference to it goes.
//
// Text arguments: an empty string, in either of its forms, reaches the
// service control manager as a null pointer; for ChangeConfig and
// ChangeDescription that leaves the setting as it is. Dependencies travel as
// a multi-string; an empty array is a null pointer as well.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/LUnicodeStringArray.h"
#include "foundation/WindowsErrorException.h"
#include "system/ServiceControlHandle.h"
#include "system/ServiceControlManager.h"

namespace LCommon {
namespace System {
namespace ServiceControl {

class Service : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );
    L_DECLARE_WINDOWS_EXCEPTION( AccessDeniedException, Exception );       // 5
    L_DECLARE_WINDOWS_EXCEPTION( AlreadyExistException, Exception );       // 1073
    L_DECLARE_WINDOWS_EXCEPTION( AlreadyRunningException, Exception );     // 1056
    L_DECLARE_WINDOWS_EXCEPTION( CircularDependencyException, Exception ); // 1059
    L_DECLARE_WINDOWS_EXCEPTION( DuplicateNameException, Exception );      // 1078
    L_DECLARE_WINDOWS_EXCEPTION( InvalidControlException, Exception );     // 1052
    L_DECLARE_WINDOWS_EXCEPTION( MarkedForDeleteException, Exception );    // 1072
    L_DECLARE_WINDOWS_EXCEPTION( NotFoundException, Exception );           // 1060
    L_DECLARE_WINDOWS_EXCEPTION( NotRunningException, Exception );         // 1062
    L_DECLARE_WINDOWS_EXCEPTION( NotSupportedException, Exception );       // 120

    // The values are the Windows constants, passed on unchanged.
    enum class AccessType : unsigned int
    {
        QueryConfig = SERVICE_QUERY_CONFIG,
        ChangeConfig = SERVICE_CHANGE_CONFIG,
        Start = SERVICE_START,
        Stop = SERVICE_STOP,
        QueryStatus = SERVICE_QUERY_STATUS,
        // Used only to learn whether a service exists.
        UserDefinedControl = SERVICE_USER_DEFINED_CONTROL,
        Delete = DELETE,
        // Used when creating.
        AllAccess = SERVICE_ALL_ACCESS
    };
    enum class Type : unsigned int
    {
        KernelDriver = SERVICE_KERNEL_DRIVER,
        OwnProcess = SERVICE_WIN32_OWN_PROCESS
    };
    enum class StartType : unsigned int
    {
        Boot = SERVICE_BOOT_START,
        System = SERVICE_SYSTEM_START,
        Automatic = SERVICE_AUTO_START,
        OnDemand = SERVICE_DEMAND_START,
        Disabled = SERVICE_DISABLED
    };
    enum class ErrorControlType : unsigned int
    {
        Ignore = SERVICE_ERROR_IGNORE,
        Normal = SERVICE_ERROR_NORMAL,
        Severe = SERVICE_ERROR_SEVERE,
        Critical = SERVICE_ERROR_CRITICAL
    };
    enum class ControlType : unsigned int
    {
        Stop = SERVICE_CONTROL_STOP
    };

    // The configuration as the service control manager reports it. A null
    // text gives an empty string; null dependencies an empty array.
    class Config : public LRefObject
    {
    public:
        explicit Config( const QUERY_SERVICE_CONFIGW &config );

        unsigned int GetType() const { return m_type; }
        unsigned int GetStartType() const { return m_startType; }
        unsigned int GetErrorControl() const { return m_errorControl; }
        const LUnicodeString &GetBinaryPath() const { return m_binaryPath; }
        const LUnicodeString &GetLoadOrderGroup() const { return m_loadOrderGroup; }
        unsigned int GetTag() const { return m_tag; }
        const LUnicodeStringArray &GetDependencies() const { return m_dependencies; }
        const LUnicodeString &GetServiceStartName() const { return m_serviceStartName; }
        const LUnicodeString &GetDisplayName() const { return m_displayName; }

    private:
        unsigned int m_type;
        unsigned int m_startType;
        unsigned int m_errorControl;
        LUnicodeString m_binaryPath;
        LUnicodeString m_loadOrderGroup;
        unsigned int m_tag;
        LUnicodeStringArray m_dependencies;
        LUnicodeString m_serviceStartName;
        LUnicodeString m_displayName;
    };

    // The status record a control request fills in. The current state has
    // the Windows values (1 stopped, 2 start pending, 3 stop pending, 4 running, ...).
    class Status : public LRefObject
    {
    public:
        explicit Status( const SERVICE_STATUS &status );

        unsigned int GetServiceType() const { return m_serviceType; }
        unsigned int GetCurrentState() const { return m_currentState; }
        unsigned int GetControlsAccepted() const { return m_controlsAccepted; }
        unsigned int GetWin32ExitCode() const { return m_win32ExitCode; }
        unsigned int GetServiceSpecificExitCode() const { return m_serviceSpecificExitCode; }
        unsigned int GetCheckPoint() const { return m_checkPoint; }
        unsigned int GetWaitHint() const { return m_waitHint; }

    private:
        unsigned int m_serviceType;
        unsigned int m_currentState;
        unsigned int m_controlsAccepted;
        unsigned int m_win32ExitCode;
        unsigned int m_serviceSpecificExitCode;
        unsigned int m_checkPoint;
        unsigned int m_waitHint;
    };

    // OpenServiceW. 5, 1060 their leaves.
    static LPtrRef< Service > Open( LPtrRef< Manager > manager, LUnicodeString name, AccessType access );
    // 1 when the service can be opened, 0 on NotFoundException; every other
    // exception passes (AccessDeniedException included).
    static unsigned int IsExist( LPtrRef< Manager > manager, LUnicodeString name );
    // CreateServiceW, the arguments in its order; 5, 1059, 1072, 1073, 1078 their leaves. tag may be null; when not,
    // it receives the tag the manager assigned.
    static LPtrRef< Service > Create( LPtrRef< Manager > manager, LUnicodeString name, LUnicodeString displayName,
                                      AccessType access, Type type, StartType startType,
                                      ErrorControlType errorControl, LUnicodeString binaryPath,
                                      LUnicodeString loadOrderGroup, unsigned int *tag,
                                      LUnicodeStringArray dependencies, LUnicodeString serviceStartName,
                                      LUnicodeString password );

    // ChangeServiceConfigW; 5, 1059, 1072, 1078 their leaves. The three numbers are always written; empty texts
    // and an empty dependency array leave their settings unchanged. tag may
    // be null; when not, it receives the service's tag.
    void ChangeConfig( LUnicodeString displayName, Type type, StartType startType, ErrorControlType errorControl,
                       LUnicodeString binaryPath, LUnicodeString loadOrderGroup, unsigned int *tag,
                       LUnicodeStringArray dependencies, LUnicodeString serviceStartName, LUnicodeString password );
    // ChangeServiceConfigW that changes nothing: 1 when the manager refuses
    // it with 1072 (the entry waits for deletion, at the latest at the next
    // restart), 0 when it takes it; 5 its leaf. Needs ChangeConfig access.
    unsigned int IsMarkedForDelete();
    // ChangeServiceConfig2W with the description record; 5 its leaf, and
    // NotSupportedException (120) on a system without the function.
    void ChangeDescription( LUnicodeString description );
    // QueryServiceConfigW, with a buffer that grows until the record fits;
    // 5 its leaf.
    LPtrRef< Config > QueryConfig() const;
    // QueryServiceStatus; 5 its leaf.
    LPtrRef< Status > QueryStatus() const;
    // StartServiceW without arguments; 5, 1056, 1072 their leaves.
    void Start();
    // ControlService; answers the status record it filled in. 5, 1052, 1062,
    // 1072 their leaves.
    LPtrRef< Status > Control( ControlType control );
    // Control( ControlType::Stop ).
    LPtrRef< Status > Stop();
    // DeleteService (5, 1072 their leaves): only marks the service for deletion; the object stays
    // usable until it is released.
    void Delete();

    LPtrRef< Manager > GetManager() const { return m_manager; }
    LPtrRef< Handle > GetHandle() const { return m_handle; }

private:
    Service( LPtrRef< Manager > manager, LPtrRef< Handle > handle ) : m_manager( manager ), m_handle( handle ) {}

    LPtrRef< Manager > m_manager;
    LPtrRef< Handle > m_handle;
};

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
