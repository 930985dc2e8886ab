#include "system/ServiceControlService.h"

#include "foundation/Raise.h"
#include "foundation/UApi.h"

#include <string.h>

namespace LCommon {
namespace System {
namespace ServiceControl {

namespace {

// The leaf of each code that some operation tells apart. Which codes an
// operation tells apart is its own table (the lists of Listed below); a code
// that its operation does not list is thrown as the family's Exception.
[[noreturn]] void ThrowLeaf( unsigned long code, const char *function, unsigned int line )
{
    const unsigned int error = static_cast< unsigned int >( code );
    switch ( code )
    {
    case ERROR_ACCESS_DENIED:
        throw Service::AccessDeniedException( error, function, line );
    case ERROR_CALL_NOT_IMPLEMENTED:
        throw Service::NotSupportedException( error, function, line );
    case ERROR_INVALID_SERVICE_CONTROL:
        throw Service::InvalidControlException( error, function, line );
    case ERROR_SERVICE_ALREADY_RUNNING:
        throw Service::AlreadyRunningException( error, function, line );
    case ERROR_CIRCULAR_DEPENDENCY:
        throw Service::CircularDependencyException( error, function, line );
    case ERROR_SERVICE_DOES_NOT_EXIST:
        throw Service::NotFoundException( error, function, line );
    case ERROR_SERVICE_NOT_ACTIVE:
        throw Service::NotRunningException( error, function, line );
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        throw Service::MarkedForDeleteException( error, function, line );
    case ERROR_SERVICE_EXISTS:
        throw Service::AlreadyExistException( error, function, line );
    case ERROR_DUPLICATE_SERVICE_NAME:
        throw Service::DuplicateNameException( error, function, line );
    default:
        throw Service::Exception( error, function, line );
    }
}

template < unsigned long... Codes >
[[noreturn]] void Listed( unsigned long code, const char *function, unsigned int line )
{
    const bool listed = ( ( code == Codes ) || ... );
    if ( listed )
        ThrowLeaf( code, function, line );
    throw Service::Exception( static_cast< unsigned int >( code ), function, line );
}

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
    explicit TagArgument( unsigned int *tag ) : m_tag( tag ), m_value( tag ? *tag : 0 ) {}
    LPDWORD Get() { return m_tag ? &m_value : 0; }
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
    const UINT_PTR misalignment = reinterpret_cast< UINT_PTR >( bytes ) % alignof( T );
    return reinterpret_cast< T * >( bytes + ( misalignment ? alignof( T ) - misalignment : 0 ) );
}

} // namespace

void Service::RaiseOpen( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_SERVICE_DOES_NOT_EXIST >( code, function, line );
}

void Service::RaiseCreate( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_CIRCULAR_DEPENDENCY, ERROR_SERVICE_EXISTS, ERROR_DUPLICATE_SERVICE_NAME >(
        code, function, line );
}

void Service::RaiseChangeConfig( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_CIRCULAR_DEPENDENCY, ERROR_SERVICE_MARKED_FOR_DELETE,
            ERROR_DUPLICATE_SERVICE_NAME >( code, function, line );
}

void Service::RaiseChangeDescription( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_CALL_NOT_IMPLEMENTED >( code, function, line );
}

void Service::RaiseQueryConfig( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED >( code, function, line );
}

void Service::RaiseStart( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_MARKED_FOR_DELETE >( code, function,
                                                                                                   line );
}

void Service::RaiseControl( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_INVALID_SERVICE_CONTROL, ERROR_SERVICE_NOT_ACTIVE,
            ERROR_SERVICE_MARKED_FOR_DELETE >( code, function, line );
}

void Service::RaiseDelete( unsigned long code, const char *function, unsigned int line )
{
    Listed< ERROR_ACCESS_DENIED, ERROR_SERVICE_MARKED_FOR_DELETE >( code, function, line );
}

Service::Config::Config( const QUERY_SERVICE_CONFIGW &config )
    : m_type( config.dwServiceType ), m_startType( config.dwStartType ), m_errorControl( config.dwErrorControl ),
      m_binaryPath( LUnicodeString( config.lpBinaryPathName ) ), m_loadOrderGroup( LUnicodeString( config.lpLoadOrderGroup ) ),
      m_tag( config.dwTagId ), m_serviceStartName( LUnicodeString( config.lpServiceStartName ) ),
      m_displayName( LUnicodeString( config.lpDisplayName ) )
{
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
        RaiseOpen, OpenServiceU( manager->GetHandle()->Get(), Manager::Text( name ), static_cast< DWORD >( access ) ) );
    const LPtrRef< Handle > owner = Handle::Create( handle );
    return LPtrRef< Service >( new Service( manager, owner ) );
}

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
    const LBuffer multiString = dependencies.ToMultiString();
    TagArgument tagArgument( tag );
    SC_HANDLE handle = L_CHECK_HANDLE(
        RaiseCreate,
        CreateServiceU( manager->GetHandle()->Get(), Manager::Text( name ), Manager::Text( displayName ),
                        static_cast< DWORD >( access ), static_cast< DWORD >( type ),
                        static_cast< DWORD >( startType ), static_cast< DWORD >( errorControl ),
                        Manager::Text( binaryPath ), Manager::Text( loadOrderGroup ), tagArgument.Get(),
                        MultiStringOf( multiString ), Manager::Text( serviceStartName ), Manager::Text( password ) ) );
    const LPtrRef< Handle > owner = Handle::Create( handle );
    tagArgument.Deliver();
    return LPtrRef< Service >( new Service( manager, owner ) );
}

void Service::ChangeConfig( LUnicodeString displayName, Type type, StartType startType,
                            ErrorControlType errorControl, LUnicodeString binaryPath,
                            LUnicodeString loadOrderGroup, unsigned int *tag, LUnicodeStringArray dependencies,
                            LUnicodeString serviceStartName, LUnicodeString password )
{
    const LBuffer multiString = dependencies.ToMultiString();
    TagArgument tagArgument( tag );
    L_CHECK_BOOL( RaiseChangeConfig,
                  ChangeServiceConfigU( m_handle->Get(), static_cast< DWORD >( type ), static_cast< DWORD >( startType ),
                                        static_cast< DWORD >( errorControl ), Manager::Text( binaryPath ),
                                        Manager::Text( loadOrderGroup ), tagArgument.Get(),
                                        MultiStringOf( multiString ), Manager::Text( serviceStartName ),
                                        Manager::Text( password ), Manager::Text( displayName ) ) );
    tagArgument.Deliver();
}

void Service::ChangeDescription( LUnicodeString description )
{
    SERVICE_DESCRIPTIONW record;
    record.lpDescription = const_cast< LPWSTR >( Manager::Text( description ) );
    L_CHECK_BOOL( RaiseChangeDescription, ChangeServiceConfig2U( m_handle->Get(), SERVICE_CONFIG_DESCRIPTION, &record ) );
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
        buffer.SetSize( size + slack );
        QUERY_SERVICE_CONFIGW *config = AlignedIn< QUERY_SERVICE_CONFIGW >( buffer.Lock() );
        DWORD needed = 0;
        const BOOL done = QueryServiceConfigU( m_handle->Get(), config, size, &needed );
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
            L_RAISE( RaiseQueryConfig, error );
        size = needed > 2 * size ? needed : 2 * size;
    }
}

void Service::Start()
{
    L_CHECK_BOOL( RaiseStart, StartServiceU( m_handle->Get(), 0, 0 ) );
}

LPtrRef< Service::Status > Service::Control( ControlType control )
{
    SERVICE_STATUS status;
    memset( &status, 0, sizeof( status ) );
    L_CHECK_BOOL( RaiseControl, ::ControlService( m_handle->Get(), static_cast< DWORD >( control ), &status ) );
    return LPtrRef< Status >( new Status( status ) );
}

LPtrRef< Service::Status > Service::Stop()
{
    return Control( ControlType::Stop );
}

void Service::Delete()
{
    L_CHECK_BOOL( RaiseDelete, ::DeleteService( m_handle->Get() ) );
}

} // namespace ServiceControl
} // namespace System
} // namespace LCommon
