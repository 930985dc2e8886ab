// A module container over an image an installer carries: the body is the
// image itself, and the attributes an installed copy must match are read
// from it, so that the copy the installer brings is the measure: its build
// type and file version from its version resource, its processor and
// target operating-system version from its headers.
//
// The constructor reads everything once. An image whose headers are not
// those of a portable-executable file throws ImageSigning1::
// InvalidImageException; an image without a readable version resource asks
// for no build type and no version (Unknown, NoVersionRequirement), so that
// any installed copy with a version resource passes the version test.
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "foundation/LPtrRef.h"

namespace DriverManagement {

class ImagePeModuleContainer : public BasePeModuleContainer
{
public:
    // time is the file time to stamp on the written file.
    ImagePeModuleContainer( LBuffer image, unsigned long long time );

    static LPtrRef< ImagePeModuleContainer > Create( LBuffer image, unsigned long long time );

    LBuffer GetBody() override { return m_image; }
    unsigned long long GetTime() override { return m_time; }
    BuildType GetBuildType() override { return m_buildType; }
    unsigned long long GetVersion() override { return m_version; }
    LCommon::System::Manager::MachineType GetTargetMachineType() override { return m_machineType; }
    unsigned long long GetTargetOsVersion() override { return m_osVersion; }

private:
    LBuffer m_image;
    unsigned long long m_time;
    BuildType m_buildType;
    unsigned long long m_version;
    LCommon::System::Manager::MachineType m_machineType;
    unsigned long long m_osVersion;
};

} // namespace DriverManagement
