// Copy-on-write byte buffer. Copies share one storage block; a writer takes
// the bytes with Lock(), which first makes the block private, and gives them
// back with Unlock(). An empty buffer holds no block at all.
//
// While a buffer is locked it may not be copied, assigned from, read through
// Data() or resized: each of these raises its assertion.
#pragma once

#include "foundation/LDynamicStorage.h"

class LBuffer
{
public:
    typedef LDynamicStorage< unsigned char, 16, 256, 0 > Storage;

    LBuffer() : m_pDataStorage( 0 ) {}
    LBuffer( const void *data, unsigned int size );
    LBuffer( const LBuffer &buffer );
    ~LBuffer();
    LBuffer &operator=( const LBuffer &buffer )
    {
        Assign( buffer );
        return *this;
    }

    unsigned int Size() const { return m_pDataStorage ? m_pDataStorage->GetSize() : 0; }
    bool IsLocked() const { return m_pDataStorage && m_pDataStorage->IsLocked(); }
    // Capacity of the block, 0 without one.
    unsigned int Capacity() const { return m_pDataStorage ? m_pDataStorage->GetCapacity() : 0; }
    // Owners of the block (-1 while locked), 0 without one.
    int GetRefCount() const { return m_pDataStorage ? m_pDataStorage->GetRefCount() : 0; }

    // Writable bytes, made private first; null for an empty buffer.
    unsigned char *Lock();
    void Unlock();
    // The bytes, or null for an empty buffer.
    const unsigned char *Data() const;

    // Resizes to n bytes keeping the first min(old, n); new bytes are undefined.
    void SetSize( unsigned int n );
    void Assign( const LBuffer &buffer );
    // Replaces the contents with n bytes; n = 0 empties the buffer.
    void Assign( const void *data, unsigned int n );
    // Opens a gap of count bytes at index and copies count bytes into it.
    void Insert( unsigned int index, const void *data, unsigned int count );
    // The same, filling the gap with value.
    void Insert( unsigned int index, unsigned char value, unsigned int count );
    void Append( const LBuffer &buffer );
    void Append( const void *data, unsigned int count ) { Insert( Size(), data, count ); }

private:
    // Grows to Size() + count and moves the bytes from index up by count;
    // returns the gap.
    unsigned char *OpenGap( unsigned int index, unsigned int count );
    bool Owns( const void *data ) const;

    Storage *m_pDataStorage;
};
