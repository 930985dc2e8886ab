#include "drivermanagement/BaseModule.h"

#include "foundation/LString.h"
#include "foundation/Raise.h"

#include <string.h>

namespace DriverManagement {

namespace {

// The fixed file information of the file's version resource, read through
// the system's version functions with the path in the ANSI code page; false
// when the file has none the system can read.
bool ReadFixedFileInfo( const LUnicodeString &path, VS_FIXEDFILEINFO &fixed )
{
    LString name;
    name.Assign( path );
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA( name.c_str(), &ignored );
    if ( size == 0 )
        return false;
    LBuffer information;
    information.SetSize( size );
    // The version functions may write into the block (the ANSI forms of its
    // texts), so it stays locked while they use it.
    void *block = information.Lock();
    void *value = 0;
    UINT length = 0;
    // The root block's value is the fixed information. The system hands out
    // whatever length the resource gives it, also a shorter one; reading the
    // full structure from that would run past the value.
    const bool found = ::GetFileVersionInfoA( name.c_str(), 0, size, block ) &&
                       ::VerQueryValueA( block, "\\", &value, &length ) && value && length >= sizeof( fixed );
    if ( found )
        memcpy( &fixed, value, sizeof( fixed ) );
    information.Unlock();
    return found;
}

} // namespace

BaseModule::BaseModule( LUnicodeString path, LPtrRef< BaseModuleContainer > container ) : BaseFile( path, container )
{
}

unsigned int BaseModule::IsInstalledUpToDate()
{
    if ( !IsInstalled() )
        return 0;
    VS_FIXEDFILEINFO fixed;
    if ( !ReadFixedFileInfo( m_path, fixed ) )
        return 0;
    const unsigned long long version = PackFileVersion( fixed.dwFileVersionMS, fixed.dwFileVersionLS );
    // The flags as the file gives them, not masked by the valid-flags mask.
    const BuildType buildType = BuildTypeFromFlags( fixed.dwFileFlags );

    const LPtrRef< BaseModuleContainer > container = LPtrRef< BaseModuleContainer >::DynamicCast( m_container );
    L_ASSERT( container.Valid() );
    const BuildType wantedBuildType = container->GetBuildType();
    const unsigned long long wantedVersion = container->GetVersion();

    if ( wantedBuildType != BuildType::Unknown && wantedBuildType != buildType )
        return 0;
    if ( wantedVersion != NoVersionRequirement && version < wantedVersion )
        return 0;
    return 1;
}

} // namespace DriverManagement
