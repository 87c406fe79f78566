#pragma once

#include "toolkit/observable.h"

#include <cstddef>

namespace qv::test {

namespace observable_listeners_detail {

// Observable keeps its listeners to itself and the station never needs their number. An explicit
// instantiation may name private members, so these templates hand the two pointers-to-member out.
struct ListKey
{
    friend auto memberOf(ListKey);
};

struct EntriesKey
{
    friend auto memberOf(EntriesKey);
};

template <typename Key, auto Member>
struct Exposed
{
    friend auto memberOf(Key)
    {
        return Member;
    }
};

template struct Exposed<ListKey, &Observable<int>::m_listeners>;
template struct Exposed<EntriesKey, &detail::ListenerList<int>::m_state>;

} // namespace observable_listeners_detail

// The listeners an observable whole number still holds.
inline std::size_t listenerCount(const Observable<int>& observable)
{
    using namespace observable_listeners_detail;
    const auto& list = observable.*memberOf(ListKey{});
    return (list.*memberOf(EntriesKey{}))->entries.size();
}

} // namespace qv::test
