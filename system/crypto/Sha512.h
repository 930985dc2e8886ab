// SHA-512 (FIPS 180-4) over a caller-owned state: no allocation, no
// exceptions. Any byte count may be fed in any number of pieces.
#pragma once

namespace LCommon {
namespace Crypto {

class Sha512
{
public:
    enum
    {
        DigestSize = 64,
        BlockSize = 128
    };

    struct State
    {
        unsigned long long hash[ 8 ];
        // Bytes fed so far, as a 128-bit count.
        unsigned long long countLow;
        unsigned long long countHigh;
        unsigned int used;
        unsigned char block[ BlockSize ];
    };

    static void Start( State &state );
    static void Update( State &state, const void *data, unsigned int size );
    // Pads, appends the bit length and writes the digest; the state is
    // spent afterwards (Start again to reuse it).
    static void Finish( State &state, unsigned char digest[ DigestSize ] );

private:
    static void Compress( unsigned long long hash[ 8 ], const unsigned char *blocks, unsigned int count );
};

} // namespace Crypto
} // namespace LCommon
