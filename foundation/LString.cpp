/*
 * Keeps ANSI text in counted storage blocks that copies share until one of them has to write.
 * Copying adds an owner to the other string's block, the Assign functions build a fresh block and
 * adopt it, and Lock makes the block private and marks it as being written. A Lock that returned
 * characters needs its Unlock before the string is copied or locked again.
 */
#include "foundation/LString.h"

#include "foundation/LUnicodeString.h"

#include <string.h>

LString::LString( const char *text ) : m_string( 0 )
{
    Assign( text, text ? static_cast< unsigned int >( strlen( text ) ) : 0 );
}

LString::LString( const char *text, unsigned int length ) : m_string( 0 )
{
    Assign( text, length );
}

LString::LString( const LString &string ) : m_string( 0 )
{
    Storage *block = string.Block();
    L_ASSERT_TEXT( !block || !block->IsLocked(), "m_refscount != ~0u" );
    if ( block )
        block->Share();
    Adopt( block );
}

LString::~LString()
{
    Storage::Release( Block() );
}

LString &LString::operator=( const LString &string )
{
    Storage *block = string.Block();
    // Covers self-assignment and two empty strings, whose blocks are both null.
    if ( block == Block() )
        return *this;
    L_ASSERT_TEXT( !block || !block->IsLocked(), "m_refscount != ~0u" );
    if ( block )
        block->Share();
    Storage::Release( Block() );
    Adopt( block );
    return *this;
}

unsigned int LString::Length() const
{
    Storage *block = Block();
    return block && block->GetSize() ? block->GetSize() - 1 : 0;
}

char *LString::str()
{
    Storage *string = Block();
    if ( !string )
        return 0;
    L_ASSERT( string->GetRefCount()==1||string->GetRefCount()==-1 );
    return m_string;
}

void LString::Assign( const char *text, unsigned int length )
{
    if ( !text || !length )
    {
        Storage::Release( Block() );
        m_string = 0;
        return;
    }
    // The terminator's extra element would wrap this length to 0.
    if ( length == 0xFFFFFFFFu )
        throw LBadAllocation();
    // The old block is released only after the copy, because text may point into it; if New
    // throws, the string is unchanged.
    Storage *fresh = Storage::New( length + 1 );
    memcpy( fresh->Data(), text, length );
    fresh->Data()[ length ] = 0;
    Storage::Release( Block() );
    Adopt( fresh );
}

void LString::Assign( const LUnicodeString &string )
{
    const int count = static_cast< int >( string.Length() );
    if ( count == 0 )
    {
        Assign( 0, 0 );
        return;
    }
    const int length = ::WideCharToMultiByte( CP_ACP, 0, string.Data(), count, 0, 0, 0, 0 );
    if ( length <= 0 )
    {
        Assign( 0, 0 );
        return;
    }
    Storage *fresh = Storage::New( static_cast< unsigned int >( length ) + 1 );
    const int newLength = ::WideCharToMultiByte( CP_ACP, 0, string.Data(), count, fresh->Data(), length, 0, 0 );
    fresh->Data()[ length ] = 0;
    Storage::Release( Block() );
    Adopt( fresh );
    L_ASSERT( newLength == length );
}

char *LString::Lock()
{
    Storage *block = Block();
    if ( !block )
        return 0;
    // With three owners, the copy starts at count 1 and the release leaves the other two on the
    // old block.
    if ( block->GetRefCount() != 1 && !block->IsLocked() )
    {
        Storage *copy = block->Copy( block->GetSize() );
        Storage::Release( block );
        Adopt( copy );
        block = copy;
    }
    block->Lock();
    return m_string;
}

void LString::Unlock()
{
    Storage *block = Block();
    if ( !block )
        return;
    // The writer may have overwritten the last byte, so the terminator is restored while the block
    // is still locked.
    block->Data()[ block->GetSize() - 1 ] = 0;
    block->Unlock();
}
