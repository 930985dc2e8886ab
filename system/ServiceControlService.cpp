/*
 * Opens, creates, configures, queries and controls Windows services through the service control
 * manager. Open and Create take the manager's handle, put the new service handle under an owner
 * and build a Service from both; the other operations work on that handle. Failures go through the
 * table of the operation in ServiceErrors, and the two yes-or-no queries turn one particular
 * exception into their answer. Records that Windows fills in are turned into Config and Status
 * objects before the local storage goes away.
 */
#include "system/ServiceControlService.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"
#include "system/ServiceControlErrors.h"

#include <string.h>

namespace LCommon {
namespace System {
namespace ServiceControl {

namespace {

// The dependencies in their multi-string form: the bytes stay in the buffer
// the caller keeps for the call; an empty array gives a null pointer.
const wchar_t *MultiStringOf( const LBuffer &multiString )
{
    return reinterpret_cast< const wchar_t * >( multiString.Data() );
}

// A tag pointer of the caller for the Windows calls, which want a DWORD.
class TagArgument
{
public:
    // Starts from the caller's number, or 0 without a pointer. The copy is needed because DWORD is
    // a different type from unsigned int, so the caller's pointer cannot be passed on directly.
    explicit TagArgument( unsigned int *tag ) : m_tag( tag ), m_value( tag ? *tag : 0 ) {}
    // Null tells Windows that no tag is wanted. Otherwise the pointer leads into this object,
    // which must therefore outlive the call.
    LPDWORD Get() { return m_tag ? &m_value : 0; }
    // Call this only after the Windows call has succeeded; when that call throws, the caller's tag
    // keeps its old number.
    void Deliver() const
    {
        if ( m_tag )
            *m_tag = static_cast< unsigned int >( m_value );
    }

private:
    unsigned int *m_tag;
    DWORD m_value;
};

const DWORD FirstQueryConfigSize = 128;

// The first byte at or after bytes that is aligned for a T.
template < class T >
T *AlignedIn( unsigned char *bytes )
{
    // For an alignment of 8, an address with remainder 3 moves on by 5 bytes, and one with
    // remainder 0 stays where it is. At most alignof( T ) - 1 bytes are skipped.
    const UINT_PTR misalignment = reinterpret_cast< UINT_PTR >( bytes ) % alignof( T );
    return reinterpret_cast< T * >( bytes + ( misalignment ? alignof( T ) - misalignment : 0 ) );
}

} // namespace

Service::Config::Config( const QUERY_SERVICE_CONFIGW &config )
    : m_type( config.dwServiceType ), m_startType( config.dwStartType ), m_errorControl( config.dwErrorControl ),
      m_binaryPath( LUnicodeString( config.lpBinaryPathName ) ), m_loadOrderGroup( LUnicodeString( config.lpLoadOrderGroup ) ),
      m_tag( config.dwTagId ), m_serviceStartName( LUnicodeString( config.lpServiceStartName ) ),
      m_displayName( LUnicodeString( config.lpDisplayName ) )
{
    // The dependencies are a run of zero-terminated names closed by an empty one, so reading them
    // as a plain string would stop after the first.
    m_dependencies.AssignMultiString( config.lpDependencies );
}

Service::Status::Status( const SERVICE_STATUS &status )
    : m_serviceType( status.dwServiceType ), m_currentState( status.dwCurrentState ),
      m_controlsAccepted( status.dwControlsAccepted ), m_win32ExitCode( status.dwWin32ExitCode ),
      m_serviceSpecificExitCode( status.dwServiceSpecificExitCode ), m_checkPoint( status.dwCheckPoint ),
      m_waitHint( status.dwWaitHint )
{
}

LPtrRef< Service > Service::Open( LPtrRef< Manager > manager, LUnicodeString name, AccessType access )
{
    SC_HANDLE handle = L_CHECK_HANDLE(
        ServiceErrors::RaiseOpen,
        OpenServiceU( manager->GetHandle()->Get(), Manager::Text( name ), static_cast< DWORD >( access ) ) );
    // The handle gets its owner before the Service is allocated, so an exception from there on
    // still closes it.
    const LPtrRef< Handle > owner = Handle::Create( handle );
    return LPtrRef< Service >( new Service( manager, owner ) );
}

// Only a missing service gives 0. Other failures, such as denied access, are thrown, since they do
// not show whether the service exists. The service opened for the test is released at once.
unsigned int Service::IsExist( LPtrRef< Manager > manager, LUnicodeString name )
{
    try
    {
        Open( manager, name, AccessType::UserDefinedControl );
        return 1;
    }
    catch ( const NotFoundException & )
    {
        return 0;
    }
}

LPtrRef< Service > Service::Create( LPtrRef< Manager > manager, LUnicodeString name, LUnicodeString displayName,
                                    AccessType access, Type type, StartType startType,
                                    ErrorControlType errorControl, LUnicodeString binaryPath,
                                    LUnicodeString loadOrderGroup, unsigned int *tag,
                                    LUnicodeStringArray dependencies, LUnicodeString serviceStartName,
                                    LUnicodeString password )
{
    // A named local, because the pointer from MultiStringOf leads into this buffer and must stay
    // valid through the call.
    const LBuffer multiString = dependencies.ToMultiString();
    TagArgument tagArgument( tag );
    SC_HANDLE handle = L_CHECK_HANDLE(
        ServiceErrors::RaiseCreate,
        CreateServiceU( manager->GetHandle()->Get(), Manager::Text( name ), Manager::Text( displayName ),
                        static_cast< DWORD >( access ), static_cast< DWORD >( type ),
                        static_cast< DWORD >( startType ), static_cast< DWORD >( errorControl ),
                        Manager::Text( binaryPath ), Manager::Text( loadOrderGroup ), tagArgument.Get(),
                        MultiStringOf( multiString ), Manager::Text( serviceStartName ), Manager::Text( password ) ) );
    const LPtrRef< Handle > owner = Handle::Create( handle );
    tagArgument.Deliver();
    return LPtrRef< Service >( new Service( manager, owner ) );
}

// Empty texts and an empty dependency array reach Windows as null pointers, which it takes as
// "leave this setting as it is". This call therefore cannot clear such a setting.
void Service::ChangeConfig( LUnicodeString displayName, Type type, StartType startType,
                            ErrorControlType errorControl, LUnicodeString binaryPath,
                            LUnicodeString loadOrderGroup, unsigned int *tag, LUnicodeStringArray dependencies,
                            LUnicodeString serviceStartName, LUnicodeString password )
{
    const LBuffer multiString = dependencies.ToMultiString();
    TagArgument tagArgument( tag );
    L_CHECK_BOOL( ServiceErrors::RaiseChangeConfig,
                  ChangeServiceConfigU( m_handle->Get(), static_cast< DWORD >( type ), static_cast< DWORD >( startType ),
                                        static_cast< DWORD >( errorControl ), Manager::Text( binaryPath ),
                                        Manager::Text( loadOrderGroup ), tagArgument.Get(),
                                        MultiStringOf( multiString ), Manager::Text( serviceStartName ),
                                        Manager::Text( password ), Manager::Text( displayName ) ) );
    tagArgument.Deliver();
}

unsigned int Service::IsMarkedForDelete()
{
    try
    {
        // A request that changes nothing: each number is SERVICE_NO_CHANGE and each pointer null.
        // Windows still refuses it for a service marked for deletion, and that refusal is the
        // answer. The handle needs the right to change the configuration, otherwise the access
        // error is thrown.
        L_CHECK_BOOL( ServiceErrors::RaiseChangeConfig,
                      ChangeServiceConfigU( m_handle->Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                            0, 0, 0, 0, 0, 0, 0 ) );
    }
    catch ( const MarkedForDeleteException & )
    {
        return 1;
    }
    return 0;
}

void Service::ChangeDescription( LUnicodeString description )
{
    SERVICE_DESCRIPTIONW record;
    // The cast is needed because the record's field is not const; the call only reads the text. An
    // empty description becomes a null pointer, which leaves the present description unchanged.
    record.lpDescription = const_cast< LPWSTR >( Manager::Text( description ) );
    L_CHECK_BOOL( ServiceErrors::RaiseChangeDescription,
                  ChangeServiceConfig2U( m_handle->Get(), SERVICE_CONFIG_DESCRIPTION, &record ) );
}

LPtrRef< Service::Config > Service::QueryConfig() const
{
    // The record holds pointers, and a buffer's bytes need not be aligned
    // for them: the record starts at the first aligned byte.
    const DWORD slack = alignof( QUERY_SERVICE_CONFIGW ) - 1;
    LBuffer buffer;
    DWORD size = FirstQueryConfigSize;
    for ( ;; )
    {
        // Aligning the start skips at most slack bytes, so at least size bytes remain for the
        // record and the strings behind it.
        buffer.SetSize( size + slack );
        QUERY_SERVICE_CONFIGW *config = AlignedIn< QUERY_SERVICE_CONFIGW >( buffer.Lock() );
        DWORD needed = 0;
        const BOOL done = QueryServiceConfigU( m_handle->Get(), config, size, &needed );
        // Read before Unlock and the release of any object, which could overwrite the last error.
        const DWORD error = ::GetLastError();
        if ( done )
        {
            // Built while the buffer is still locked: the record points into it.
            const LPtrRef< Config > result( new Config( *config ) );
            buffer.Unlock();
            return result;
        }
        buffer.Unlock();
        if ( error != ERROR_INSUFFICIENT_BUFFER )
            L_RAISE( ServiceErrors::RaiseQueryConfig, error );
        // At least doubling makes each round larger, whatever size was reported: from 128, a need
        // of 300 gives 300, and a need of 200 gives 256.
        size = needed > 2 * size ? needed : 2 * size;
    }
}

// Returns once the start is under way, without waiting for the running state; QueryStatus shows
// the progress.
void Service::Start()
{
    L_CHECK_BOOL( ServiceErrors::RaiseStart, StartServiceU( m_handle->Get(), 0, 0 ) );
}

LPtrRef< Service::Status > Service::Control( ControlType control )
{
    SERVICE_STATUS status;
    memset( &status, 0, sizeof( status ) );
    L_CHECK_BOOL( ServiceErrors::RaiseControl,
                  ::ControlService( m_handle->Get(), static_cast< DWORD >( control ), &status ) );
    return LPtrRef< Status >( new Status( status ) );
}

LPtrRef< Service::Status > Service::QueryStatus() const
{
    SERVICE_STATUS status = {};
    L_CHECK_BOOL( ServiceErrors::RaiseQueryConfig, ::QueryServiceStatus( m_handle->Get(), &status ) );
    return LPtrRef< Status >( new Status( status ) );
}

// The status returned may still say that the stop is pending, as nothing here waits for the
// service to end.
LPtrRef< Service::Status > Service::Stop()
{
    return Control( ControlType::Stop );
}

void Service::Delete()
{
    // Windows only marks the service here; it is removed once it has stopped and all handles to it
    // are closed, this object's included.
    L_CHECK_BOOL( ServiceErrors::RaiseDelete, ::DeleteService( m_handle->Get() ) );
}

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
