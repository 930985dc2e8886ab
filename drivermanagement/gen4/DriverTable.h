// Everything that tells one driver of the catalogue from another. The five
// drivers are built by one implementation from their tables.
#pragma once

namespace DriverManagement {
namespace Gen4 {

struct DriverTable
{
    const wchar_t *serviceName;
    const wchar_t *fileName;
    const wchar_t *displayName;
    // Empty for none.
    const wchar_t *loadOrderGroup;
    // As registered with the service control manager.
    const wchar_t *imagePath;
    const wchar_t *eventMessageFile;
    // "\\.\" and the service name; opened only where opensStatusDevice.
    const wchar_t *statusDevice;
    // The status device's name followed by "i".
    const wchar_t *usageDevice;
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
