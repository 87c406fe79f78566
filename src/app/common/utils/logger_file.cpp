/*
 * Collects log lines in an in-memory queue and appends them to hourly text files. writeFile and
 * startup only stamp and push an entry; flush takes the whole queue and hands it to writeEntries,
 * which groups the lines by target file. The drain timer exists once instance() has run and ticks
 * only in a running Qt event loop; until then entries wait for a direct flush. The queue has no
 * lock, so its callers belong on one thread.
 */
#include "logger_file.h"

#include "date_util.h"
#include "storage_paths.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <map>

namespace qv {

std::deque<LoggerModel>& LoggerFile::queue()
{
    static std::deque<LoggerModel> entries;
    return entries;
}

LoggerFile& LoggerFile::instance()
{
    // Never deleted, so the timer is not torn down during static destruction, after the
    // application object is gone.
    static LoggerFile* writer = new LoggerFile;
    return *writer;
}

LoggerFile::LoggerFile()
{
    m_timer.setInterval(std::chrono::milliseconds(100));
    connect(&m_timer, &QTimer::timeout, this, [] { flush(); });
    m_timer.start();
    // Lines still queued when the loop ends are written, not lost.
    if (auto* app = QCoreApplication::instance()) {
        // Connected only if the application object already exists when the writer is created.
        connect(app, &QCoreApplication::aboutToQuit, this, [] { flush(); });
    }
}

void LoggerFile::writeFile(const QString& message, const QString& prefix, const QString& folder)
{
    queue().push_back(LoggerModel{message, folder, prefix, clock().now()});
}

void LoggerFile::startup(const QString& message)
{
    writeFile(message, QStringLiteral("startup_"), QStringLiteral("startup"));
}

void LoggerFile::dowriteFile(const QString& message, const QString& prefix, const QString& folder)
{
    writeEntries({LoggerModel{message, folder, prefix, clock().now()}});
}

void LoggerFile::flush()
{
    if (queue().empty()) {
        return;
    }
    // The queue is emptied before the disk work, so an entry queued meanwhile waits for the next
    // flush.
    const std::deque<LoggerModel> entries = std::exchange(queue(), {});
    writeEntries(entries);
}

std::size_t LoggerFile::queuedCount()
{
    return queue().size();
}

QString LoggerFile::lineStamp(const DateTime& time)
{
    return dateutil::formatTime(time, QStringLiteral("yyyy-MM-dd HH:mm:ss:SSS "));
}

QString LoggerFile::fileHour(const DateTime& time)
{
    return dateutil::formatTime(time, QStringLiteral("yyyyMMdd-HH"));
}

void LoggerFile::writeEntries(const std::deque<LoggerModel>& entries)
{
    const auto root = StoragePaths::getLogsRootDir();
    if (!root) {
        return;
    }
    // Lines of one file are appended in one write, in queue order.
    std::map<QString, QByteArray> byFile;
    // The map sorts by path; this list keeps the order in which files first appear.
    std::vector<QString> order;
    for (const auto& entry : entries) {
        // The hour comes from the entry, so one batch with lines from 13:59 and 14:00 fills two
        // files.
        const QString path = QDir(*root).filePath(entry.folder + QLatin1Char('/') + entry.prefix
                                                  + fileHour(entry.queuedAt) + QStringLiteral(".txt"));
        auto [it, inserted] = byFile.try_emplace(path);
        if (inserted) {
            order.push_back(path);
        }
        it->second += (lineStamp(entry.queuedAt) + entry.message + QStringLiteral(" \n")).toUtf8();
    }
    for (const auto& path : order) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // A file that cannot be opened loses its lines of this batch; the other files are
            // still written.
            continue;
        }
        file.write(byFile[path]);
    }
}

} // namespace qv
