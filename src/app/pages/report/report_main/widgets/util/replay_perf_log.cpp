#include "replay_perf_log.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

namespace qv {

namespace {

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

void appendSyncLine(const QString& hourTag, const QString& line)
{
    try {
        const QString dir = replaySyncLogDir();
        if (!QDir().mkpath(dir)) {
            return;
        }
        QFile file(QDir(dir).filePath(QStringLiteral("replay_sync_%1.txt").arg(hourTag)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return;
        }
        file.write(line.toUtf8());
        file.flush();
    } catch (...) {
        // Diagnostics must never fail the replay work that writes them; the line is lost.
    }
}

} // namespace

QString replayLogTwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString replayLogIsoTime(const DateTime& localTime)
{
    const QDateTime t = localTime.toQDateTime();
    QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (localTime.microsecond() != 0) {
        text += QStringLiteral("%1").arg(localTime.microsecond(), 3, 10, QLatin1Char('0'));
    }
    return text;
}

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
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return value.toString();
    }
}

void writeReplayPerfLog(const QString& line)
{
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
        if (!value || !value->isValid()) {
            continue;
        }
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
    try {
        // One reading of the clock gives the line's time and its file, so a line lands in its own hour.
        const DateTime now = clock().now().toLocal();
        QString line = formatReplaySyncLine(now, sid, stage, buildEpoch, costMs, epoch, extras);
        QString hourTag = replayLogHourTag(now);
        onUiThread([hourTag = std::move(hourTag), line = std::move(line)] { appendSyncLine(hourTag, line); });
    } catch (...) {
        // Diagnostics must never fail the replay work that writes them; the line is lost.
    }
}

QString replaySyncLogDir()
{
#ifdef Q_OS_WIN
    const QString profile = qEnvironmentVariable("USERPROFILE");
    const QString documents = profile.isEmpty() ? QDir::currentPath() : profile + QStringLiteral("\\Documents");
    return documents + QStringLiteral("\\logs\\replay_sync");
#else
    if (const std::optional<QString> logs = StoragePaths::getLogsRootDir(); logs && !logs->isEmpty()) {
        return QDir(*logs).filePath(QStringLiteral("replay_sync"));
    }
    return QDir(QDir::currentPath()).filePath(QStringLiteral("logs/replay_sync"));
#endif
}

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
    writeReplayPerfLog(formatReplayPerfFsLine(clock().now().toLocal(), costMs, extras, sid, stage));
}

} // namespace qv
