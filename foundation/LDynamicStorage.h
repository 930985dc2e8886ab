// A reference-counted storage block: a header followed directly by the
// elements, in one block taken with AllocateMemory (not zero-filled).
//
// Capacity for n elements: Min when n <= Min; otherwise n rounded up to a
// multiple of Min, and below Big further raised to a power of two. With
// <16,256>: 1 -> 16, 17 -> 32, 33 -> 64, 100 -> 128, 200 -> 256, 257 -> 272.
#pragma once

#include "foundation/MemoryManager.h"
#include "foundation/Platform.h"
#include "foundation/Raise.h"

#include <string.h>

template < class T, unsigned int Min, unsigned int Big, int Unused >
class LDynamicStorage
{
public:
    // ~0: exactly one owner holds the block and may be writing through a raw pointer.
    static const unsigned int Locked = ~0u;

    static unsigned int CapacityFor( unsigned int n )
    {
        if ( n <= Min )
            return Min;
        unsigned int c = ( n + Min - 1 ) / Min * Min;
        if ( c >= Big )
            return c;
        while ( c & ( c - 1 ) )
            c += Min;
        return c;
    }

    // A new unshared block of n elements; contents undefined.
    static LDynamicStorage *New( unsigned int n )
    {
        const unsigned int capacity = Checked( n );
        LDynamicStorage *tmp = static_cast< LDynamicStorage * >( AllocateMemory( BytesFor( capacity ) ) );
        L_ASSERT( tmp );
        tmp->m_refscount = 1;
        tmp->m_capacity = capacity;
        tmp->m_size = n;
        return tmp;
    }

    // Drops one owner; a locked block belongs to its one owner and goes at once.
    static void Release( LDynamicStorage *block )
    {
        if ( !block )
            return;
        if ( block->Count() == Locked || ::InterlockedDecrement( &block->m_refscount ) == 0 )
            FreeMemory( block );
    }

    void Share() { ::InterlockedIncrement( &m_refscount ); }

    // Resizes an unshared block to n elements; moves it when the capacity
    // class changes. Returns the block, possibly at a new address. When the
    // memory manager has no room the block is left as it was.
    LDynamicStorage *ResizeUnshared( unsigned int n )
    {
        const unsigned int capacity = Checked( n );
        if ( capacity == m_capacity )
        {
            m_size = n;
            return this;
        }
        LDynamicStorage *temp = static_cast< LDynamicStorage * >( ReallocateMemory( this, BytesFor( capacity ) ) );
        L_ASSERT( temp );
        temp->m_capacity = capacity;
        temp->m_size = n;
        return temp;
    }

    // A private copy with n elements, the first min(size, n) copied.
    LDynamicStorage *Copy( unsigned int n ) const
    {
        LDynamicStorage *temp = New( n );
        L_ASSERT( temp );
        memcpy( temp->Data(), Data(), ( m_size < n ? m_size : n ) * sizeof( T ) );
        return temp;
    }

    void Lock()
    {
        L_ASSERT_TEXT( Count() != ~0u, "m_refscount != ~0u" );
        m_refscount = static_cast< long >( Locked );
    }

    void Unlock()
    {
        L_ASSERT_TEXT( Count() == ~0u, "m_refscount == ~0" );
        m_refscount = 1;
    }

    int GetRefCount() const { return static_cast< int >( m_refscount ); }
    bool IsShared() const { return Count() != 1 && Count() != Locked; }
    bool IsLocked() const { return Count() == Locked; }
    unsigned int GetCapacity() const { return m_capacity; }
    unsigned int GetSize() const { return m_size; }
    void SetSize( unsigned int n ) { m_size = n; }
    T *Data() { return reinterpret_cast< T * >( this + 1 ); }
    const T *Data() const { return reinterpret_cast< const T * >( this + 1 ); }

private:
    LDynamicStorage() = delete;

    unsigned int Count() const { return static_cast< unsigned int >( m_refscount ); }

    static size_t BytesFor( unsigned int capacity ) { return sizeof( LDynamicStorage ) + size_t( capacity ) * sizeof( T ); }

    // A capacity whose byte count fits the memory manager's 32-bit sizes.
    static unsigned int Checked( unsigned int n )
    {
        const unsigned int limit = ( 0xFFFFFFFFu - sizeof( LDynamicStorage ) - Min ) / sizeof( T );
        if ( n > limit )
            throw LBadAllocation();
        return CapacityFor( n );
    }

    volatile long m_refscount;
    unsigned int m_capacity;
    unsigned int m_size;
};
