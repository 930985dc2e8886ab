#include "drivermanagement/BaseLegacyDriverRegistration.h"

#include "foundation/LClassArray.h"
#include "foundation/LOwner.h"
#include "foundation/Raise.h"
#include "foundation/UApi.h"

namespace DriverManagement {

namespace {

const wchar_t LegacyDriverClass[] = L"LegacyDriver";
// Room for the class GUIDs in the first question; Windows registers one.
const DWORD FirstGuidRoom = 4;
// A service name has at most 256 characters.
const DWORD ServiceNameRoom = 261;

typedef LClassArray< GUID, GUID, FirstGuidRoom > Guids;

// A device information list. Its destruction keeps the last error of the
// calls made on the list, so that a failure's code outlives the clean-up.
struct DeviceListKind : LInvalidIsNone { static void Close( HDEVINFO h ) { SetupDiDestroyDeviceInfoListU( h ); } };

// Searches the devices of one class, present or not. True when the search
// has its answer: a setup function failed (0; the listing too, unless it
// ended with the last device) or the first device whose service property
// names the service was handed to the class installer (its answer). False
// when no device of the class names the service.
bool RemoveFromClass( const GUID &classGuid, const LUnicodeString &name, unsigned int &answer )
{
    answer = 0;
    const LOwner< DeviceListKind > devices(
        SetupDiGetClassDevsU( &classGuid, /*enumerator=*/0, /*parent=*/0, /*flags=*/0 ) );
    if ( !devices.IsValid() )
        return true;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof( device );
    for ( DWORD index = 0; SetupDiEnumDeviceInfoU( devices.Get(), index, &device ); ++index )
    {
        // The last character is never written: the text always ends.
        wchar_t service[ ServiceNameRoom + 1 ] = {};
        if ( !SetupDiGetDeviceRegistryPropertyU( devices.Get(), &device, SPDRP_SERVICE, /*type=*/0,
                                                 reinterpret_cast< PBYTE >( service ),
                                                 ServiceNameRoom * sizeof( wchar_t ), /*required=*/0 ) )
            return true;
        if ( LUnicodeString( service ) == name )
        {
            answer = static_cast< unsigned int >( SetupDiCallClassInstallerU( DIF_REMOVE, devices.Get(), &device ) );
            return true;
        }
    }
    // The list ends with "no more items"; any other failure leaves the
    // rest of it unread, where the node may be.
    return ::GetLastError() != ERROR_NO_MORE_ITEMS;
}

} // namespace

BaseLegacyDriverRegistration::BaseLegacyDriverRegistration( LUnicodeString name, LUnicodeString displayName,
                                                            LUnicodeString description, Service::StartType startType,
                                                            Service::ErrorControlType errorControl,
                                                            LUnicodeString binaryPathName,
                                                            LUnicodeString loadOrderGroup,
                                                            LUnicodeStringArray dependencies )
    : BaseServiceRegistration( name, displayName, description, Service::Type::KernelDriver, startType, errorControl,
                               binaryPathName, loadOrderGroup, dependencies, LUnicodeString(), LUnicodeString() )
{
}

RemoveResult BaseLegacyDriverRegistration::Remove( unsigned int flags )
{
    const RemoveResult result = BaseServiceRegistration::Remove( flags );
    if ( !RemoveLegacyDeviceNode( m_name ) )
        ::LRaise::ThrowCode< DeviceNodeException >( ::GetLastError(), L_SITE, "RemoveLegacyDeviceNode" );
    return result;
}

unsigned int BaseLegacyDriverRegistration::RemoveLegacyDeviceNode( LUnicodeString name )
{
    try
    {
        Guids guids;
        guids.SetLength( FirstGuidRoom );
        DWORD count = 0;
        if ( !SetupDiClassGuidsFromNameU( LegacyDriverClass, &guids[ 0 ], guids.Length(), &count ) )
        {
            if ( ::GetLastError() != ERROR_INSUFFICIENT_BUFFER )
                return 0;
            guids.SetLength( count );
            if ( !SetupDiClassGuidsFromNameU( LegacyDriverClass, &guids[ 0 ], guids.Length(), &count ) )
                return 0;
        }
        for ( DWORD i = 0; i < count && i < guids.Length(); ++i )
        {
            unsigned int answer = 0;
            if ( RemoveFromClass( guids[ i ], name, answer ) )
                return answer;
        }
        return 1;
    }
    catch ( const LBadAllocation & )
    {
        ::SetLastError( ERROR_NOT_ENOUGH_MEMORY );
        return 0;
    }
}

} // namespace DriverManagement
