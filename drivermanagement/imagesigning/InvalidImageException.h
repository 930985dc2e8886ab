// The image reader's failures. Every structural fault of a file or a loaded
// image is an InvalidImageException; a file without a usable ".cvsign1"
// section is a SignatureNotFoundException. Both carry only the raising
// function and line.
#pragma once

#include "foundation/LBaseException.h"
#include "foundation/Raise.h"

namespace DriverManagement {
namespace ImageSigning1 {

L_DECLARE_EXCEPTION( InvalidImageException, LBaseException );
L_DECLARE_EXCEPTION( SignatureNotFoundException, InvalidImageException );

} // namespace ImageSigning1
} // namespace DriverManagement

// A check of the image reader: throws InvalidImageException unless the
// condition holds.
#define L_CHECK_IMAGE( condition )                                                                  \
    ( ( condition ) ? (void)0 : ::LRaise::Throw< ::DriverManagement::ImageSigning1::InvalidImageException >( L_SITE ) )
