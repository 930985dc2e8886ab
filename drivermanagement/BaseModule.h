// A managed executable file with a version resource: installed and up to
// date when the file is there, its build type is the container's (unless
// that is Unknown) and its file version is at least the container's (unless
// that is NoVersionRequirement). A newer installed version is up to date.
//
// A file without readable fixed version information is never up to date, so
// Install rewrites it every time; the container is asked only once the file
// has that information. A container that is not a BaseModuleContainer fails
// the assertion "container.Valid()".
#pragma once

#include "drivermanagement/BaseFile.h"

namespace DriverManagement {

class BaseModule : public BaseFile
{
public:
    BaseModule( LUnicodeString path, LPtrRef< BaseModuleContainer > container );

    unsigned int IsInstalledUpToDate() override;
};

} // namespace DriverManagement
