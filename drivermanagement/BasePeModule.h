// A managed portable-executable image: up to date as a BaseModule, and its
// headers name the container's processor (unless that is Unknown) and
// exactly the container's operating-system version (unless that is
// NoVersionRequirement); an image for a newer or an older system is not.
//
// Headers that are not those of an image (a file shorter than the DOS
// header, no "MZ", an NT-header offset past the end, no PE signature, an
// unknown machine field or optional-header magic, an optional-header size
// too small for its kind) make the test false. Headers that claim an
// optional header the file does not hold end it with
// FileMappingView::Exception, and a file that cannot be opened with the
// exceptions of File. Every view, mapping and file is released before the
// test returns. A container that is not a BasePeModuleContainer fails the
// assertion "container.Valid()".
//
// Subclasses may narrow IsInstalledUpToDate further (a signature check).
#pragma once

#include "drivermanagement/BaseModule.h"

namespace DriverManagement {

class BasePeModule : public BaseModule
{
public:
    BasePeModule( LUnicodeString path, LPtrRef< BasePeModuleContainer > container );

    // The version resource test, then IsHeaderUpToDate.
    unsigned int IsInstalledUpToDate() override;

    // The header half of the test alone, on the file as it is: reads the
    // processor and operating-system version from the headers and compares
    // them with the container's. A missing file throws
    // File::FileNotFoundException or File::PathNotFoundException.
    unsigned int IsHeaderUpToDate();
};

} // namespace DriverManagement
