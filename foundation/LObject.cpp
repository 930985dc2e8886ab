/*
 * Gives the object family its storage and its end of life: new hands the constructor a zeroed
 * block from the memory manager, and the release that finds no other owner goes through delete
 * back to FreeMemory.
 */
#include "foundation/LObject.h"

#include "foundation/MemoryManager.h"
#include "foundation/Raise.h"

#include <string.h>

LObject::~LObject() noexcept( false )
{
}

void LObject::Release()
{
    delete this;
}

void *LObject::operator new( size_t size )
{
    void *block = AllocateMemory( size );
    // No null test is needed before this: AllocateMemory throws LBadAllocation instead of
    // returning null.
    memset( block, 0, size );
    return block;
}

void LObject::operator delete( void *block ) noexcept
{
    FreeMemory( block );
}

LRefObject::LRefObject() : m_uReferenceCount( 1 )
{
}

LRefObject::LRefObject( const LRefObject & ) : LObject(), m_uReferenceCount( 1 )
{
}

LRefObject::~LRefObject() noexcept( false )
{
    L_ASSERT( ( m_uReferenceCount == 0 ) || ( m_uReferenceCount == 1 ) );
}

void LRefObject::Release()
{
    L_ASSERT( m_uReferenceCount > 0 );
    // The decision to delete is taken on the value the decrement returned.
    if ( ::InterlockedDecrement( &m_uReferenceCount ) == 0 )
        delete this;
}

void LRefObject::AddRef()
{
    L_ASSERT( m_uReferenceCount > 0 );
    ::InterlockedIncrement( &m_uReferenceCount );
}
