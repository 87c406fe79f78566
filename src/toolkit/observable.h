#pragma once

#include "listener_list.h"

#include <utility>

namespace qv {

// An observable value: set() notifies when the value changes, refresh() notifies regardless.
template <typename T>
class Observable
{
public:
    Observable() = default;

    explicit Observable(T initial)
        : m_value(std::move(initial))
    {
    }

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    [[nodiscard]] const T& get() const
    {
        return m_value;
    }

    void set(T value)
    {
        if (m_value == value) {
            return;
        }
        m_value = std::move(value);
        m_listeners.deliver(m_value);
    }

    // Changes the value in place and notifies (for containers changed element by element).
    template <typename Fn>
    void update(Fn&& change)
    {
        change(m_value);
        m_listeners.deliver(m_value);
    }

    // Changes the value in place without telling anyone: for records shared with views that
    // repaint through their own, narrower signals.
    template <typename Fn>
    void editQuietly(Fn&& change)
    {
        change(m_value);
    }

    void refresh()
    {
        m_listeners.deliver(m_value);
    }

    Subscription listen(std::function<void(const T&)> listener) const
    {
        return m_listeners.listen(std::move(listener));
    }

    // How many subscriptions are live: a view that subscribes at each opening must cancel as often.
    [[nodiscard]] std::size_t listenerCount() const
    {
        return m_listeners.listenerCount();
    }

private:
    T m_value{};
    mutable detail::ListenerList<T> m_listeners;
};

} // namespace qv
