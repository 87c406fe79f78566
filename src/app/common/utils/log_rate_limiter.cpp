#include "common/utils/log_rate_limiter.h"

namespace qv {

LogRateLimiter::LogRateLimiter(int linesPerWindow, std::chrono::microseconds window, std::size_t keysKept)
    : m_linesPerWindow(linesPerWindow)
    , m_window(window)
    , m_keysKept(keysKept)
{
}

LogRateLimiter::Admission LogRateLimiter::admit(const QString& key, std::chrono::microseconds now)
{
    auto found = m_windows.find(key);
    if (found == m_windows.end()) {
        makeRoom(now);
        found = m_windows.insert(key, Window{});
    }
    Window& window = *found;
    int heldBefore = 0;
    if (window.written == 0 || now - window.start >= m_window) {
        heldBefore = window.heldBack;
        window = Window{now, 0, 0};
    }
    if (window.written >= m_linesPerWindow) {
        ++window.heldBack;
        return {};
    }
    ++window.written;
    return {true, heldBefore};
}

// Room for one more key: windows of the past go first, then the oldest. Their held-back counts go
// with them, which a flood of distinct keys makes unavoidable.
void LogRateLimiter::makeRoom(std::chrono::microseconds now)
{
    if (static_cast<std::size_t>(m_windows.size()) < m_keysKept) {
        return;
    }
    m_windows.removeIf([&](const auto& entry) { return now - entry.value().start >= m_window; });
    while (!m_windows.isEmpty() && static_cast<std::size_t>(m_windows.size()) >= m_keysKept) {
        auto oldest = m_windows.begin();
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
            if (it->start < oldest->start) {
                oldest = it;
            }
        }
        m_windows.erase(oldest);
    }
}

} // namespace qv
