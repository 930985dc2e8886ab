// Object roots. Every class of the LObject family is allocated in zero-filled
// storage taken from the memory manager, so members a constructor leaves
// unset read as zero.
#pragma once

#include <stddef.h>

class LObject
{
public:
    LObject() {}
    // Destructors of this family may raise assertions.
    virtual ~LObject() noexcept( false );
    // Disposes of the object through a base pointer: deletes it.
    virtual void Release();

    static void *operator new( size_t size );
    static void operator delete( void *block ) noexcept;
    static void *operator new( size_t, void *place ) noexcept { return place; }
    static void operator delete( void *, void * ) noexcept {}
};

// Intrusively reference-counted object: count 1 after construction; the
// release that brings it to 0 deletes the object on the releasing thread.
class LRefObject : public LObject
{
public:
    LRefObject();
    // A copy is a new object with its own count.
    LRefObject( const LRefObject & );
    LRefObject &operator=( const LRefObject & ) { return *this; }
    // Asserts "( m_uReferenceCount == 0 ) || ( m_uReferenceCount == 1 )": an
    // object destroyed without release (automatic storage, a failed
    // construction) still has its first count.
    ~LRefObject() noexcept( false ) override;

    // Both assert "m_uReferenceCount > 0"; the changes are atomic.
    void Release() override;
    virtual void AddRef();

    unsigned int GetReferenceCount() const { return static_cast< unsigned int >( m_uReferenceCount ); }

private:
    volatile long m_uReferenceCount;
};
