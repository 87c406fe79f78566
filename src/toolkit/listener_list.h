#pragma once

#include "error_sink.h"
#include "subscription.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qv::detail {

// Listeners kept in registration order. Delivery works on a snapshot, so listening or cancelling
// from inside a listener is safe: a cancelled listener that has not run yet in this delivery is
// skipped, a new one starts with the next value. A throwing listener is reported and the others
// still receive the value.
template <typename T>
class ListenerList
{
public:
    using Listener = std::function<void(const T&)>;

    Subscription listen(Listener listener)
    {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        m_state->entries.push_back(entry);
        std::weak_ptr<State> weakState = m_state;
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([weakState, weakEntry] {
            auto cancelled = weakEntry.lock();
            if (!cancelled) {
                return;
            }
            cancelled->active = false;
            if (auto state = weakState.lock()) {
                std::erase(state->entries, cancelled);
            }
        });
    }

    void deliver(const T& value)
    {
        const auto snapshot = m_state->entries;
        for (const auto& entry : snapshot) {
            if (!entry->active) {
                continue;
            }
            try {
                entry->listener(value);
            } catch (...) {
                reportError(std::current_exception());
            }
        }
    }

    [[nodiscard]] bool hasListeners() const
    {
        return !m_state->entries.empty();
    }

    [[nodiscard]] std::size_t listenerCount() const
    {
        return m_state->entries.size();
    }

    void clear()
    {
        for (auto& entry : m_state->entries) {
            entry->active = false;
        }
        m_state->entries.clear();
    }

private:
    struct Entry
    {
        Listener listener;
        bool active;
    };

    struct State
    {
        std::vector<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace qv::detail
