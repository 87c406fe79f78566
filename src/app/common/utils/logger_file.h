#pragma once

#include "toolkit/date_time.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

namespace qv {

// One queued log entry: the line text without time stamp, the folder below the log root and the
// file-name prefix. The time is taken when the entry is queued, so a line lands in the hour it
// happened in, however long it waited.
struct LoggerModel
{
    QString message;
    QString folder;
    QString prefix;
    DateTime queuedAt;
};

// Hourly plain-text log files below the log root: folder = log root + family folder, file name =
// prefix + local "yyyyMMdd-HH" + ".txt", each line = local "yyyy-MM-dd HH:mm:ss:SSS " + text + " \n".
// Entries pass an in-memory queue drained every 100 ms by one writer, so lines never interleave
// and callers never wait for the disk. Writing never fails to its caller.
class LoggerFile : public QObject
{
    Q_OBJECT

public:
    // The single writer; creating it starts the drain timer.
    static LoggerFile& instance();

    static void writeFile(const QString& message, const QString& prefix, const QString& folder);
    static void startup(const QString& message);

    // Writes one line now (the global error record goes this way, outside the queue).
    static void dowriteFile(const QString& message, const QString& prefix, const QString& folder);

    // Writes every queued entry now, in queue order.
    static void flush();

    [[nodiscard]] static std::size_t queuedCount();

    // Formats of the line stamp and the file-name hour; exposed for the error record and tests.
    [[nodiscard]] static QString lineStamp(const DateTime& time);
    [[nodiscard]] static QString fileHour(const DateTime& time);

private:
    LoggerFile();

    static std::deque<LoggerModel>& queue();
    static void writeEntries(const std::deque<LoggerModel>& entries);

    QTimer m_timer;
};

} // namespace qv
