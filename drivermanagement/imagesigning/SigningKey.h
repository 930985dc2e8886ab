// The maker's public key, which every signature is checked against: the
// exponent and the 1024-bit modulus, 128 bytes each, least significant byte
// first. The build generates the definition from a key file, in a library of
// its own per key (the program links the product key, the test programs the
// test key); see cmake/SigningKey.cmake.
#pragma once

namespace DriverManagement {
namespace ImageSigning1 {

class SigningKey
{
public:
    enum
    {
        Size = 128
    };

    static const unsigned char Exponent[ Size ];
    static const unsigned char Modulus[ Size ];
};

} // namespace ImageSigning1
} // namespace DriverManagement
