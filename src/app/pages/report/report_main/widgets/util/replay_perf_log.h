#pragma once

#include "toolkit/date_time.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

// Extras of a diagnostic line in insertion order; an absent value leaves its key out.
using ReplayLogExtras = std::vector<std::pair<QString, std::optional<QVariant>>>;

// Local time as "yyyy-MM-ddTHH:mm:ss.SSS", with three more digits when the microseconds are not zero.
[[nodiscard]] QString replayLogIsoTime(const DateTime& localTime);
[[nodiscard]] QString replayLogHourTag(const DateTime& localTime);
[[nodiscard]] QString replayLogTwoDigits(int n);

// Text form of an extra's value: true/false, decimal integers, texts as they stand.
[[nodiscard]] QString replayLogValueText(const QVariant& value);

// Redacts a finished "[ReplayPerf]" line and queues it in the "replay_" family of the file log.
// Callable from any thread: lines from workers reach the file log on the UI thread, in call order.
void writeReplayPerfLog(const QString& line);

// Appends one "[ReplaySync]" line to this hour's sync file; never fails its caller. The time and
// the folder are taken at the call; the write itself is done by a writer thread of the log's own,
// in call order from every thread.
void writeReplaySyncLog(const QString& sid,
                        const QString& stage,
                        std::int64_t buildEpoch = -1,
                        std::int64_t costMs = 0,
                        std::int64_t epoch = -1,
                        const ReplayLogExtras& extras = {});

// Returns once every sync line written so far is in its file.
void waitForReplaySyncLog();

// The sync log's folder: USERPROFILE\Documents\logs\replay_sync on Windows, the log root +
// "replay_sync" elsewhere; "logs/replay_sync" below the current folder when neither resolves.
[[nodiscard]] QString replaySyncLogDir();

// Session tag of a diagnostic line: the last component of the path ("-" for an empty path).
[[nodiscard]] QString replayPerfSidFromPath(const QString& path);

// The file-operations line: "[ReplayPerf][time] sid=… epoch=-1 buildEpoch=-1 stage=… costMs=…"
// followed by " key=value" for each present extra.
[[nodiscard]] QString formatReplayPerfFsLine(const DateTime& localTime,
                                             std::int64_t costMs,
                                             const ReplayLogExtras& extras,
                                             const QString& sid,
                                             const QString& stage);
void logReplayPerfFs(std::int64_t costMs, const ReplayLogExtras& extras, const QString& sid, const QString& stage);

[[nodiscard]] QString formatReplaySyncLine(const DateTime& localTime,
                                           const QString& sid,
                                           const QString& stage,
                                           std::int64_t buildEpoch,
                                           std::int64_t costMs,
                                           std::int64_t epoch,
                                           const ReplayLogExtras& extras);

} // namespace qv
