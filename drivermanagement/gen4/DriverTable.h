// Everything that tells one driver of the catalogue from another. The five
// drivers are built by one implementation from their tables.
#pragma once

namespace DriverManagement {
namespace Gen4 {

struct DriverTable
{
    // The names made from the service name (L_DRIVER_NAMES).
    const wchar_t *serviceName;
    const wchar_t *fileName;
    // As registered with the service control manager.
    const wchar_t *imagePath;
    const wchar_t *eventMessageFile;
    // "\\.\" and the service name; opened only where opensStatusDevice.
    const wchar_t *statusDevice;
    // The status device's name followed by "i".
    const wchar_t *usageDevice;
    const wchar_t *displayName;
    // Empty for none.
    const wchar_t *loadOrderGroup;
    unsigned int versionQueryCode;
    // The manager is also a BaseOpenable, opening the status device.
    bool opensStatusDevice;
    // The status device's answer 0xE0000003 means the driver is in use;
    // elsewhere that answer reaches the caller as the open's own exception.
    bool busyMeansUsageConflict;
    // Whether this program may start or stop the driver; where it may not,
    // Start and Stop do nothing and answer 0.
    bool mayStart;
    bool mayStop;
    // The module carries the image-signature switch.
    bool hasSignatureSwitch;
};

} // namespace Gen4
} // namespace DriverManagement

// The names of a driver's table made from its service name (a narrow
// literal): the file is the name with ".sys", registered below
// system32\drivers and named with %SystemRoot% as event message file; the
// devices are "\\.\" and the name, and the same with "i".
#define L_DRIVER_NAMES( name )                                                                      \
    L"" name, L"" name L".sys", L"system32\\drivers\\" name L".sys",                              \
        L"%SystemRoot%\\system32\\drivers\\" name L".sys", L"\\\\.\\" name, L"\\\\.\\" name L"i"
