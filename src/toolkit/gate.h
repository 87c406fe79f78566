#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <vector>

namespace qv {

// A one-shot latch that coroutines can await. open() resumes the waiters on a later turn of the
// event loop, so a coroutine that opens a gate while finishing never runs another inside its frame.
class Gate
{
public:
    void open()
    {
        if (m_open) {
            return;
        }
        m_open = true;
        auto waiters = std::exchange(m_waiters, {});
        for (auto handle : waiters) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    [[nodiscard]] bool isOpen() const
    {
        return m_open;
    }

    auto wait()
    {
        struct Awaiter
        {
            Gate& gate;

            bool await_ready() const noexcept
            {
                return gate.m_open;
            }

            void await_suspend(std::coroutine_handle<> handle)
            {
                gate.m_waiters.push_back(handle);
            }

            void await_resume() const noexcept {}
        };

        return Awaiter{*this};
    }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace qv
