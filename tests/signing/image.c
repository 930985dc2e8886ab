/* A test image for the signature check: a DLL with imports from two
   libraries, base relocations in read-only and in writable data, a writable
   section, a section that the build marks discardable and the ".cvsign1"
   section that the signer fills. It is never loaded or run. */
#include <windows.h>

/* The signer writes the signature over the first 128 bytes. */
__attribute__( ( section( ".cvsign1" ), used ) ) const unsigned char signatureRoom[ 160 ] = { 0x5A };

/* Marked discardable by the build after linking. */
__attribute__( ( section( ".xdisc" ), used ) ) const unsigned char discardableData[ 96 ] = { 1, 2, 3, 4, 5, 6, 7, 8 };

static const char first[] = "first name";
static const char second[] = "second name";

/* Pointers in read-only data: relocation sites in a hashed section. */
const char *const names[] = { first, second, first, second, first };

/* Writable data, with a relocation site of its own. */
int counter = 7;
int *counterPointer = &counter;

__declspec( dllexport ) int Touch( int value )
{
    return names[ value & 3 ][ 0 ] + *counterPointer + value;
}

BOOL WINAPI DllMain( HINSTANCE instance, DWORD reason, LPVOID reserved )
{
    (void)instance;
    (void)reserved;
    if ( reason == 0x7777 )
    {
        counter += (int)GetTickCount();
        Sleep( (DWORD)Touch( counter ) );
        MessageBeep( (UINT)counter );
    }
    return TRUE;
}
