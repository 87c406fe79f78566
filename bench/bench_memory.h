#pragma once

#include <QByteArray>
#include <QFile>

namespace qv::bench {

// A resident-memory figure of this process in KiB ("VmRSS:", "VmHWM:"), from /proc; -1 when unread.
inline qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Starts a new peak-memory window: the kernel resets the high-water mark to the current size.
// Returns the resident size at the start.
inline qint64 startPeakWindow()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
    return statusKiB("VmRSS:");
}

} // namespace qv::bench
