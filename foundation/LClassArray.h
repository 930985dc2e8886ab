// Growable array of class objects held by value, with growth step N.
// Storage comes from AllocateMemory (not zero-filled); elements are
// constructed in place. The storage never shrinks until RemoveAll.
//
// Growth: when n elements do not fit, the new capacity is n rounded up to a
// multiple of N, plus N (N = 16: 1 -> 32, 33 -> 64; N = 2: 1 -> 4, 5 -> 8).
#pragma once

#include "foundation/MemoryManager.h"
#include "foundation/Raise.h"

#include <new>

template < class T, class TS, unsigned int N >
class LClassArray
{
public:
    LClassArray() : m_data( 0 ), used( 0 ), m_capacity( 0 ) {}
    LClassArray( const LClassArray &array ) : m_data( 0 ), used( 0 ), m_capacity( 0 )
    {
        Reserve( array.used );
        for ( ; used < array.used; ++used )
            new ( m_data + used ) T( array.m_data[ used ] );
    }
    LClassArray &operator=( const LClassArray &array )
    {
        if ( this != &array )
        {
            LClassArray copy( array );
            Swap( copy );
        }
        return *this;
    }
    ~LClassArray() { RemoveAll(); }

    unsigned int Length() const { return used; }
    unsigned int Capacity() const { return m_capacity; }

    T &operator[]( unsigned int idx )
    {
        L_ASSERT_TEXT( idx < used, "idx>=0&&idx<used" );
        return m_data[ idx ];
    }
    const T &operator[]( unsigned int idx ) const
    {
        L_ASSERT_TEXT( idx < used, "idx>=0&&idx<used" );
        return m_data[ idx ];
    }

    // Changes the number of elements to n; new elements are copies of *fill,
    // or default-constructed when fill is null.
    void SetLength( unsigned int n, const TS *fill = 0 )
    {
        // The fill element may live in this array's storage, which may move
        // or lose that element below.
        if ( fill && fill >= m_data && fill < m_data + used )
        {
            const TS keep( *fill );
            SetLength( n, &keep );
            return;
        }
        if ( n > m_capacity )
            Reserve( n );
        for ( ; used < n; ++used )
        {
            if ( fill )
                new ( m_data + used ) T( *fill );
            else
                new ( m_data + used ) T();
        }
        while ( used > n )
            m_data[ --used ].~T();
    }

    // Appends a copy of element; answers its index.
    unsigned int Append( const TS &element )
    {
        SetLength( used + 1, &element );
        return used - 1;
    }

    // Destroys the element at idx and moves the later ones down; answers the new length.
    unsigned int Remove( unsigned int idx )
    {
        L_ASSERT_TEXT( idx < used, "idx>=0&&idx<used" );
        if ( idx == used - 1 )
        {
            SetLength( used - 1 );
            return used;
        }
        m_data[ idx ].~T();
        for ( unsigned int i = idx + 1; i < used; ++i )
        {
            new ( m_data + i - 1 ) T( m_data[ i ] );
            m_data[ i ].~T();
        }
        --used;
        return used;
    }

    void RemoveAll()
    {
        while ( used )
            m_data[ --used ].~T();
        FreeMemory( m_data );
        m_data = 0;
        m_capacity = 0;
    }

private:
    // Moves the elements into storage for at least n; leaves the array as
    // it was when the allocation fails.
    void Reserve( unsigned int n )
    {
        if ( n <= m_capacity )
            return;
        if ( n > ( 0xFFFFFFFFu / sizeof( T ) ) - 2 * N )
            throw LBadAllocation();
        const unsigned int capacity = ( n + N - 1 ) / N * N + N;
        T *fresh = static_cast< T * >( AllocateMemory( size_t( capacity ) * sizeof( T ) ) );
        for ( unsigned int i = 0; i < used; ++i )
        {
            new ( fresh + i ) T( m_data[ i ] );
            m_data[ i ].~T();
        }
        FreeMemory( m_data );
        m_data = fresh;
        m_capacity = capacity;
    }

    void Swap( LClassArray &other )
    {
        T *data = m_data;
        m_data = other.m_data;
        other.m_data = data;
        unsigned int u = used;
        used = other.used;
        other.used = u;
        unsigned int c = m_capacity;
        m_capacity = other.m_capacity;
        other.m_capacity = c;
    }

    T *m_data;
    unsigned int used;
    unsigned int m_capacity;
};
