#pragma once

#include <functional>
#include <utility>

namespace qv {

// Owns one listener registration; destroying or cancelling it removes the listener. Cancelling is
// idempotent and safe after the source is gone.
class [[nodiscard]] Subscription
{
public:
    Subscription() = default;

    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }

    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {}))
    {
    }

    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    ~Subscription()
    {
        cancel();
    }

    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, {})) {
            cancel();
        }
    }

    [[nodiscard]] bool isActive() const
    {
        return static_cast<bool>(m_cancel);
    }

private:
    std::function<void()> m_cancel;
};

} // namespace qv
