/*
 * Formats and writes two kinds of diagnostic lines that share one line head. Performance lines are
 * redacted as a whole and written through LoggerFile on the UI thread. Sync lines have their extra
 * values redacted one by one while they are formatted, then go into a queue that a background
 * thread empties into one file per hour. Writing a sync line neither waits for the disk nor lets
 * an exception out, and waitForReplaySyncLog blocks until the queue has been worked off.
 */
#include "replay_perf_log.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv {

namespace {

// Without an application object there is no event loop to queue into, so every thread then counts
// as the UI thread and the work runs at once.
bool isOnUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

// Runs fn on the UI thread: at once there, queued (in call order) from any other thread.
template <typename Fn>
void onUiThread(Fn fn)
{
    if (isOnUiThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

QString sidText(const QString& sid)
{
    const QString trimmed = sid.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("-") : trimmed;
}

QString lineHead(const QString& tag,
                 const DateTime& localTime,
                 const QString& sid,
                 std::int64_t epoch,
                 std::int64_t buildEpoch,
                 const QString& stage,
                 std::int64_t costMs)
{
    // One substitution pass: a "%1" inside a session id or stage is written as it stands, never
    // taken for a place of a later value.
    return QStringLiteral("[%1][%2] sid=%3 epoch=%4 buildEpoch=%5 stage=%6 costMs=%7")
        .arg(tag,
             replayLogIsoTime(localTime),
             sidText(sid),
             QString::number(epoch),
             QString::number(buildEpoch),
             stage,
             QString::number(costMs));
}

// Appends sync lines on a thread of its own, in call order from every thread. A session's
// completeness checks write a dozen lines per cache file from the file workers: written where
// they are made, each line's open, append and close would stall the check (and, handed to the UI
// thread as before, the UI thread too). Lines that follow each other into one file are appended
// in one write.
class SyncLineWriter
{
public:
    // Built on first use and destroyed at program exit, where the destructor writes what is still
    // queued.
    static SyncLineWriter& instance()
    {
        static SyncLineWriter writer;
        return writer;
    }

    SyncLineWriter(const SyncLineWriter&) = delete;
    SyncLineWriter& operator=(const SyncLineWriter&) = delete;

    ~SyncLineWriter()
    {
        {
            // The flag is set under the mutex so that the writer cannot test it, miss the change
            // and then sleep through the wake-up.
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            // The thread leaves its loop only with an empty queue, so joining it also waits for
            // the remaining lines.
            m_thread.join();
        }
    }

    void append(QString dir, QString fileName, QByteArray bytes)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending.push_back({std::move(dir), std::move(fileName), std::move(bytes)});
            // The thread starts with the first line. The check runs under the lock, so two first
            // callers cannot both start one; the new thread waits for the mutex until this block
            // ends.
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { run(); });
            }
        }
        m_wake.notify_all();
    }

    void waitUntilWritten()
    {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough: run() takes the lines out before it writes them, and
        // m_writing covers that gap. Lines that other threads append meanwhile prolong the wait.
        m_idle.wait(lock, [this] { return m_pending.empty() && !m_writing; });
    }

private:
    struct Entry
    {
        QString dir;
        QString fileName;
        QByteArray bytes;
    };

    SyncLineWriter() = default;

    void run()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty()) {
                return; // stopping, and everything is written
            }
            // Taking the whole queue at once lets the file work run without the lock, so append()
            // is held up only for a push or a swap.
            std::deque<Entry> batch = std::exchange(m_pending, {});
            // Set under the same lock as the swap, so a waiter never sees an empty queue with the
            // flag still false while lines are unwritten.
            m_writing = true;
            lock.unlock();
            write(batch);
            lock.lock();
            m_writing = false;
            // Lines that arrived during the write keep the waiters asleep for another round.
            if (m_pending.empty()) {
                m_idle.notify_all();
            }
        }
    }

    // Runs without the lock and touches nothing but the batch it was given. A folder or file that
    // cannot be opened costs the lines merged for it, and the loop goes on with the next group.
    static void write(std::deque<Entry>& batch)
    {
        while (!batch.empty()) {
            Entry first = std::move(batch.front());
            batch.pop_front();
            // Only neighbours are merged, which keeps the call order: entries for files A, A, B, A
            // give three writes.
            while (!batch.empty() && batch.front().dir == first.dir && batch.front().fileName == first.fileName) {
                first.bytes += batch.front().bytes;
                batch.pop_front();
            }
            try {
                if (!QDir().mkpath(first.dir)) {
                    continue;
                }
                QFile file(QDir(first.dir).filePath(first.fileName));
                if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                    continue;
                }
                file.write(first.bytes);
                file.flush();
            } catch (...) {
                // Diagnostics must never fail the replay work that writes them; the lines are lost.
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace

// The width is a minimum: 7 becomes "07", while a longer number stays as it is.
QString replayLogTwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString replayLogIsoTime(const DateTime& localTime)
{
    const QDateTime t = localTime.toQDateTime();
    QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The three extra digits follow the milliseconds directly: 123 ms and a microsecond() of 45
    // end in ".123045". At zero the text stops after the milliseconds.
    if (localTime.microsecond() != 0) {
        text += QStringLiteral("%1").arg(localTime.microsecond(), 3, 10, QLatin1Char('0'));
    }
    return text;
}

// 7 March 2025 at 09:30 gives "20250307-09", so names sort by time and a new file begins each
// local hour.
QString replayLogHourTag(const DateTime& localTime)
{
    const QDateTime t = localTime.toQDateTime();
    return QString::number(t.date().year()) + replayLogTwoDigits(t.date().month()) + replayLogTwoDigits(t.date().day())
           + QLatin1Char('-') + replayLogTwoDigits(t.time().hour());
}

QString replayLogValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return boolText(value.toBool());
    case QMetaType::Double:
        // 17 significant digits let a double be read back unchanged, at the price of texts such as
        // 0.10000000000000001 for 0.1.
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return value.toString();
    }
}

void writeReplayPerfLog(const QString& line)
{
    // The line is captured by copy because the call may run after the caller has returned;
    // redaction happens there too, on the UI thread.
    onUiThread([line] {
        LoggerFile::writeFile(LogRedaction::sanitizeText(line), QStringLiteral("replay_"), QStringLiteral("replay"));
    });
}

QString formatReplaySyncLine(const DateTime& localTime,
                             const QString& sid,
                             const QString& stage,
                             std::int64_t buildEpoch,
                             std::int64_t costMs,
                             std::int64_t epoch,
                             const ReplayLogExtras& extras)
{
    QString line = lineHead(QStringLiteral("ReplaySync"), localTime, sid, epoch, buildEpoch, stage, costMs);
    for (const auto& [key, value] : extras) {
        // An absent or invalid value leaves out its key as well, so no "key=" without a value
        // arises from it.
        if (!value || !value->isValid()) {
            continue;
        }
        // The key goes along with the value, so redaction can depend on the name. Line breaks are
        // replaced afterwards, which keeps a value from splitting the entry; "\r\n" turns into two
        // spaces.
        QString text = replayLogValueText(LogRedaction::sanitizeValue(*value, key));
        text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        line += QLatin1Char(' ') + key + QLatin1Char('=') + text;
    }
    return line + QStringLiteral("\r\n");
}

void writeReplaySyncLog(const QString& sid,
                        const QString& stage,
                        std::int64_t buildEpoch,
                        std::int64_t costMs,
                        std::int64_t epoch,
                        const ReplayLogExtras& extras)
{
    // The guard spans the clock, the formatting, the folder lookup and the queueing, since each of
    // them runs on the caller's thread.
    try {
        // One reading of the clock gives the line's time and its file, so a line lands in its own hour.
        const DateTime now = clock().now().toLocal();
        const QString line = formatReplaySyncLine(now, sid, stage, buildEpoch, costMs, epoch, extras);
        SyncLineWriter::instance().append(
            replaySyncLogDir(), QStringLiteral("replay_sync_%1.txt").arg(replayLogHourTag(now)), line.toUtf8());
    } catch (...) {
        // Diagnostics must never fail the replay work that writes them; the line is lost.
    }
}

void waitForReplaySyncLog()
{
    SyncLineWriter::instance().waitUntilWritten();
}

QString replaySyncLogDir()
{
#ifdef Q_OS_WIN
    const QString profile = qEnvironmentVariable("USERPROFILE");
    // Without a profile folder, the current directory takes the place of Documents.
    const QString documents = profile.isEmpty() ? QDir::currentPath() : profile + QStringLiteral("\\Documents");
    return documents + QStringLiteral("\\logs\\replay_sync");
#else
    if (const std::optional<QString> logs = StoragePaths::getLogsRootDir(); logs && !logs->isEmpty()) {
        return QDir(*logs).filePath(QStringLiteral("replay_sync"));
    }
    return QDir(QDir::currentPath()).filePath(QStringLiteral("logs/replay_sync"));
#endif
}

// Both separators are accepted: "data\abc" gives "abc". A path ending in a separator has an empty
// last part and is returned whole, with forward slashes; a blank path gives "-".
QString replayPerfSidFromPath(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = text.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("-");
    }
    const QString last = text.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? text : last;
}

// Both epochs are fixed at -1 here. The text carries no line end and is not redacted yet;
// writeReplayPerfLog does the redaction.
QString formatReplayPerfFsLine(const DateTime& localTime,
                               std::int64_t costMs,
                               const ReplayLogExtras& extras,
                               const QString& sid,
                               const QString& stage)
{
    QString line = lineHead(QStringLiteral("ReplayPerf"), localTime, sid, -1, -1, stage, costMs);
    for (const auto& [key, value] : extras) {
        if (value && value->isValid()) {
            line += QLatin1Char(' ') + key + QLatin1Char('=') + replayLogValueText(*value);
        }
    }
    return line;
}

void logReplayPerfFs(std::int64_t costMs, const ReplayLogExtras& extras, const QString& sid, const QString& stage)
{
    // The clock is read on the calling thread, so the line shows when it was logged, not when the
    // UI thread got round to writing it.
    writeReplayPerfLog(formatReplayPerfFsLine(clock().now().toLocal(), costMs, extras, sid, stage));
}

} // namespace qv
