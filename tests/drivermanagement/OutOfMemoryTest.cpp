// The objects of the remover built while memory runs out: whichever
// allocation fails, the build ends with the out-of-memory exception and
// every block it had taken is given back.
#include "drivermanagement/gen4/vxaid02sys/vxaid02sys.h"
#include "drivermanagement/gen4/vxclean01/SelfManager.h"
#include "drivermanagement/gen4/vxenv01sys/vxenv01sys.h"
#include "drivermanagement/gen4/vxlnk03sys/vxlnk03sys.h"
#include "drivermanagement/gen4/vxlnk04/vxlnk04.h"
#include "drivermanagement/gen4/vxvol02sys/vxvol02sys.h"
#include "foundation/MemoryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using namespace DriverManagement::Gen4;

// While it lives, the program's memory manager answers null to the
// allocation numbered failAt (counting from 1) and keeps the blocks it
// handed out that are not back yet.
class FailingMemory : public MemoryManager
{
public:
    // Takes the current manager before putting itself in its place, since the calls below forward
    // to it. Objects of this class must end in reverse order of their creation, or the destructor
    // puts back the wrong manager.
    explicit FailingMemory( unsigned int failAt ) : m_inner( GetMemoryManager() ), m_failAt( failAt )
    {
        SetMemoryManager( this );
    }
    ~FailingMemory() override { SetMemoryManager( m_inner ); }

    void *Allocate( unsigned int size ) override
    {
        // Allocate and Reallocate share one count, and only the call that hits failAt gets null;
        // later calls work again, so cleanup code can still allocate.
        if ( ++m_count == m_failAt )
            return 0;
        void *block = m_inner->Allocate( size );
        if ( block )
            m_live.insert( block );
        return block;
    }
    void *Reallocate( void *block, unsigned int size ) override
    {
        // Returns before m_live is touched: the old block is still the caller's to free.
        if ( ++m_count == m_failAt )
            return 0;
        void *fresh = m_inner->Reallocate( block, size );
        // The old block is gone when a new one came back or when size 0 asked for its release;
        // after a real failure it stays listed.
        if ( fresh || !size )
            m_live.erase( block );
        // Inserted after the erase, because a block resized in place comes back with the same
        // address.
        if ( fresh )
            m_live.insert( fresh );
        return fresh;
    }
    unsigned int GetSize( void *block ) override { return m_inner->GetSize( block ); }
    void Free( void *block ) override
    {
        // A block from before this object's lifetime is not in the set, and erasing it changes
        // nothing.
        m_live.erase( block );
        m_inner->Free( block );
    }

    unsigned int m_count = 0;
    std::set< void * > m_live;

private:
    MemoryManager *m_inner;
    unsigned int m_failAt;
};

struct Build
{
    const char *name;
    std::function< void() > build;
};

const Build Builds[] = {
    { "vxlnk03 manager", [] { vxlnk03sys::MakeManager(); } },
    { "vxlnk04 manager", [] { WinNT::vxlnk04::MakeManager(); } },
    { "vxvol02 manager", [] { vxvol02sys::MakeManager(); } },
    { "vxaid02 manager", [] { vxaid02sys::MakeManager(); } },
    { "vxenv01 manager", [] { vxenv01sys::MakeManager(); } },
    { "remover's self manager", [] { DriverManagement::ProjectSpecific::vxclean01::MakeSelfManager(); } },
};

TEST( OutOfMemory, EveryFailedAllocationOfABuildGivesBackWhatTheBuildTook )
{
    for ( const Build &build : Builds )
    {
        unsigned int allocations;
        {
            // The count is raised before it is compared, so 0 matches no call and this run only
            // counts. The inner scope restores the former manager before the failing runs start.
            FailingMemory memory( 0 );
            build.build();
            allocations = memory.m_count;
            EXPECT_TRUE( memory.m_live.empty() ) << build.name << ": the built object, released, leaves blocks";
        }
        // With a count of 0 the loop below would check nothing and still pass.
        ASSERT_GT( allocations, 0u ) << build.name;
        // With 3 allocations, failAt runs through 1, 2 and 3; at 2 the first block is handed out,
        // the second call gets null, and the first must be back.
        for ( unsigned int failAt = 1; failAt <= allocations; ++failAt )
        {
            FailingMemory memory( failAt );
            EXPECT_THROW( build.build(), std::bad_alloc ) << build.name << ", allocation " << failAt;
            EXPECT_TRUE( memory.m_live.empty() )
                << build.name << ": allocation " << failAt << " of " << allocations << " failed and "
                << memory.m_live.size() << " blocks stay";
        }
    }
}

} // namespace
