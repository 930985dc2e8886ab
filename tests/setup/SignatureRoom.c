/* The room of the image signature in the stand-in drivers that the test
   kit carries: the signer writes the signature over its first 128 bytes. */
__attribute__( ( section( ".cvsign1" ), used ) ) const unsigned char signatureRoom[ 160 ] = { 0x5A };

/* A pointer in read-only data: a relocation site, so that both linkers write
   a relocation section, which the signer marks as hashed (CMakeLists.txt). */
__attribute__( ( used ) ) const unsigned char *const signatureRoomAddress = signatureRoom;
