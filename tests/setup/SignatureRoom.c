/* The room of the image signature in the stand-in drivers that the test
   kit carries: the signer writes the signature over its first 128 bytes. */
__attribute__( ( section( ".cvsign1" ), used ) ) const unsigned char signatureRoom[ 160 ] = { 0x5A };
