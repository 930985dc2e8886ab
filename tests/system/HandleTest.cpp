// The owners of raw handles: what they close, when, and that the caller's
// last error survives the close.
#include "foundation/LOwner.h"
#include "system/Handle.h"
#include "system/RegistryKey.h"
#include "system/ServiceControlManager.h"

#include <gtest/gtest.h>

#include <vector>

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
        LPtrRef< LRefOwner< RecordingKind > > first( new LRefOwner< RecordingKind >( Fake( 0x5678 ) ) );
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
    LPtrRef< RegistryKey::Handle >( new RegistryKey::Handle( key ) );
    EXPECT_EQ( ERROR_INVALID_HANDLE, ::RegQueryInfoKeyW( key, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ) );

    SC_HANDLE manager = ::OpenSCManagerW( 0, 0, SC_MANAGER_CONNECT );
    ASSERT_NE( nullptr, manager );
    ServiceControl::Handle::Create( manager );
    EXPECT_FALSE( ::CloseServiceHandle( manager ) );
}
