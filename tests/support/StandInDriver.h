// Installs one build of the stand-in kernel driver (tests/standins/driver)
// for a test, with raw Win32 calls only, so that the classes under test take
// no part in setting it up.
//
// The constructor copies build\tests\standins\driver\DEVICE.sys to the
// drivers directory as SERVICE.sys and registers SERVICE as a demand-start
// kernel driver with the image path \SystemRoot\system32\drivers\SERVICE.sys
// (the form Wine's driver host loads), after removing whatever an earlier,
// interrupted run left under that name. The destructor stops the driver,
// deletes the service and removes the file; its failures are reported as
// test failures. The constructor and the other operations throw
// std::runtime_error, naming the call and its error, when the platform
// refuses them.
//
// The behaviour values live in the key "StandIn" below the service key, which
// the constructor creates empty; the driver reads them for every request.
#pragma once

#include "foundation/Platform.h"

#include <string>
#include <vector>

namespace StandIn {

class Driver
{
public:
    // device: a device name the build serves (VX_STANDIN_DRIVER_DEVICES);
    // service: the service name, also the file name in the drivers directory.
    Driver( const std::wstring &service, const std::wstring &device );
    ~Driver();

    void Start();
    // Asks the driver to stop and waits until the manager reports it stopped.
    void Stop();

    // Values of the "StandIn" key.
    void SetNumber( const std::wstring &name, DWORD value );
    void DeleteValue( const std::wstring &name );
    // The value's bytes; throws when it is missing.
    std::vector< unsigned char > GetBytes( const std::wstring &name ) const;
    DWORD GetNumber( const std::wstring &name ) const;
    bool HasValue( const std::wstring &name ) const;

    // C:\windows\system32\drivers\SERVICE.sys
    const std::wstring &GetImagePath() const { return m_imagePath; }
    // \\.\DEVICE and \\.\DEVICEi
    std::wstring GetDevicePath() const { return L"\\\\.\\" + m_device; }
    std::wstring GetUsageDevicePath() const { return GetDevicePath() + L"i"; }
    const std::wstring &GetService() const { return m_service; }

private:
    Driver( const Driver & ) = delete;
    Driver &operator=( const Driver & ) = delete;

    std::wstring SettingsKey() const;
    // Removes the service, its keys and the image; answers whether all went.
    bool Remove( std::wstring &failure );

    std::wstring m_service;
    std::wstring m_device;
    std::wstring m_imagePath;
};

} // namespace StandIn
