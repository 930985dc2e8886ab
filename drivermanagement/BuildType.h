// Build types of a module, as its version resource's file flags tell them,
// and the packing of versions into 64-bit values.
#pragma once

namespace DriverManagement {

enum class BuildType : unsigned int
{
    // No build type given; as a requirement: any build type.
    Unknown = 0,
    // The file flags have the debug bit (0x1).
    Debug = 1,
    // Not debug; the private-build bit (0x8) is set.
    Private = 2,
    // Neither of those; the special-build bit (0x20) is set.
    Special = 3,
    // None of those three bits.
    Release = 4
};

// The build type that a set of file flags gives; the debug bit decides
// first, then the private-build bit, then the special-build bit.
inline BuildType BuildTypeFromFlags( unsigned int flags )
{
    if ( flags & 0x1 )
        return BuildType::Debug;
    if ( flags & 0x8 )
        return BuildType::Private;
    if ( flags & 0x20 )
        return BuildType::Special;
    return BuildType::Release;
}

// A version or operating-system version with all bits set: no requirement.
const unsigned long long NoVersionRequirement = ~0ull;

// The file version of a version resource's fixed information: the most
// significant word in bits 32 to 63, the least significant in bits 0 to 31, so
// that major, minor, build and revision compare from most to least significant.
inline unsigned long long PackFileVersion( unsigned int mostSignificant, unsigned int leastSignificant )
{
    return ( static_cast< unsigned long long >( mostSignificant ) << 32 ) | leastSignificant;
}

// Major and minor in bits 48 to 63 and 32 to 47, bits 0 to 31 zero.
inline unsigned long long PackOsVersion( unsigned int major, unsigned int minor )
{
    return ( static_cast< unsigned long long >( major & 0xFFFF ) << 48 ) |
           ( static_cast< unsigned long long >( minor & 0xFFFF ) << 32 );
}

} // namespace DriverManagement
