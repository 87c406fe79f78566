#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::test {

// Holds a fake server's reply on its own thread until the test releases it (at most 10 s, so a
// failing test cannot hang the server's stop).
class ReplyHold
{
public:
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }

    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

    // Called on the server's thread.
    void waitWhileHeld()
    {
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_held; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};

} // namespace qv::test
