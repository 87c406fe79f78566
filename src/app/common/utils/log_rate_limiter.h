#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>

namespace qv {

// Keeps a flood of alike failures (a peer sending garbage, a back-end down under a busy ward) from
// filling the disk: per key, at most a few lines a window are written and the rest only counted,
// the count handed to the key's first line of a later window. The keys remembered are bounded, so
// keys made of outside names (serials, hosts) cost no more memory than that.
class LogRateLimiter
{
public:
    LogRateLimiter(int linesPerWindow, std::chrono::microseconds window, std::size_t keysKept);

    struct Admission
    {
        // Whether this line is written.
        bool write = false;
        // With a written line: the key's lines held back in its window before.
        int heldBack = 0;
    };

    [[nodiscard]] Admission admit(const QString& key, std::chrono::microseconds now);

    void clear()
    {
        m_windows.clear();
    }

private:
    struct Window
    {
        std::chrono::microseconds start{0};
        int written = 0;
        int heldBack = 0;
    };

    void makeRoom(std::chrono::microseconds now);

    int m_linesPerWindow;
    std::chrono::microseconds m_window;
    std::size_t m_keysKept;
    QHash<QString, Window> m_windows;
};

} // namespace qv
