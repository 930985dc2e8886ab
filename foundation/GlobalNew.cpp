// The program's global allocation and release operators: every allocation
// of the program goes through the memory manager. Linked into the program
// only; test programs keep the run-time's operators, since their framework
// allocates before the library starts.
#include "foundation/MemoryManager.h"

#include <new>

void *operator new( size_t size )
{
    return AllocateMemory( size );
}

void *operator new[]( size_t size )
{
    return AllocateMemory( size );
}

void *operator new( size_t size, const std::nothrow_t & ) noexcept
{
    try
    {
        return AllocateMemory( size );
    }
    catch ( const std::bad_alloc & )
    {
        return 0;
    }
}

void *operator new[]( size_t size, const std::nothrow_t & ) noexcept
{
    try
    {
        return AllocateMemory( size );
    }
    catch ( const std::bad_alloc & )
    {
        return 0;
    }
}

void operator delete( void *block ) noexcept
{
    FreeMemory( block );
}

void operator delete[]( void *block ) noexcept
{
    FreeMemory( block );
}

void operator delete( void *block, size_t ) noexcept
{
    FreeMemory( block );
}

void operator delete[]( void *block, size_t ) noexcept
{
    FreeMemory( block );
}

void operator delete( void *block, const std::nothrow_t & ) noexcept
{
    FreeMemory( block );
}

void operator delete[]( void *block, const std::nothrow_t & ) noexcept
{
    FreeMemory( block );
}
