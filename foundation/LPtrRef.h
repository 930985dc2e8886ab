// Owning smart pointer to an LRefObject-derived object.
#pragma once

template < class T >
class LPtrRef
{
public:
    LPtrRef() : m_object( 0 ) {}
    // Takes over the reference a freshly created object carries.
    explicit LPtrRef( T *object ) : m_object( object ) {}
    // Takes a reference of its own (an object handing out itself).
    LPtrRef( T *object, bool addReference ) : m_object( object )
    {
        if ( m_object && addReference )
            m_object->AddRef();
    }
    LPtrRef( const LPtrRef &other ) : m_object( other.m_object )
    {
        if ( m_object )
            m_object->AddRef();
    }
    // A pointer to a derived class shares the same count.
    template < class U >
    LPtrRef( const LPtrRef< U > &other ) : m_object( other.Get() )
    {
        if ( m_object )
            m_object->AddRef();
    }
    virtual ~LPtrRef()
    {
        if ( m_object )
            m_object->Release();
    }

    LPtrRef &operator=( const LPtrRef &other )
    {
        Reset( other.m_object );
        return *this;
    }
    template < class U >
    LPtrRef &operator=( const LPtrRef< U > &other )
    {
        Reset( other.Get() );
        return *this;
    }

    // A checked down-cast; null when the object is not a U.
    template < class U >
    static LPtrRef DynamicCast( const LPtrRef< U > &other )
    {
        return LPtrRef( dynamic_cast< T * >( other.Get() ), true );
    }

    T *Get() const { return m_object; }
    T *operator->() const { return m_object; }
    T &operator*() const { return *m_object; }
    bool Valid() const { return m_object != 0; }

private:
    void Reset( T *object )
    {
        // The new object gains its reference before the old one loses its
        // own, so assigning an object to itself keeps it alive.
        if ( object )
            object->AddRef();
        T *old = m_object;
        m_object = object;
        if ( old )
            old->Release();
    }

    T *m_object;
};
