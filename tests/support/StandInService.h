// Installs the stand-in own-process service (tests/standins/service) for a
// test under any service name, with raw Win32 calls only, so that the
// classes under test take no part in setting it up.
//
// The constructor removes whatever an earlier, interrupted run left under
// the name, copies build\tests\standins\service\vxstandinservice.exe to the
// temporary folder as NAME.exe (a running copy then never holds the build's
// file), registers NAME as an own-process service started on demand, with
// the display name "NAME display", normal error control and that image, and
// writes the mode below the service's "StandIn" key. The destructor ends the
// service whatever its mode (the stop control, else its process), deletes it
// and removes the copy; its failures are reported as test failures. The
// constructor and the other operations throw std::runtime_error, naming the
// call and its error, when the platform refuses them.
//
// Modes (see StandInService.cpp): "stop" stops on the stop control, "pending"
// answers it with stop pending and stays so, "nocontrols" accepts no control,
// "exit" reports stopped right after its start. The mode is read at start.
#pragma once

#include "foundation/Platform.h"

#include <string>

namespace StandIn {

class Service
{
public:
    explicit Service( const std::wstring &name, const std::wstring &mode = L"stop" );
    ~Service();

    void SetMode( const std::wstring &mode );
    // StartServiceW; throws unless the service runs afterwards.
    void Start();
    // The current state (1 stopped ... 4 running), 0 when the service is missing.
    DWORD GetState() const { return GetState( m_name ); }
    static DWORD GetState( const std::wstring &name );

    const std::wstring &GetName() const { return m_name; }
    std::wstring GetDisplayName() const { return m_name + L" display"; }
    const std::wstring &GetImagePath() const { return m_imagePath; }

    // Ends (by the stop control, else by ending its process) and deletes the
    // service of that name, of any kind; answers false and what failed.
    static bool Remove( const std::wstring &name, std::wstring &failure );

private:
    Service( const Service & ) = delete;
    Service &operator=( const Service & ) = delete;

    std::wstring m_name;
    std::wstring m_imagePath;
};

} // namespace StandIn
