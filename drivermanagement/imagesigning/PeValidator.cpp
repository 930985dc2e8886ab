#include "drivermanagement/imagesigning/PeValidator.h"

#include "drivermanagement/imagesigning/InvalidImageException.h"
#include "drivermanagement/imagesigning/PeSignatureRawReader.h"
#include "drivermanagement/imagesigning/PeSignatureValidator.h"
#include "system/File.h"
#include "system/FileMappingView.h"

#include <new>

namespace DriverManagement {
namespace ImageSigning1 {

using LCommon::System::FileMappingView;

PeValidator::PeValidator( LUnicodeString path ) : m_valid( 0 )
{
    LPtrRef< FileMappingView > view = FileMappingView::Open( path, FileMappingView::ReadOnly, /*offset=*/0, /*size=*/0 );
    PeSignatureRawReader reader( view );
    m_valid = PeSignatureValidator( view, reader.GetSignature() ).IsValid();
}

namespace {

// The answer for one check of an image's bytes: a malformed image and a
// missing signature answer 0; any other failure is the caller's.
template < class Check >
unsigned int ImageGate( const Check &check )
{
    try
    {
        return check();
    }
    catch ( const SignatureNotFoundException & )
    {
        return 0;
    }
    catch ( const InvalidImageException & )
    {
        return 0;
    }
}

// The gate's answer for one check of an installed module.
template < class Check >
unsigned int Gate( const Check &check )
{
    try
    {
        return ImageGate( check );
    }
    // A module that is not there is not up to date either; any other
    // failure (access, sharing, mapping) is the caller's.
    catch ( const LCommon::System::File::NotFoundException & )
    {
        return 0;
    }
    // A check that could not get its memory did not show the module to be
    // signed: it is not up to date, and the caller goes on.
    catch ( const std::bad_alloc & )
    {
        return 0;
    }
}

} // namespace

unsigned int PeValidator::IsSignatureValid( LUnicodeString path )
{
    return Gate( [&path] { return PeValidator( path ).IsValid(); } );
}

unsigned int PeValidator::IsSignatureValid( const void *base, unsigned long long size )
{
    return ImageGate( [base, size] {
        return PeSignatureValidator::Check( base, size, PeSignatureRawReader::Read( base, size ) );
    } );
}

} // namespace ImageSigning1
} // namespace DriverManagement
