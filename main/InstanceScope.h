// Holds one of the program's run-mode singletons for a block: the instance
// is created on construction and deleted on the way out of the block, also
// when the block throws.
#pragma once

namespace Main {

// T has the static members CreateInstance, Instance and DeleteInstance.
// Construction throws what CreateInstance throws, and then nothing is held.
template < class T >
class InstanceScope
{
public:
    InstanceScope() { T::CreateInstance(); }
    ~InstanceScope() { T::DeleteInstance(); }

    T &Get() const { return T::Instance(); }

private:
    InstanceScope( const InstanceScope & ) = delete;
    InstanceScope &operator=( const InstanceScope & ) = delete;
};

} // namespace Main
