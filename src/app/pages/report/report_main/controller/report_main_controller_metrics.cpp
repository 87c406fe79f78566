/*
 * Reduces the hr and resp files of the selected sessions to one set of report figures in m_state.
 * loadMetricsFromSelectedSessions drives it one session at a time: list the links, take a lease on
 * the session folder, fetch what is not ready, parse the files, add to the running totals. Figures
 * are published once, after the last session, and not at all if the run was stopped. A generation
 * number and a cancel token tie the shared state to the newest run, so an older one that wakes up
 * late leaves it alone.
 */
#include "common/apis/http_types.h"
#include "common/apis/storage_session_api.h"
#include "common/utils/hex_data.h"
#include "pages/report/report_main/widgets/util/replay_file_work.h"
#include "report_main_controller.h"
#include "report_metrics_math.h"
#include "toolkit/error_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace qv {

namespace {

// What one session's files gave. An empty optional means "not known", which the caller keeps apart
// from a measured zero.
struct SessionRawMetrics
{
    std::vector<double> hrValues;
    std::vector<double> respValues;
    std::optional<std::int64_t> motionCount;
    std::optional<std::int64_t> motionSeconds;
    std::optional<std::int64_t> onBedSeconds;
    std::optional<std::int64_t> offBedSeconds;
};

// The whole file, or nothing when it is missing or empty. A file that exists but cannot be read
// is an input/output failure of the session, not a missing file.
std::optional<QByteArray> readMetricFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() == 0) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Carries the bare file name, which keeps the folder path out of the error text.
        throw StateError(QStringLiteral("Cannot read metric file: ") + info.fileName());
    }
    return file.readAll();
}

// Touches no controller member, so it can be handed to runFileWork. A missing folder or file
// leaves its fields empty and is no error; an unreadable file throws.
SessionRawMetrics readSessionRawMetricsNow(const QString& folder,
                                           std::optional<std::int64_t> startTime,
                                           std::optional<std::int64_t> endTime)
{
    SessionRawMetrics raw;
    const QDir dir(folder);
    if (!dir.exists()) {
        return raw;
    }
    if (const std::optional<QByteArray> hr = readMetricFile(dir.filePath(QStringLiteral("hrlist.bin")))) {
        HrParseResult parsed = parseHrValues(bytesOf(*hr));
        raw.hrValues = std::move(parsed.hrValues);
        raw.motionCount = parsed.motionCount;
        raw.motionSeconds = parsed.motionSeconds;
        // The end time goes before the start time here, the reverse of this function's own
        // parameters. Both have the same type, so a swap would still compile.
        if (const auto bed = calcOnOffBedSeconds(std::move(parsed.onBedPoints), endTime, startTime)) {
            raw.onBedSeconds = bed->first;
            raw.offBedSeconds = bed->second;
        }
    }
    if (const std::optional<QByteArray> resp = readMetricFile(dir.filePath(QStringLiteral("resplist.bin")))) {
        raw.respValues = parseRespValues(bytesOf(*resp));
    }
    return raw;
}

// An entry with a kind and a name but no url. It tells acquireSessionDir which files are meant
// when the server gave no links.
SessionDownloadUrlDto placeholderEntry(const char* kind, const char* name)
{
    SessionDownloadUrlDto entry;
    entry.kind = QString::fromLatin1(kind);
    entry.fileName = QString::fromLatin1(name);
    return entry;
}

// Whether the failure carries an HTTP answer of status 404, sealed or not.
bool isNotFound(const std::exception_ptr& error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
    // null, which holds for the caller, as it comes here from a catch.
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& failure) {
        // A failure without a response, such as a lost connection, gives false and so does not
        // lead to the full list.
        return failure.response() && failure.response()->status == 404;
    } catch (...) {
        return false;
    }
}

} // namespace

// The kind decides first, and the display name is the fallback. Both are trimmed and lowered, so
// kind " HR " matches, and so does an entry of another kind named "HRList.bin".
bool ReportMainController::isReportMetricDownload(const SessionDownloadUrlDto& entry)
{
    const QString kind = entry.kind.trimmed().toLower();
    if (kind == QStringLiteral("hr") || kind == QStringLiteral("resp")) {
        return true;
    }
    const QString name = sessionFileDisplayName(entry).trimmed().toLower();
    return name == QStringLiteral("hrlist.bin") || name == QStringLiteral("resplist.bin");
}

// Entries with a blank url are dropped, so the result can be empty although the server sent
// entries. The stable sort keeps the server's order among entries of equal priority.
std::vector<SessionDownloadUrlDto>
ReportMainController::selectIndicatorMetricFiles(const std::vector<SessionDownloadUrlDto>& entries)
{
    std::vector<SessionDownloadUrlDto> chosen;
    for (const SessionDownloadUrlDto& entry : entries) {
        if (isReportMetricDownload(entry) && !entry.url.trimmed().isEmpty()) {
            chosen.push_back(entry);
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
        return downloadPriority(a) < downloadPriority(b);
    });
    return chosen;
}

// The id is taken by value because the coroutine still needs it after it has been suspended.
QCoro::Task<std::vector<SessionDownloadUrlDto>> ReportMainController::loadIndicatorMetricFiles(QString sessionId)
{
    std::exception_ptr failure;
    try {
        const std::vector<SessionDownloadUrlDto> links =
            co_await StorageSessionAPI::getMetricFileDownloadUrl(sessionId);
        co_return selectIndicatorMetricFiles(links);
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the failure is stored and the second
        // request is made after it.
        failure = std::current_exception();
    }
    // A server from before the metric links answers them with a plain 404: take the full list.
    if (!isNotFound(failure)) {
        std::rethrow_exception(failure);
    }
    const std::vector<SessionDownloadUrlDto> all = co_await StorageSessionAPI::getFileDownloadUrl(sessionId);
    co_return selectIndicatorMetricFiles(all);
}

// Works in two passes: the first tests each file on disk and queues those not ready, the second
// downloads the queue. An empty entry list returns at once, which is how a session without links
// goes straight to its local files.
QCoro::Task<> ReportMainController::ensureReportMetricFiles(StorageSessionModel session,
                                                            std::shared_ptr<HttpCancelToken> token,
                                                            std::vector<SessionDownloadUrlDto> entries,
                                                            int sessionCount,
                                                            QString folder,
                                                            int sessionIndex)
{
    const QString sessionId = session.sessionId.trimmed();
    if (sessionId.isEmpty() || token->isCancelled() || entries.empty()) {
        co_return;
    }
    QDir().mkpath(folder);
    const QPointer<ReportMainController> self(this);
    std::vector<SessionDownloadUrlDto> queue;
    for (const SessionDownloadUrlDto& entry : entries) {
        if (token->isCancelled()) {
            co_return;
        }
        const std::optional<QString> name = sessionFileSafeName(entry);
        if (!name) {
            continue; // a name that would leave the folder is never fetched
        }
        const bool ready = co_await isDownloadDtoReady(entry, QDir(folder).filePath(*name));
        // The controller may have been destroyed while the check was suspended, so this comes
        // before any further use of a member.
        throwIfGone(self);
        if (!ready) {
            // The old file goes before the fetch. If the download then fails, the reader finds no
            // file and gives no values, instead of taking in stale bytes.
            deleteSessionFileIfExists(folder, *name);
            queue.push_back(entry);
        }
    }
    if (queue.empty() || token->isCancelled()) {
        co_return;
    }
    // Not set back in this method: the closing block of loadMetricsFromSelectedSessions does that.
    m_state.downloading.set(true);
    m_state.downloadError.set(std::nullopt);
    SessionDownloadProgress progress;
    progress.sessionId = sessionId;
    // Counts sessions, not files: index 0 of 3 sessions reads 1/3. The number of files queued for
    // this session is in totalCount.
    progress.currentFile = QStringLiteral("指标文件 %1/%2").arg(sessionIndex + 1).arg(sessionCount);
    progress.currentTotal = -1;
    progress.totalCount = static_cast<std::int64_t>(queue.size());
    progress.savedPath = folder;
    m_state.downloadProgress.set(progress);
    co_await downloadAll(token, std::move(queue), folder, sessionId);
}

QCoro::Task<> ReportMainController::loadMetricsFromSelectedSessions(std::vector<StorageSessionModel> sessions)
{
    // Raised before anything else, so that an earlier run fails its next current() test and stops
    // without publishing.
    const std::int64_t generation = ++m_metricsGeneration;
    cancelReportMetricFileDownload(QStringLiteral("start report metrics preload"));
    if (sessions.empty()) {
        // An empty selection clears the figures, as those of the previous selection would
        // otherwise stay on show.
        m_state.metrics.set(IndicatorReportMetrics{});
        m_state.metricsLoading.set(false);
        co_return;
    }
    auto token = std::make_shared<HttpCancelToken>();
    m_metricFileToken = token;
    m_state.metricsLoading.set(true);

    const QPointer<ReportMainController> self(this);
    // self is tested first because the generation is a member and must not be read once the
    // controller is gone. The captures are references into this coroutine's frame.
    const auto current = [&] { return self && m_metricsGeneration == generation && !token->isCancelled(); };

    // Values of all sessions are pooled, so the statistics are taken over the samples and not over
    // per-session averages. A long session therefore weighs more than a short one.
    std::vector<double> hrValues;
    std::vector<double> respValues;
    std::int64_t motionCount = 0;
    std::int64_t motionSeconds = 0;
    std::int64_t onBed = 0;
    std::int64_t offBed = 0;
    std::int64_t spanSeconds = 0;
    // Tells "no session gave a value" from a total that is truly zero.
    bool motionSeen = false;
    bool bedSeen = false;
    bool stoppedEarly = false;
    std::exception_ptr failure;

    try {
        const int count = static_cast<int>(sessions.size());
        for (int i = 0; i < count; ++i) {
            const StorageSessionModel& session = sessions[static_cast<std::size_t>(i)];
            if (!current()) {
                stoppedEarly = true;
                break;
            }
            std::vector<SessionDownloadUrlDto> links;
            // A failed listing does not end the run. Its text is shown, links stays empty, and
            // files already on disk can still be used.
            std::exception_ptr listFailure;
            try {
                links = co_await loadIndicatorMetricFiles(session.sessionId);
            } catch (...) {
                listFailure = std::current_exception();
            }
            // A cancelled request ends the run quietly, with no error text.
            if (!current() || (listFailure && isDownloadCancelled(listFailure))) {
                stoppedEarly = true;
                break;
            }
            if (listFailure) {
                m_state.downloadError.set(downloadFailureText(listFailure));
            }
            // The lease needs file names even without links, while the download further down gets
            // the real links. Placeholders therefore never reach ensureReportMetricFiles.
            std::vector<SessionDownloadUrlDto> named = links;
            if (named.empty()) {
                named = {placeholderEntry("hr", "hrlist.bin"), placeholderEntry("resp", "resplist.bin")};
            }
            std::optional<SessionDirAccess> access =
                co_await acquireSessionDir(session.sessionId, sessionFolderHint(session), std::move(named));
            // The lease has to go back even though the controller is gone, and that path touches
            // no member.
            if (!self) {
                if (access) {
                    co_await access->release(true);
                }
                stoppedEarly = true;
                break;
            }
            // Without a folder this session adds nothing, and the others still count.
            if (!access) {
                continue;
            }
            // From here the lease goes back on every way out, with clean-up.
            bool stop = false;
            std::exception_ptr readFailure;
            try {
                // A download failure is kept apart from a read failure: it is reported and the
                // files present are still read, whereas a read failure ends the whole run.
                std::exception_ptr downloadFailure;
                try {
                    co_await ensureReportMetricFiles(session, token, links, count, access->dir(), i);
                } catch (...) {
                    downloadFailure = std::current_exception();
                }
                if (downloadFailure) {
                    // With the controller gone m_state must not be touched, so this case stops
                    // like a cancel.
                    if (isDownloadCancelled(downloadFailure) || !self) {
                        stop = true;
                    } else {
                        m_state.downloadError.set(downloadFailureText(downloadFailure));
                    }
                }
                if (!stop && !current()) {
                    stop = true;
                }
                if (!stop) {
                    // Copies, so that the closure holds its own values and refers to neither the
                    // session nor the controller.
                    const QString dir = access->dir();
                    const std::optional<std::int64_t> start = session.startTime;
                    const std::optional<std::int64_t> end = session.endTime;
                    // Named, not a temporary of the awaited call: GCC 12 destroys such a lambda twice.
                    auto read = [dir, start, end] { return readSessionRawMetricsNow(dir, start, end); };
                    // Up to the next current() test only locals of this coroutine are used, so no
                    // check of self is needed right after this wait.
                    const SessionRawMetrics raw = co_await replay_detail::runFileWork(std::move(read));
                    hrValues.insert(hrValues.end(), raw.hrValues.begin(), raw.hrValues.end());
                    respValues.insert(respValues.end(), raw.respValues.begin(), raw.respValues.end());
                    // A session that lacks a time, or ends no later than it starts, adds no span.
                    if (start && end && *start < *end) {
                        spanSeconds += *end - *start;
                    }
                    if (raw.motionCount) {
                        motionCount += *raw.motionCount;
                        motionSeen = true;
                    }
                    if (raw.motionSeconds && *raw.motionSeconds > 0) {
                        motionSeconds += *raw.motionSeconds;
                    }
                    if (raw.onBedSeconds && raw.offBedSeconds) {
                        onBed += *raw.onBedSeconds;
                        offBed += *raw.offBedSeconds;
                        bedSeen = true;
                    }
                }
            } catch (...) {
                readFailure = std::current_exception();
            }
            // Reached on success, stop and exception alike, because the block above holds
            // exceptions back. Nothing may return or throw past it before this point.
            co_await access->release(true);
            if (readFailure) {
                std::rethrow_exception(readFailure);
            }
            if (stop) {
                stoppedEarly = true;
                break;
            }
        }
        if (!stoppedEarly && current()) {
            IndicatorReportMetrics metrics;
            if (motionSeen) {
                metrics.motionCount = motionCount;
                // A session that gives a count gives at least 10 s; without seconds there is no rate.
                if (motionSeconds > 0) {
                    // For example, 12 movements in 120 s give 12 / (120 / 60) = 6 per minute.
                    metrics.motionPerMinute =
                        static_cast<double>(motionCount) / (static_cast<double>(motionSeconds) / 60.0);
                }
            }
            // Bed times win over the session span: 300 s on and 60 s off give a duration of 360 s,
            // whatever the start and end times say.
            if (bedSeen) {
                metrics.onBedSeconds = onBed;
                metrics.offBedSeconds = offBed;
                metrics.durationSeconds = onBed + offBed;
            } else if (spanSeconds >= 1) {
                metrics.durationSeconds = spanSeconds;
            }
            metrics.hrStat = buildIndicatorStat(hrValues);
            metrics.respStat = buildIndicatorStat(respValues);
            m_state.metrics.set(std::move(metrics));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // An older run must not clear flags that a newer one has set. The token guards downloading and
    // the generation guards metricsLoading.
    if (self) {
        if (m_metricFileToken == token) {
            m_metricFileToken = nullptr;
            m_state.downloading.set(false);
        }
        if (m_metricsGeneration == generation) {
            m_state.metricsLoading.set(false);
        }
    }
    // Held back until the flags are reset, so a failed run does not leave the page loading.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace qv
