/*
 * Loads, saves and rebuilds the R-peak list of a session, running the file access through
 * runFileWork. tryLoad gives the cached peaks or nothing, buildRPeaksFromPosList derives them from
 * the position list, and save writes a list to the path that tryLoad reads. These steps do not
 * call each other, so falling back to a build and saving its result is up to the caller. An
 * unusable cache is a miss with a logged reason, while a file that exists but cannot be opened
 * throws.
 */
#include "rpeak_cache.h"

#include "replay_file_formats.h"
#include "replay_file_work.h"
#include "replay_perf_log.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace qv {

using replay_detail::ReplayFile;
using replay_detail::runFileWork;

namespace {

void logRPeak(std::int64_t costMs, const ReplayLogExtras& extras, const QString& sessionDir, const QString& stage)
{
    logReplayPerfFs(costMs, extras, replayPerfSidFromPath(sessionDir), stage);
}

std::optional<std::vector<double>> loadNow(const QString& sessionDir)
{
    QElapsedTimer timer;
    timer.start();
    const QString path = RPeakCache::cachePathOfSessionDir(sessionDir);
    // In the log, -1 marks a value that was not reached before the load ended.
    std::int64_t fileLen = -1;
    std::int64_t count = -1;
    QString reason;
    // Captures by reference, so fileLen, count and reason must be set before the call to appear in
    // the log line. It returns its argument, which lets each exit log and return in one statement.
    auto finish = [&](std::optional<std::vector<double>> result) {
        logRPeak(timer.elapsed(),
                 {{QStringLiteral("fileExists"), true},
                  {QStringLiteral("fileLen"), QVariant::fromValue<qint64>(fileLen)},
                  {QStringLiteral("count"), QVariant::fromValue<qint64>(count)},
                  {QStringLiteral("cacheHit"), result.has_value()},
                  {QStringLiteral("reason"), reason}},
                 sessionDir,
                 QStringLiteral("rpeak-cache-try-load"));
        return result;
    };
    const QFileInfo info(path);
    if (!info.exists()) {
        logRPeak(timer.elapsed(),
                 {{QStringLiteral("fileExists"), false}, {QStringLiteral("cacheHit"), false}},
                 sessionDir,
                 QStringLiteral("rpeak-cache-try-load"));
        return std::nullopt;
    }
    ReplayFile file;
    // A missing file is an ordinary miss, but one that exists and cannot be opened is an error for
    // the caller.
    if (!file.open(path, "rb")) {
        throw Exception(QStringLiteral("Cannot open R-peak cache %1").arg(info.fileName()));
    }
    fileLen = info.size();
    // Files this short end as a miss here, before the header read below could turn them into an
    // exception.
    if (fileLen <= 15) {
        reason = QStringLiteral("file-too-small");
        return finish(std::nullopt);
    }
    std::array<std::uint8_t, rPeakCacheHeaderBytes> header{};
    if (file.readFully(header.data(), header.size()) != header.size()) {
        // Called only for its log line, since the exception replaces the result.
        finish(std::nullopt);
        throw Exception(QStringLiteral("Cannot read R-peak cache header"));
    }
    const RPeakCacheHeader parsed = parseRPeakCacheHeader(header);
    if (!parsed.isValid) {
        reason = QStringLiteral("invalid-header");
        return finish(std::nullopt);
    }
    count = parsed.count;
    // A valid cache without peaks is treated as a miss, so an empty list is never returned from
    // this point on as a hit.
    if (count == 0) {
        reason = QStringLiteral("empty-cache-rebuild");
        return finish(std::nullopt);
    }
    // Checked in 64 bits before anything is allocated: a count the file cannot hold is refused.
    if (fileLen < rPeakCacheHeaderBytes + 8 * count) {
        reason = QStringLiteral("payload-too-short");
        return finish(std::nullopt);
    }
    std::vector<double> peaks(static_cast<std::size_t>(count));
    // Each peak takes 8 bytes, so 100 peaks need 800 after the header. Only that many are read,
    // and bytes beyond them are ignored.
    const std::size_t want = peaks.size() * sizeof(double);
    std::vector<std::uint8_t> raw(want);
    // The size check above used the length from the file's metadata; the read can still come up
    // short, and that is a miss as well.
    if (file.readFully(raw.data(), want) != want) {
        reason = QStringLiteral("payload-read-short");
        return finish(std::nullopt);
    }
    // parseRPeakCache takes the cache as one block, so the header already consumed is put back in
    // front of the payload.
    const RPeakCacheParse values = [&] {
        std::vector<std::uint8_t> whole(header.begin(), header.end());
        whole.insert(whole.end(), raw.begin(), raw.end());
        return parseRPeakCache(whole);
    }();
    // Must be stored before finish, which logs it.
    reason = values.reason;
    return finish(values.peaks);
}

std::vector<double> buildNow(const QString& sessionDir)
{
    QElapsedTimer timer;
    timer.start();
    const QString path = QDir(sessionDir).filePath(QStringLiteral("poslist.bin"));
    const auto stage = QStringLiteral("rpeak-build-from-poslist");
    // No position list means no peaks: the caller gets an empty list and the log says why. A list
    // that exists but cannot be opened throws instead, without a log line.
    if (!QFileInfo::exists(path)) {
        logRPeak(timer.elapsed(),
                 {{QStringLiteral("posExists"), false},
                  {QStringLiteral("inputBytes"), QVariant::fromValue<qint64>(0)},
                  {QStringLiteral("peaksCount"), 0},
                  {QStringLiteral("result"), QStringLiteral("missing-poslist")}},
                 sessionDir,
                 stage);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Cannot open poslist.bin: %1").arg(file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    const RPeakPosListResult result = buildRPeaksFromPosBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    ReplayLogExtras extras{{QStringLiteral("posExists"), true},
                           {QStringLiteral("inputBytes"), QVariant::fromValue<qint64>(bytes.size())},
                           {QStringLiteral("fs"), 500}};
    // The counts logged depend on the outcome: valid and total peaks for a list refused as
    // invalid, the raw count when peaks were found or the list was accepted. An empty result with
    // another reason logs neither.
    if (result.reason == QStringLiteral("invalid-float64-unix-seconds")) {
        extras.push_back({QStringLiteral("validPeaks"), QVariant::fromValue<qint64>(result.validPeaks)});
        extras.push_back({QStringLiteral("totalPeaks"), QVariant::fromValue<qint64>(result.rawPeaks)});
    } else if (!result.peaks.empty() || result.reason == QStringLiteral("float64-unix-seconds")) {
        extras.push_back({QStringLiteral("rawPeaks"), QVariant::fromValue<qint64>(result.rawPeaks)});
    }
    extras.push_back({QStringLiteral("peaksCount"), QVariant::fromValue<qint64>(result.peaks.size())});
    extras.push_back({QStringLiteral("result"), result.reason});
    logRPeak(timer.elapsed(), extras, sessionDir, stage);
    return result.peaks;
}

} // namespace

// Loading and saving both take the path from here, so a changed name moves them together.
QString RPeakCache::cachePathOfSessionDir(const QString& sessionDir)
{
    return QDir(sessionDir).filePath(QStringLiteral("AFE8_RPEAKS_v3.bin"));
}

QCoro::Task<std::optional<std::vector<double>>> RPeakCache::tryLoad(QString sessionDir)
{
    auto work = [sessionDir] { return loadNow(sessionDir); };
    co_return co_await runFileWork(std::move(work));
}

QCoro::Task<> RPeakCache::save(QString sessionDir, std::vector<double> peaks)
{
    // The list is moved into the work, which then owns it while it runs.
    auto work = [sessionDir, peaks = std::move(peaks)] {
        const QByteArray bytes = encodeRPeakCache(peaks);
        ReplayFile file;
        // Mode "wb" empties an existing cache before the new bytes are written. If the file ends
        // up shorter than its header's count requires, loadNow reports a miss.
        if (!file.open(cachePathOfSessionDir(sessionDir), "wb")) {
            throw Exception(QStringLiteral("Cannot write the R-peak cache"));
        }
        // The flush is tested too, because buffered bytes may fail to reach the file only at that
        // point.
        if (!file.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !file.flush()) {
            throw Exception(QStringLiteral("Cannot write the R-peak cache"));
        }
    };
    co_await runFileWork(std::move(work));
}

// Only reads and returns the peaks; the cache file is left as it is.
QCoro::Task<std::vector<double>> buildRPeaksFromPosList(QString sessionDir)
{
    auto work = [sessionDir] { return buildNow(sessionDir); };
    co_return co_await runFileWork(std::move(work));
}

} // namespace qv
