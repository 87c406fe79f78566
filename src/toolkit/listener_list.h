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
// still receive the value. The snapshot is the list itself, shared: a busy stream delivers far more
// often than its listeners change, so the list is copied only when it changes while a delivery
// still walks it.
template <typename T>
class ListenerList
{
public:
    using Listener = std::function<void(const T&)>;

    Subscription listen(Listener listener)
    {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        m_state->writable().push_back(entry);
        std::weak_ptr<State> weakState = m_state;
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([weakState, weakEntry] {
            auto cancelled = weakEntry.lock();
            if (!cancelled) {
                return;
            }
            cancelled->active = false;
            if (auto state = weakState.lock()) {
                std::erase(state->writable(), cancelled);
            }
        });
    }

    void deliver(const T& value)
    {
        // Held for the whole delivery: a listener that changes the list, or drops the stream,
        // leaves this walk its own list.
        const std::shared_ptr<const Entries> snapshot = m_state->entries;
        for (const auto& entry : *snapshot) {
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
        return !m_state->entries->empty();
    }

    [[nodiscard]] std::size_t listenerCount() const
    {
        return m_state->entries->size();
    }

    void clear()
    {
        for (const auto& entry : *m_state->entries) {
            entry->active = false;
        }
        m_state->entries = std::make_shared<Entries>();
    }

private:
    struct Entry
    {
        Listener listener;
        bool active;
    };

    using Entries = std::vector<std::shared_ptr<Entry>>;

    struct State
    {
        std::shared_ptr<Entries> entries = std::make_shared<Entries>();

        // The list to change: a copy of its own while a delivery holds the current one.
        Entries& writable()
        {
            if (entries.use_count() > 1) {
                entries = std::make_shared<Entries>(*entries);
            }
            return *entries;
        }
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace qv::detail
