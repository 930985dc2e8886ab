// Shared pieces of the file and module tests: a container that carries a real
// body and real attributes, as an installer supplies them; the module images
// that the build makes (tests/standins/modules); and raw reads and writes of
// file times and attributes, so that no check goes through the classes under
// test.
#pragma once

#include "drivermanagement/BaseBinaryContainer.h"
#include "drivermanagement/BuildType.h"
#include "foundation/LBuffer.h"
#include "foundation/LPtrRef.h"
#include "foundation/Platform.h"
#include "support/FileTestSupport.h"
#include "system/Manager.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace ModuleTests {

using FileTests::Narrow;
using FileTests::ScratchFolder;
using FileTests::U;

typedef LCommon::System::Manager::MachineType MachineType;

// A file time of 2019 in 100-nanosecond units, which every file system of the
// test platform keeps exactly.
const unsigned long long ContainerTime = 0x01D5A0B0C0D0E000ull;
// Another such time, for files the tests stamp themselves.
const unsigned long long OldTime = 0x01D000000A0B0C00ull;

// Version 2.5.10.20, the one the version-resource images carry.
const unsigned long long ImageVersion = 0x00020005000A0014ull;

// Z:\...\build\tests\standins\modules\NAME.dll
inline std::wstring ImagePath( const std::wstring &name )
{
    return std::wstring( VX_BUILD_DIR ) + L"\\tests\\standins\\modules\\" + name + L".dll";
}

// The bytes of a module image; a test without them is a failure.
inline std::string ImageBytes( const std::wstring &name )
{
    const std::string bytes = ScratchFolder::ReadFile( ImagePath( name ) );
    EXPECT_FALSE( bytes.empty() ) << "no module image " << Narrow( ImagePath( name ) );
    return bytes;
}

// What a container hands out, and the order it was asked in.
struct Attributes
{
    std::string body;
    unsigned long long time = ContainerTime;
    DriverManagement::BuildType buildType = DriverManagement::BuildType::Unknown;
    unsigned long long version = DriverManagement::NoVersionRequirement;
    MachineType machine = LCommon::System::Manager::Unknown;
    unsigned long long osVersion = DriverManagement::NoVersionRequirement;
};

class Container : public DriverManagement::BasePeModuleContainer
{
public:
    static LPtrRef< Container > Create( const Attributes &attributes )
    {
        return LPtrRef< Container >( new Container( attributes ) );
    }

    LBuffer GetBody() override
    {
        m_asked += "GetBody ";
        return LBuffer( m_attributes.body.data(), static_cast< unsigned int >( m_attributes.body.size() ) );
    }
    unsigned long long GetTime() override
    {
        m_asked += "GetTime ";
        return m_attributes.time;
    }
    DriverManagement::BuildType GetBuildType() override
    {
        m_asked += "GetBuildType ";
        return m_attributes.buildType;
    }
    unsigned long long GetVersion() override
    {
        m_asked += "GetVersion ";
        return m_attributes.version;
    }
    MachineType GetTargetMachineType() override
    {
        m_asked += "GetTargetMachineType ";
        return m_attributes.machine;
    }
    unsigned long long GetTargetOsVersion() override
    {
        m_asked += "GetTargetOsVersion ";
        return m_attributes.osVersion;
    }

    // The accessors asked so far, in order, each followed by a blank.
    const std::string &Asked() const { return m_asked; }

private:
    explicit Container( const Attributes &attributes ) : m_attributes( attributes ) {}

    Attributes m_attributes;
    std::string m_asked;
};

struct FileTimes
{
    unsigned long long creation = 0;
    unsigned long long lastAccess = 0;
    unsigned long long lastWrite = 0;
};

inline unsigned long long Count( const FILETIME &time )
{
    return ( static_cast< unsigned long long >( time.dwHighDateTime ) << 32 ) | time.dwLowDateTime;
}

// The three times of a file, all 0 when it cannot be opened.
inline FileTimes ReadTimes( const std::wstring &path )
{
    FileTimes times;
    HANDLE file = ::CreateFileW( path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 0, OPEN_EXISTING, 0, 0 );
    if ( file == INVALID_HANDLE_VALUE )
        return times;
    FILETIME creation = {}, lastAccess = {}, lastWrite = {};
    if ( ::GetFileTime( file, &creation, &lastAccess, &lastWrite ) )
    {
        times.creation = Count( creation );
        times.lastAccess = Count( lastAccess );
        times.lastWrite = Count( lastWrite );
    }
    ::CloseHandle( file );
    return times;
}

// Stamps one time as all three times of a file.
inline void StampTime( const std::wstring &path, unsigned long long time )
{
    HANDLE file = ::CreateFileW( path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    ASSERT_NE( file, INVALID_HANDLE_VALUE ) << "opening " << Narrow( path ) << " failed with " << ::GetLastError();
    FILETIME stamp;
    stamp.dwLowDateTime = static_cast< DWORD >( time );
    stamp.dwHighDateTime = static_cast< DWORD >( time >> 32 );
    EXPECT_TRUE( ::SetFileTime( file, &stamp, &stamp, &stamp ) );
    ::CloseHandle( file );
}

inline DWORD ReadAttributes( const std::wstring &path )
{
    return ::GetFileAttributesW( path.c_str() );
}

// A copy of a module image loaded into this process: the system refuses to
// delete it (Wine and Windows answer 5). The destructor unloads it and takes
// back a deletion that a test scheduled for the next restart, leaving every
// other entry of the value alone.
class LoadedImage
{
public:
    LoadedImage( const ScratchFolder &folder, const std::wstring &name )
        : m_path( folder.MakeFile( name, ImageBytes( L"release" ) ) ), m_module( ::LoadLibraryW( m_path.c_str() ) )
    {
        EXPECT_NE( m_module, nullptr ) << "LoadLibraryW failed with " << ::GetLastError();
    }
    ~LoadedImage()
    {
        if ( m_module )
            ::FreeLibrary( m_module );
        FileTests::ForgetPending( PendingSource() );
        EXPECT_EQ( Narrow( FileTests::PendingTarget( PendingSource() ) ), "(none)" );
    }

    const std::wstring &Path() const { return m_path; }
    // The source the system registers for the path.
    std::wstring PendingSource() const { return L"\\??\\" + m_path; }

private:
    LoadedImage( const LoadedImage & ) = delete;
    LoadedImage &operator=( const LoadedImage & ) = delete;

    std::wstring m_path;
    HMODULE m_module;
};

} // namespace ModuleTests
