#include "setup/Payload.h"

#include "foundation/Raise.h"
#include "foundation/WindowsErrorException.h"

namespace Setup {

namespace {

const auto Raise = LRaise::ThrowCode< LCommon::System::WindowsErrorException >;
const WORD RawDataType = 10; // RT_RCDATA

} // namespace

LBuffer Payload::Image( unsigned int id )
{
    const HRSRC resource = L_CHECK_HANDLE(
        Raise, ::FindResourceW( /*module=*/0, MAKEINTRESOURCEW( id ), MAKEINTRESOURCEW( RawDataType ) ) );
    const DWORD size = ::SizeofResource( /*module=*/0, resource );
    if ( size == 0 )
        L_RAISE_LAST_ERROR( Raise );
    const HGLOBAL loaded = L_CHECK_HANDLE( Raise, ::LoadResource( /*module=*/0, resource ) );
    // A resource of the program's own image stays mapped for the whole run.
    const void *data = L_CHECK_HANDLE( Raise, ::LockResource( loaded ) );
    return LBuffer( data, size );
}

} // namespace Setup
