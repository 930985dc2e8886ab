// The owners of raw handles: what they close, when, and that the caller's
// last error survives the close.
#include "TestMemoryManager.h"
#include "support/ChildProcess.h"
#include "support/HandleCount.h"

#include "foundation/LOwner.h"
#include "system/Event.h"
#include "system/File.h"
#include "system/FileMapping.h"
#include "system/Handle.h"
#include "system/RegistryKey.h"
#include "system/ServiceControlManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using LCommon::System::Event;
using LCommon::System::File;
using LCommon::System::FileMapping;
using LCommon::System::Handle;
using LCommon::System::RegistryKey;
namespace ServiceControl = LCommon::System::ServiceControl;

namespace {

// A kind whose close records the value and, as a failing close does,
// overwrites the last error.
std::vector< HANDLE > g_closed;

struct RecordingKind : LNullOrInvalidIsNone
{
    static void Close( HANDLE value )
    {
        g_closed.push_back( value );
        ::SetLastError( ERROR_INVALID_HANDLE );
    }
};

HANDLE Fake( UINT_PTR value )
{
    return reinterpret_cast< HANDLE >( value );
}

} // namespace

TEST( HandleTest, AnOwnerClosesItsValueOnceAndKeepsTheLastError )
{
    const struct
    {
        const char *what;
        HANDLE value;
        bool closed;
    } cases[] = {
        { "a handle", Fake( 0x1234 ), true },
        { "null", 0, false },
        { "the invalid-handle value", INVALID_HANDLE_VALUE, false },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        g_closed.clear();
        {
            const LOwner< RecordingKind > owner( c.value );
            EXPECT_EQ( c.closed, owner.IsValid() );
            EXPECT_TRUE( g_closed.empty() );
            ::SetLastError( 4321 );
        }
        EXPECT_EQ( 4321u, ::GetLastError() );
        EXPECT_EQ( c.closed ? std::vector< HANDLE >{ c.value } : std::vector< HANDLE >{}, g_closed );
    }

    // The shared owner closes at the last release only.
    g_closed.clear();
    {
        LPtrRef< LRefOwner< RecordingKind > > first = LShare< LRefOwner< RecordingKind > >( Fake( 0x5678 ) );
        {
            const LPtrRef< LRefOwner< RecordingKind > > second = first;
        }
        EXPECT_TRUE( g_closed.empty() );
        ::SetLastError( 8765 );
    }
    EXPECT_EQ( 8765u, ::GetLastError() );
    EXPECT_EQ( std::vector< HANDLE >{ Fake( 0x5678 ) }, g_closed );
}

// The kinds of the program close real handles with their own function.
TEST( HandleTest, TheLastReleaseClosesTheRealHandle )
{
    DWORD flags = 0;

    HANDLE event = ::CreateEventW( 0, TRUE, FALSE, 0 );
    ASSERT_NE( nullptr, event );
    Handle::Create( event );
    EXPECT_FALSE( ::GetHandleInformation( event, &flags ) );
    EXPECT_EQ( DWORD( ERROR_INVALID_HANDLE ), ::GetLastError() );

    HKEY key = 0;
    ASSERT_EQ( ERROR_SUCCESS, ::RegOpenKeyExW( HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key ) );
    RegistryKey::Handle::Create( key );
    EXPECT_EQ( ERROR_INVALID_HANDLE, ::RegQueryInfoKeyW( key, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ) );

    SC_HANDLE manager = ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT );
    ASSERT_NE( nullptr, manager );
    ServiceControl::Handle::Create( manager );
    EXPECT_FALSE( ::CloseServiceHandle( manager ) );
}

// A shared owner's block that cannot be allocated leaves the value with the
// scope owner that took it first, which closes it; a scope owner handed on
// closes nothing twice.
TEST( HandleTest, AValueIsOwnedBeforeItsSharedOwnerIsAllocated )
{
    g_closed.clear();
    {
        TestMemoryManager manager;
        manager.failAllocate = true;
        EXPECT_THROW( LShare< LRefOwner< RecordingKind > >( Fake( 0x9ABC ) ), std::bad_alloc );
    }
    EXPECT_EQ( std::vector< HANDLE >{ Fake( 0x9ABC ) }, g_closed );

    g_closed.clear();
    {
        LOwner< RecordingKind > first( Fake( 0x4321 ) );
        const LOwner< RecordingKind > second( std::move( first ) );
        EXPECT_FALSE( first.IsValid() );
        EXPECT_EQ( Fake( 0x4321 ), second.Get() );
    }
    EXPECT_EQ( std::vector< HANDLE >{ Fake( 0x4321 ) }, g_closed );
}

// Each class that wraps a kernel handle or a registry key, with each of its
// allocations failing in turn: the run ends in std::bad_alloc and leaves
// no handle open. (A service control handle is no kernel handle on Wine or
// on Windows: the service tests show those; Wine's event-log source is a
// stub, a constant that nothing counts.)
TEST( HandleTest, RunningOutOfMemoryWhileWrappingAHandleClosesIt )
{
    const std::wstring image = VxTest::OwnImage();
    const LUnicodeString path( image.c_str() );
    const wchar_t created[] = L"Software\\HandleTestWrapped";
    const struct
    {
        const char *what;
        std::function< void() > operation;
    } cases[] = {
        { "RegistryKey::Open", [] { RegistryKey::LocalMachine()->Open( L"Software", RegistryKey::accessRead ); } },
        { "RegistryKey::Create", [&] { RegistryKey::LocalMachine()->Create( created, RegistryKey::accessAll ); } },
        { "File::Open", [&] { File::Open( path, File::Read ); } },
        { "FileMapping::Open", [&] { FileMapping::Open( path, FileMapping::ReadOnly, 0 ); } },
        { "Event", [] {
              LPtrRef< Event >( new Event( /*manualReset=*/1, /*initialState=*/0, LUnicodeString(),
                                           Event::NsType::Local, /*inheritHandle=*/0, LPtrRef< LCommon::System::SecurityDescriptor >() ) );
          } },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const unsigned int before = VxTest::OpenHandles();
        const unsigned int failed = ForEachFailedAllocation( c.operation, [&]( unsigned int number ) {
            EXPECT_EQ( before, VxTest::OpenHandles() ) << "allocation " << number << " failed (0: none)";
        } );
        EXPECT_GT( failed, 0u ) << "the operation allocates nothing";
    }
    ::RegDeleteKeyW( HKEY_LOCAL_MACHINE, created );
}
