#pragma once

#include "listener_list.h"

namespace qv {

// A broadcast stream without replay: add() delivers synchronously to the listeners present now.
template <typename T>
class BroadcastStream
{
public:
    Subscription listen(std::function<void(const T&)> listener)
    {
        return m_listeners.listen(std::move(listener));
    }

    void add(const T& value)
    {
        if (m_closed) {
            return;
        }
        m_listeners.deliver(value);
    }

    // After close() values are dropped and listeners are released.
    void close()
    {
        m_closed = true;
        m_listeners.clear();
    }

    [[nodiscard]] bool isClosed() const
    {
        return m_closed;
    }

    [[nodiscard]] bool hasListeners() const
    {
        return m_listeners.hasListeners();
    }

private:
    detail::ListenerList<T> m_listeners;
    bool m_closed = false;
};

} // namespace qv
