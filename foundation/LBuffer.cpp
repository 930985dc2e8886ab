/*
 * Implements a byte buffer whose copies share one reference-counted block until one of them
 * changes it. Resizing and assigning raw bytes keep the block in place only when this buffer is
 * its sole owner and the new size lies between the current size and the capacity. Insertion and
 * appending build on resizing through OpenGap. Writers must pair Lock with Unlock, since copying,
 * reading and resizing assert that the buffer is unlocked.
 */
#include "foundation/LBuffer.h"

LBuffer::LBuffer( const void *data, unsigned int size ) : m_pDataStorage( 0 )
{
    Assign( data, size );
}

LBuffer::LBuffer( const LBuffer &buffer ) : m_pDataStorage( 0 )
{
    L_ASSERT( !buffer.IsLocked() );
    m_pDataStorage = buffer.m_pDataStorage;
    if ( m_pDataStorage )
        m_pDataStorage->Share();
}

LBuffer::~LBuffer()
{
    Storage::Release( m_pDataStorage );
}

unsigned char *LBuffer::Lock()
{
    L_ASSERT( !IsLocked() );
    if ( !m_pDataStorage )
        return 0;
    // A block with other owners is copied before it is handed out for writing, so their bytes stay
    // as they were.
    if ( m_pDataStorage->GetRefCount() != 1 )
    {
        Storage *copy = m_pDataStorage->Copy( m_pDataStorage->GetSize() );
        Storage::Release( m_pDataStorage );
        m_pDataStorage = copy;
    }
    m_pDataStorage->Lock();
    return m_pDataStorage->Data();
}

void LBuffer::Unlock()
{
    // Lock on an empty buffer returns null and locks nothing, so the matching Unlock must be
    // accepted without a block.
    L_ASSERT( IsLocked() || !m_pDataStorage );
    if ( m_pDataStorage )
        m_pDataStorage->Unlock();
}

const unsigned char *LBuffer::Data() const
{
    L_ASSERT( !IsLocked() );
    return m_pDataStorage ? m_pDataStorage->Data() : 0;
}

void LBuffer::SetSize( unsigned int n )
{
    L_ASSERT( !IsLocked() );
    if ( !m_pDataStorage )
    {
        if ( n )
            m_pDataStorage = Storage::New( n );
        return;
    }
    const bool shared = m_pDataStorage->GetRefCount() != 1;
    // With size 10 and capacity 16, a resize to 12 only changes the recorded size; 8 or 20 goes on
    // to the paths below.
    if ( !shared && Size() <= n && n <= m_pDataStorage->GetCapacity() )
    {
        m_pDataStorage->SetSize( n );
        return;
    }
    if ( n == 0 )
    {
        Storage::Release( m_pDataStorage );
        m_pDataStorage = 0;
        return;
    }
    if ( !shared )
    {
        m_pDataStorage = m_pDataStorage->ResizeUnshared( n );
        return;
    }
    Storage *copy = m_pDataStorage->Copy( n );
    Storage::Release( m_pDataStorage );
    m_pDataStorage = copy;
}

void LBuffer::Assign( const LBuffer &buffer )
{
    L_ASSERT( !IsLocked() );
    L_ASSERT( !buffer.IsLocked() );
    // Also ends self-assignment and the case of two empty buffers, with the reference count left
    // alone.
    if ( buffer.m_pDataStorage == m_pDataStorage )
        return;
    if ( buffer.m_pDataStorage )
        buffer.m_pDataStorage->Share();
    Storage::Release( m_pDataStorage );
    m_pDataStorage = buffer.m_pDataStorage;
}

void LBuffer::Assign( const void *data, unsigned int n )
{
    L_ASSERT( !IsLocked() );
    if ( n == 0 )
    {
        Storage::Release( m_pDataStorage );
        m_pDataStorage = 0;
        return;
    }
    if ( m_pDataStorage && m_pDataStorage->GetRefCount() == 1 && Size() <= n && n <= m_pDataStorage->GetCapacity() )
    {
        m_pDataStorage->SetSize( n );
        // The source may lie inside this same block and overlap the destination, which memcpy does
        // not allow.
        memmove( m_pDataStorage->Data(), data, n );
        return;
    }
    // The new block is filled before the old one goes: the bytes may come
    // from the old block itself.
    Storage *fresh = Storage::New( n );
    memcpy( fresh->Data(), data, n );
    Storage::Release( m_pDataStorage );
    m_pDataStorage = fresh;
}

bool LBuffer::Owns( const void *data ) const
{
    if ( !m_pDataStorage || !data )
        return false;
    const unsigned char *p = static_cast< const unsigned char * >( data );
    const unsigned char *begin = m_pDataStorage->Data();
    return p >= begin && p < begin + m_pDataStorage->GetCapacity();
}

unsigned char *LBuffer::OpenGap( unsigned int index, unsigned int count )
{
    const unsigned int old = Size();
    // Without this check the sum could wrap to a small size, and the memmove below would run past
    // the block.
    if ( count > 0xFFFFFFFFu - old )
        throw LBadAllocation();
    SetSize( old + count );
    unsigned char *bytes = m_pDataStorage->Data();
    // With 10 bytes, index 4 and count 3, bytes 4 to 9 move to 7 to 12, leaving 4 to 6 as the gap.
    memmove( bytes + index + count, bytes + index, old - index );
    return bytes + index;
}

void LBuffer::Insert( unsigned int index, const void *data, unsigned int count )
{
    L_ASSERT( !IsLocked() );
    L_ASSERT( index <= Size() );
    if ( count == 0 )
        return;
    if ( Owns( data ) )
    {
        // Inserting part of this buffer into itself: keep a copy of the
        // bytes, since growing may move or rewrite the block.
        LBuffer source( data, count );
        memcpy( OpenGap( index, count ), source.Data(), count );
        return;
    }
    memcpy( OpenGap( index, count ), data, count );
}

void LBuffer::Insert( unsigned int index, unsigned char value, unsigned int count )
{
    L_ASSERT( !IsLocked() );
    L_ASSERT( index <= Size() );
    if ( count == 0 )
        return;
    memset( OpenGap( index, count ), value, count );
}

void LBuffer::Append( const LBuffer &buffer )
{
    L_ASSERT( !buffer.IsLocked() );
    // A shared reference keeps the source's bytes alive and unchanged while
    // this buffer grows, also when both are the same buffer.
    LBuffer source( buffer );
    // An empty source gives null and 0 here, and Insert returns on the zero count before using the
    // pointer.
    Insert( Size(), source.Data(), source.Size() );
}
