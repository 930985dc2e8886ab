// Service mode: the program as the own-process service vxclean01. It
// reports itself running, does its one piece of work, reports itself
// stopped and ends; it accepts no controls.
#pragma once

#include "foundation/LObject.h"
#include "foundation/Platform.h"
#include "foundation/WindowsErrorException.h"

namespace Main {

class Service : public LObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, LCommon::System::WindowsErrorException );
    // The process was not started by the service control manager.
    L_DECLARE_WINDOWS_EXCEPTION( NotServiceException, Exception );

    // Hands the process to the service control dispatcher; answers 0 when
    // the service has run. Throws NotServiceException (errors 120 and 1063)
    // or Exception when the dispatcher cannot start.
    static int Run();
    // Asserts "g_instance == 0".
    static void CreateInstance();
    // Both assert "g_instance != 0".
    static Service &Instance();
    static void DeleteInstance();

    static void WINAPI ServiceMain( DWORD argc, LPWSTR *argv );
    // Reports the status again, unchanged, whatever the control.
    static void WINAPI ControlHandler( DWORD control );

    // The one-shot work; lets no exception out.
    void DoWork();

private:
    Service();
    ~Service() override;

    void Main();
    // Reports the status record with the state given, or unchanged.
    void Report( DWORD state );
    void Report();
    // Reports the stopped state: the last thing the service's thread does
    // with this object, which the main thread deletes once the dispatcher
    // has returned.
    void ReportStopped();

    // The control handler runs on the dispatcher's thread while the work
    // runs on the service's own: the record and its handle change under this
    // section and are reported under it, but for the stopped state, which is
    // reported from a copy after the section is left. No control is answered
    // before the first report, the running state.
    CRITICAL_SECTION m_section;
    SERVICE_STATUS m_status;
    SERVICE_STATUS_HANDLE m_statusHandle;
};

} // namespace Main
