// The usage lifetime of the drivers of this generation: the registry
// lifetime, with a route through the driver's own usage device for callers
// that may not write the driver's service key, and the two other exchanges
// with a driver's usage device (whether it is loaded, and its version).
//
// Usage device requests, numbers little-endian:
//
//   attach   offset 0  4 bytes  record mode: 0 file-bound, 1 time-bound
//                   4  1 byte   automatic-removal request (low 8 bits of
//                               newlyInstalled), then 3 zero bytes
//                   8  2 bytes  16
//                  10  2 bytes  U, bytes of the unique name with its
//                               terminator
//                  12  2 bytes  file-bound: 16; time-bound: 0
//                  14  2 bytes  file-bound: F, bytes of the file path with
//                               its terminator; time-bound: 0
//                  16  U bytes  the unique name, UTF-16, terminated
//              16 + U  F bytes  file-bound only: the file path, likewise
//   detach   the unique name, UTF-16, with its terminator
//   version  no input; up to 24 bytes back: major, minor, build flags,
//            target system major and minor, one word not read (32 bits each)
//
// A name whose U or F would not fit 16 bits is refused with
// BaseLifeTime::TextTooLongException before anything is sent. The device is
// opened as an existing file for generic reading, shared for reading,
// writing and deletion, and closed again whatever happens.
#pragma once

#include "drivermanagement/BuildType.h"
#include "drivermanagement/GenericLifeTime.h"

namespace DriverManagement {
namespace Gen4 {

class GenericLifeTime : public DriverManagement::GenericLifeTime
{
public:
    GenericLifeTime( LUnicodeString serviceName, LUnicodeString unique, LUnicodeString filePathName );

    // The registry Attach; where the registry refuses a write
    // (RegistryKey::AccessDeniedException), AttachThroughDriver. A
    // File::Exception of that route (no device, a request refused or failed)
    // is thrown as a copy of the registry's refusal; any other exception
    // passes unchanged. The driver is only asked when there is something to
    // write.
    void Attach( unsigned int newlyInstalled ) override;
    // The same with the registry Detach and DetachThroughDriver.
    void Detach() override;

    // Sends the attach request for this object's application with the
    // control code; the mode is that of IsOnFixedDrive. Asserts
    // "m_unique.Length() != 0", then "m_filePathName.Length() != 0". Errors
    // of the open (File::FileNotFoundException for a driver that is not
    // loaded) and of the request propagate.
    virtual void AttachByDevice( LUnicodeString device, unsigned int code, unsigned int newlyInstalled );
    // Sends the detach request. Asserts "m_unique.Length() != 0".
    virtual void DetachByDevice( LUnicodeString device, unsigned int code );
    // The routes of a concrete driver: AttachByDevice and DetachByDevice on
    // its usage device.
    virtual void AttachThroughDriver( unsigned int newlyInstalled ) = 0;
    virtual void DetachThroughDriver() = 0;
};

// 1 when the device opens (it is closed again), 0 when it is not found;
// other errors, access denied among them, propagate.
unsigned int IsDeviceExist( LUnicodeString device );

// Whether the driver behind the device is the one expected: 0 when the device
// is not found; otherwise the version query with the control code, whose
// answer (an answer of more data counts as empty) fails the expectation when
//   buildType is not Unknown, the answer gives a build type (12 bytes or
//     more) and they differ;
//   version is not NoVersionRequirement, the answer gives a version (8 bytes
//     or more, neither word all ones) and that version is lower;
//   osVersion is not NoVersionRequirement, the answer gives a target system
//     (20 bytes or more, neither word all ones) and it differs.
// Versions are compared in the packing of PackOsVersion: major and minor
// only. Other errors of the query propagate.
unsigned int IsDeviceVersionMeet( LUnicodeString device, unsigned int code, BuildType buildType,
                                  unsigned long long version, unsigned long long osVersion );

} // namespace Gen4
} // namespace DriverManagement
