/*
 * Reads, checks and builds the files behind an ECG session: raw recordings, AFE caches with their
 * meta files, per-channel caches and R peaks. The blocking work sits in local functions and the
 * two state structs; the public coroutines copy their arguments into lambdas and await them
 * through runFileWork. A session folder is resolved first and then turned into a work folder,
 * where raw files are scanned and peeked. An AFE cache is accepted from its meta file, or failing
 * that its meta is rebuilt from the cache size and the raw time bounds. Channel files are then
 * split out of AFE caches, or merged from fragments, and read back in windows. The split and the
 * merge keep their open files in a shared state that one thread at a time uses, since each step on
 * the worker is awaited before the next.
 */
#include "ecg_review_file_ops.h"

#include "common/apis/storage_session_api.h"
#include "common/utils/list_util.h"
#include "common/utils/storage_paths.h"
#include "replay_file_formats.h"
#include "replay_file_work.h"
#include "replay_perf_log.h"
#include "rpeak_cache.h"
#include "toolkit/argument_error.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define QV_SPLIT_SSE
#endif

namespace qv {

using replay_detail::ReplayFile;
using replay_detail::runFileWork;

namespace {

// The diagnostic lines' short name for the shared qint64 variant helper.
constexpr auto i64 = &int64Variant;

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Session tag for the log lines about one file. It is derived from the file's folder, not its
// name, so the raw file, the cache and the meta file of one folder log under the same tag.
QString sidOfFile(const QString& path)
{
    return replayPerfSidFromPath(QFileInfo(path).absolutePath());
}

// Fixed notation keeps a large timestamp readable: 1700000000.5 becomes "1700000000.500000", where
// the default format of QString::number would round it to six significant digits.
QString sixDecimals(double v)
{
    return QString::number(v, 'f', 6);
}

bool isDir(const QString& path)
{
    return QFileInfo(path).isDir();
}

// ---- time-bounds scan ----

std::optional<RawEcgTimeBounds> peekNow(const QString& rawPath)
{
    // Runs on the calling thread and reads the whole raw file, so the public coroutine hands it to
    // the worker, while recoverNow, already there, calls it directly. A file that cannot be opened
    // or read throws; a size that is not a whole, positive number of frames gives nullopt.
    QElapsedTimer timer;
    timer.start();
    const QString file = baseName(rawPath);
    const QString sid = sidOfFile(rawPath);
    logReplayPerfFs(0,
                    {{QStringLiteral("file"), file}, {QStringLiteral("fs"), 500}},
                    sid,
                    QStringLiteral("peek-raw-ecg-time-bounds-start"));
    // Both stay -1 until their step is reached, so the closing log line shows how far the scan got
    // before it returned or threw.
    std::int64_t fileBytes = -1;
    std::int64_t totalFrames = -1;
    RawEcgTimeBoundsScan scan;
    std::optional<RawEcgTimeBounds> result;
    // Captures by reference, so it reports the counters as they stand when it is called. Each way
    // out of the function calls it, which is why it is defined before the try block; the start
    // time is left empty while there is no result.
    auto closingLine = [&] {
        logReplayPerfFs(timer.elapsed(),
                        {{QStringLiteral("file"), file},
                         {QStringLiteral("fileBytes"), i64(fileBytes)},
                         {QStringLiteral("totalFrames"), i64(totalFrames)},
                         {QStringLiteral("processedPackets"), i64(scan.processedPackets())},
                         {QStringLiteral("droppedFrames"), i64(scan.droppedFrames())},
                         {QStringLiteral("firstAnchorFrameIndex"), i64(scan.firstAnchorFrameIndex())},
                         {QStringLiteral("lastAnchorFrameIndex"), i64(scan.lastAnchorFrameIndex())},
                         {QStringLiteral("startTs"), result ? sixDecimals(result->startTs) : QString()}},
                        sid,
                        QStringLiteral("peek-raw-ecg-time-bounds"));
    };
    try {
        ReplayFile in;
        if (!in.open(rawPath, "rb")) {
            throw Exception(QStringLiteral("Cannot open raw ECG file %1").arg(file));
        }
        fileBytes = QFileInfo(rawPath).size();
        // An empty or truncated file is rejected before anything is read. The modulo matters
        // because frames are located purely by position: a size that is not a multiple of
        // kFrameLen means the frame grid cannot be relied on.
        if (fileBytes < static_cast<std::int64_t>(kFrameLen) || fileBytes % static_cast<std::int64_t>(kFrameLen) != 0) {
            closingLine();
            return std::nullopt;
        }
        totalFrames = fileBytes / static_cast<std::int64_t>(kFrameLen);
        // Whole frames are read in large blocks: one small read per frame costs far more than the scan.
        constexpr std::size_t framesPerBlock = 80;
        std::vector<std::uint8_t> block(framesPerBlock * kFrameLen);
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        for (std::int64_t first = 0; first < totalFrames;) {
            // The last block is usually smaller: 200 frames are read as 80, 80 and 40. The minimum
            // is taken in 64 bits before the cast, so a long file cannot wrap the count.
            const auto wanted = static_cast<std::size_t>(
                std::min<std::int64_t>(totalFrames - first, static_cast<std::int64_t>(framesPerBlock)));
            const std::size_t got = in.readFully(block.data(), wanted * kFrameLen);
            // A short read has two meanings. With the error flag set it throws; without it the
            // file has become shorter since its size was taken, and the frames that did arrive are
            // still scanned before the loop ends.
            if (got != wanted * kFrameLen && in.hasError()) {
                throw Exception(QStringLiteral("Cannot read raw ECG file %1").arg(file));
            }
            // Rounds down, so a frame cut off at the end of a short read is never passed to the
            // scan.
            const std::size_t whole = got / kFrameLen;
            for (std::size_t k = 0; k < whole; ++k) {
                // The scan gets the frame's index in the file, not in the block. Frames are passed
                // in ascending order, and the anchor indices it reports are logged and returned to
                // callers.
                scan.addFrame(std::span<const std::uint8_t>(block).subspan(k * kFrameLen, kFrameLen),
                              first + static_cast<std::int64_t>(k));
            }
            // Index of the last frame scanned, used by the progress line. It has to be taken
            // before first moves on; when no whole frame arrived it would be first - 1, but the
            // break below comes before its use.
            const std::int64_t i = first + static_cast<std::int64_t>(whole) - 1;
            first += static_cast<std::int64_t>(whole);
            if (whole < wanted) {
                break; // the file ended early
            }
            // At most one progress line about every three seconds. The clock is looked at once per
            // block rather than per frame, which keeps the check cheap.
            if (sinceProgress.elapsed() > 2999) {
                sinceProgress.restart();
                logReplayPerfFs(timer.elapsed(),
                                {{QStringLiteral("file"), file},
                                 {QStringLiteral("frameIndex"), i64(i)},
                                 {QStringLiteral("totalFrames"), i64(totalFrames)},
                                 {QStringLiteral("processedPackets"), i64(scan.processedPackets())},
                                 {QStringLiteral("droppedFrames"), i64(scan.droppedFrames())}},
                                sid,
                                QStringLiteral("peek-raw-ecg-time-bounds-progress"));
            }
        }
        result = scan.result();
    } catch (...) {
        closingLine();
        throw;
    }
    closingLine();
    return result;
}

// ---- raw file scan ----

std::vector<LocalSessionFileInfo> scanNow(const QString& folder)
{
    // Lists the raw recordings below a folder, subfolders included, sorted by the number in their
    // name and with one file for each number. A folder that is missing or unreadable throws, so
    // callers can tell it from a folder without recordings, which gives an empty list.
    QElapsedTimer timer;
    timer.start();
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable()) {
        throw Exception(QStringLiteral("Cannot list folder %1").arg(dir.dirName()));
    }
    // The digits become the file index as a number, so ecgdata_7.bin and ecgdata_007.bin share
    // index 7 even within one folder. That, and equal names in different subfolders, is how the
    // duplicates handled below arise. It is static, so the pattern is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^ecgdata_(\\d+)\\.bin$"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::int64_t entityCount = 0;
    std::vector<LocalSessionFileInfo> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Counts folders and unrelated files too, so the log line shows how much was walked to
        // find the recordings.
        ++entityCount;
        const QFileInfo info = it.fileInfo();
        if (!info.isFile()) {
            continue;
        }
        const QRegularExpressionMatch match = pattern.match(info.fileName());
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        const std::int64_t index = match.captured(1).toLongLong(&ok);
        // The pattern allows any number of digits, but an index beyond the 64-bit range fails to
        // convert; such a file is left out rather than filed under index 0.
        if (!ok) {
            continue;
        }
        found.push_back({info.fileName(), info.filePath(), info.size(), index});
    }
    // Paths break ties so the kept file of a repeated index is the same on every scan.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.fileIndex != b.fileIndex ? a.fileIndex < b.fileIndex : a.path < b.path;
    });
    std::vector<LocalSessionFileInfo> files;
    std::int64_t totalBytes = 0;
    for (LocalSessionFileInfo& info : found) {
        // Two files of one index would share one sample cache: one file's data would be lost and
        // the other's doubled, so only the first is used.
        if (!files.empty() && files.back().fileIndex == info.fileIndex) {
            logReplayPerfFs(timer.elapsed(),
                            {{QStringLiteral("fileIndex"), i64(info.fileIndex)},
                             {QStringLiteral("kept"), dir.relativeFilePath(files.back().path)},
                             {QStringLiteral("refused"), dir.relativeFilePath(info.path)}},
                            replayPerfSidFromPath(folder),
                            QStringLiteral("scan-ecg-files-duplicate-index"));
            continue;
        }
        // Added after the duplicate check, so the logged total covers the kept files alone. The
        // size must be read before the move on the next line.
        totalBytes += info.rawBytes;
        files.push_back(std::move(info));
    }
    logReplayPerfFs(timer.elapsed(),
                    {{QStringLiteral("entityCount"), i64(entityCount)},
                     {QStringLiteral("ecgFileCount"), i64(static_cast<std::int64_t>(files.size()))},
                     {QStringLiteral("ecgTotalBytes"), i64(totalBytes)},
                     {QStringLiteral("dir"), folder}},
                    replayPerfSidFromPath(folder),
                    QStringLiteral("scan-ecg-files-fs"));
    return files;
}

// ---- AFE meta ----

struct MetaProbe
{
    // Facts gathered by loadMetaNow for its closing log lines. A value of -1, or false for the
    // flags, means the step that would have set it was not reached or did not find the file.
    bool outputExists = false;
    std::int64_t outputBytes = -1;
    bool metaExists = false;
    std::int64_t metaBytes = -1;
    std::int64_t metaVersion = -1;
    std::int64_t metaFs = -1;
    std::int64_t packets = -1;
    std::int64_t actualPackets = -1;
};

// Decides whether a cache can be used as it is, going by its meta file. The checks form a chain:
// the first one that fails fills reason, and every later stage runs only while reason is empty.
// Failures end as nullopt with a logged reason, so a caller can go on to recoverNow without
// handling errors from here.
std::optional<AfeCacheInfo> loadMetaNow(std::int64_t fileIndex, const QString& rawPath, const QString& cachePath)
{
    QElapsedTimer timer;
    timer.start();
    const QString metaPath = EcgReviewFileOps::afeCacheMetaPathOf(cachePath);
    const QString sid = sidOfFile(cachePath);
    const QVariant index = i64(fileIndex);
    // Log lines are written before and after each file system call. If such a call hangs, the last
    // line written names the step it is stuck in, so a new step should keep the same before and
    // after pair.
    auto sync = [&](const QString& stage, ReplayLogExtras extras) {
        writeReplaySyncLog(sid, stage, -1, timer.elapsed(), -1, extras);
    };
    MetaProbe probe;
    QString reason;
    std::optional<AfeCacheInfo> result;
    try {
        sync(QStringLiteral("afe-meta-enter"),
             {{QStringLiteral("fileIndex"), index},
              {QStringLiteral("outputFile"), baseName(cachePath)},
              {QStringLiteral("metaFile"), baseName(metaPath)}});
        sync(QStringLiteral("afe-meta-before-output-exists"), {{QStringLiteral("fileIndex"), index}});
        const QFileInfo output(cachePath);
        probe.outputExists = output.exists();
        sync(QStringLiteral("afe-meta-after-output-exists"),
             {{QStringLiteral("fileIndex"), index}, {QStringLiteral("outputExists"), probe.outputExists}});
        if (!probe.outputExists) {
            reason = QStringLiteral("output-missing");
        } else {
            sync(QStringLiteral("afe-meta-before-output-length"), {{QStringLiteral("fileIndex"), index}});
            probe.outputBytes = output.size();
            sync(QStringLiteral("afe-meta-after-output-length"),
                 {{QStringLiteral("fileIndex"), index}, {QStringLiteral("outputBytes"), i64(probe.outputBytes)}});
            // Whole packets in the cache file, rounded down. This is the figure the packet count
            // in the meta file is validated against, so it has to be set before the meta is
            // decoded.
            probe.actualPackets = probe.outputBytes / afePacketBytes;
        }
        if (reason.isEmpty() && probe.outputBytes <= 0) {
            reason = QStringLiteral("output-empty");
        }
        if (reason.isEmpty()) {
            sync(QStringLiteral("afe-meta-before-meta-exists"), {});
            const QFileInfo meta(metaPath);
            probe.metaExists = meta.exists();
            sync(QStringLiteral("afe-meta-after-meta-exists"), {{QStringLiteral("metaExists"), probe.metaExists}});
            if (!probe.metaExists) {
                reason = QStringLiteral("meta-missing");
            }
        }
        if (reason.isEmpty()) {
            sync(QStringLiteral("afe-meta-before-meta-length"), {});
            probe.metaBytes = QFileInfo(metaPath).size();
            sync(QStringLiteral("afe-meta-after-meta-length"), {{QStringLiteral("metaBytes"), i64(probe.metaBytes)}});
            sync(QStringLiteral("afe-meta-before-read-string"), {});
            QFile file(metaPath);
            if (!file.open(QIODevice::ReadOnly)) {
                throw Exception(QStringLiteral("Cannot read %1: %2").arg(baseName(metaPath), file.errorString()));
            }
            const QByteArray text = file.readAll();
            sync(QStringLiteral("afe-meta-after-read-string"),
                 {{QStringLiteral("textLen"), i64(QString::fromUtf8(text).size())}});
            sync(QStringLiteral("afe-meta-before-json-decode"), {});
            const std::optional<AfeCacheMetaFields> fields = decodeAfeCacheMeta(text);
            sync(QStringLiteral("afe-meta-after-json-decode"), {});
            if (!fields) {
                reason = QStringLiteral("meta-json-not-map");
            } else {
                // Copied before the validation, so the closing line shows the version, rate and
                // packet count of a rejected meta file as well.
                probe.metaVersion = fields->cacheVersion;
                probe.metaFs = fields->fs;
                probe.packets = fields->packets;
                reason = validateAfeCacheMeta(*fields, probe.actualPackets);
                if (reason == QStringLiteral("ok")) {
                    // The two times are optional in the decoded fields and are dereferenced here
                    // without a test of their own. That relies on the validation answering "ok"
                    // only when both are present; keep it so if the validation changes.
                    result = AfeCacheInfo{fileIndex,
                                          rawPath,
                                          cachePath,
                                          *fields->startTs,
                                          *fields->endTs,
                                          fields->packets,
                                          fields->stats};
                    sync(QStringLiteral("afe-meta-valid"),
                         {{QStringLiteral("fileIndex"), index},
                          {QStringLiteral("packets"), i64(probe.packets)},
                          {QStringLiteral("actualPackets"), i64(probe.actualPackets)}});
                }
            }
        }
    } catch (const std::exception& e) {
        // The result may already be set when the "afe-meta-valid" log line throws. Clearing it
        // keeps the return value and the logged reason in agreement: any exception counts as a
        // miss.
        result.reset();
        reason = QStringLiteral("exception:") + QString::fromUtf8(e.what());
    }
    // Has its own try block because these lines are written after the outcome is settled: a
    // failure while logging must not replace a valid result with an exception.
    try {
        sync(QStringLiteral("afe-meta-exit"),
             {{QStringLiteral("fileIndex"), index},
              {QStringLiteral("cacheHit"), result.has_value()},
              {QStringLiteral("reason"), reason},
              {QStringLiteral("outputExists"), probe.outputExists},
              {QStringLiteral("outputBytes"), i64(probe.outputBytes)},
              {QStringLiteral("metaExists"), probe.metaExists},
              {QStringLiteral("metaBytes"), i64(probe.metaBytes)},
              {QStringLiteral("packets"), i64(probe.packets)},
              {QStringLiteral("actualPackets"), i64(probe.actualPackets)}});
        logReplayPerfFs(timer.elapsed(),
                        {{QStringLiteral("fileIndex"), index},
                         {QStringLiteral("cacheHit"), result.has_value()},
                         {QStringLiteral("reason"), reason},
                         {QStringLiteral("outputFile"), baseName(cachePath)},
                         {QStringLiteral("outputExists"), probe.outputExists},
                         {QStringLiteral("outputBytes"), i64(probe.outputBytes)},
                         {QStringLiteral("metaExists"), probe.metaExists},
                         {QStringLiteral("metaVersion"), i64(probe.metaVersion)},
                         {QStringLiteral("metaFs"), i64(probe.metaFs)},
                         {QStringLiteral("packets"), i64(probe.packets)},
                         {QStringLiteral("actualPackets"), i64(probe.actualPackets)}},
                        sid,
                        QStringLiteral("afe-meta-load"));
    } catch (...) {
        // The validation never fails its caller; a lost diagnostic line changes nothing.
    }
    return result;
}

// Writes the meta file beside its cache, replacing an earlier one. Unlike loadMetaNow it throws on
// failure, which recoverNow passes on to its caller.
void writeMetaNow(const AfeCacheInfo& info)
{
    const QString metaPath = EcgReviewFileOps::afeCacheMetaPathOf(info.outputPath);
    if (!QDir().mkpath(QFileInfo(metaPath).absolutePath())) {
        throw Exception(QStringLiteral("Cannot create the folder of %1").arg(baseName(metaPath)));
    }
    const QByteArray text = encodeAfeCacheMeta(info);
    // The text is encoded before the file is opened, so a failure while encoding leaves an
    // existing meta file untouched. The flush is part of the condition because buffered bytes can
    // fail to reach the disk, for example when it is full, after write has reported success.
    ReplayFile file;
    if (!file.open(metaPath, "wb") || !file.write(text.constData(), static_cast<std::size_t>(text.size()))
        || !file.flush()) {
        throw Exception(QStringLiteral("Cannot write %1").arg(baseName(metaPath)));
    }
}

// Rebuilds the meta of a cache whose own meta is missing or refused. The packet count comes from
// the cache size, the start time from a scan of the raw file, and the end time from both. A cache
// or raw file that does not fit gives nullopt with a logged reason; an exception is logged and
// then thrown on, unlike in loadMetaNow.
std::optional<AfeCacheInfo> recoverNow(std::int64_t fileIndex, const QString& rawPath, const QString& cachePath)
{
    QElapsedTimer timer;
    timer.start();
    const QString sid = sidOfFile(cachePath);
    const QVariant index = i64(fileIndex);
    logReplayPerfFs(0,
                    {{QStringLiteral("fileIndex"), index},
                     {QStringLiteral("outputFile"), baseName(cachePath)},
                     {QStringLiteral("rawFile"), baseName(rawPath)}},
                    sid,
                    QStringLiteral("afe-meta-recover-start"));
    std::int64_t outputBytes = -1;
    std::int64_t outputPackets = -1;
    std::int64_t rawProcessed = -1;
    QString reason;
    std::optional<AfeCacheInfo> result;
    // Reads reason and result by reference, so both must be set before it is called. Every early
    // return below sets reason, calls it and then leaves.
    auto done = [&] {
        logReplayPerfFs(timer.elapsed(),
                        {{QStringLiteral("fileIndex"), index},
                         {QStringLiteral("recovered"), result.has_value()},
                         {QStringLiteral("reason"), reason},
                         {QStringLiteral("outputFile"), baseName(cachePath)},
                         {QStringLiteral("outputBytes"), i64(outputBytes)},
                         {QStringLiteral("outputPackets"), i64(outputPackets)},
                         {QStringLiteral("rawProcessedPackets"), i64(rawProcessed)}},
                        sid,
                        QStringLiteral("afe-meta-recover-done"));
    };
    try {
        const QFileInfo output(cachePath);
        if (!output.exists()) {
            reason = QStringLiteral("output-missing");
            done();
            return std::nullopt;
        }
        outputBytes = output.size();
        // Stricter than loadMetaNow, which rounds down: here the packet count is taken from the
        // size alone, so a partial packet at the end is a reason to refuse the cache.
        if (outputBytes < 1 || outputBytes % afePacketBytes != 0) {
            reason = QStringLiteral("invalid-output-size");
            done();
            return std::nullopt;
        }
        outputPackets = outputBytes / afePacketBytes;
        logReplayPerfFs(0,
                        {{QStringLiteral("fileIndex"), index},
                         {QStringLiteral("rawFile"), baseName(rawPath)},
                         {QStringLiteral("outputPackets"), i64(outputPackets)}},
                        sid,
                        QStringLiteral("afe-meta-recover-peek-raw-start"));
        QElapsedTimer peekTimer;
        peekTimer.start();
        // Reads the entire raw file, by far the longest part of a recovery. It comes after the
        // size checks so that an unusable cache is refused without that cost.
        const std::optional<RawEcgTimeBounds> bounds = peekNow(rawPath);
        rawProcessed = bounds ? bounds->processedPackets : -1;
        logReplayPerfFs(peekTimer.elapsed(),
                        {{QStringLiteral("fileIndex"), index},
                         {QStringLiteral("hasBounds"), bounds.has_value()},
                         {QStringLiteral("rawProcessedPackets"), i64(rawProcessed)},
                         {QStringLiteral("firstAnchorFrameIndex"), i64(bounds ? bounds->firstAnchorFrameIndex : -1)},
                         {QStringLiteral("lastAnchorFrameIndex"), i64(bounds ? bounds->lastAnchorFrameIndex : -1)}},
                        sid,
                        QStringLiteral("afe-meta-recover-peek-raw-done"));
        if (!bounds || !std::isfinite(bounds->startTs)) {
            reason = QStringLiteral("no-raw-time-bounds");
            done();
            return std::nullopt;
        }
        // The cache may hold more packets than the raw scan processed, but not fewer: a shorter
        // cache has lost data, for instance because its writing was cut short, and must be built
        // again. With 1000 raw packets, 1000 or 1005 pass and 999 is refused.
        if (outputPackets < bounds->processedPackets) {
            reason = QStringLiteral("output-shorter-than-raw");
            done();
            return std::nullopt;
        }
        // The end follows from the packets in the cache, not from the last anchor in the raw file,
        // so the duration always matches the number of samples a reader will find.
        const double endTs = bounds->startTs + static_cast<double>(outputPackets) * replaySecondsPerPacket;
        // Written as !(a > b) so that a NaN would be refused as well. It also catches a start time
        // so large that adding the duration no longer changes it.
        if (!std::isfinite(endTs) || !(endTs > bounds->startTs)) {
            reason = QStringLiteral("invalid-recovered-time-bounds");
            done();
            return std::nullopt;
        }
        // Issue counts cannot be learned from the cache size, so they keep their defaults and all
        // packets are entered as valid. A recovered meta therefore says less about signal quality
        // than one written with its cache.
        AfeFrameIssueStats stats;
        stats.validPackets = outputPackets;
        AfeCacheInfo info{fileIndex, rawPath, cachePath, bounds->startTs, endTs, outputPackets, stats};
        // Written before the result is set: if the meta cannot be stored, the recovery fails as a
        // whole. Once stored, the next load can take the short way through loadMetaNow without
        // scanning the raw file again.
        writeMetaNow(info);
        logReplayPerfFs(timer.elapsed(),
                        {{QStringLiteral("file"), baseName(cachePath)},
                         {QStringLiteral("packets"), i64(outputPackets)},
                         {QStringLiteral("fileBytes"), i64(outputBytes)}},
                        sid,
                        QStringLiteral("recover-afe-cache-meta"));
        reason = QStringLiteral("ok");
        result = info;
    } catch (const std::exception& e) {
        result.reset();
        reason = QStringLiteral("exception:") + QString::fromUtf8(e.what());
        done();
        throw;
    }
    done();
    return result;
}

// ---- channel files ----

// The split's state, handed between the UI thread (cancel tests, progress) and the worker (reads,
// writes) one chunk at a time.
struct SplitState
{
    // The first three vectors run in parallel: entry v of channels, outputs and buffers belongs to
    // the same channel file. processedBytes is never reset between input files, because progress
    // is reported over all of them.
    std::vector<int> channels;
    std::vector<std::unique_ptr<ReplayFile>> outputs;
    std::vector<std::vector<float>> buffers;
    std::vector<std::uint8_t> chunk;
    ReplayFile input;
    std::int64_t processedBytes = 0;

    // Reads one chunk of the open input and appends each channel's values; the bytes used, 0 at the end.
    std::int64_t step()
    {
        // readFully is expected to fill the chunk unless the file ends; the return value below
        // depends on this, since it treats a shorter count as the end of the file.
        const std::size_t got = input.readFully(chunk.data(), chunk.size());
        if (got == 0) {
            if (input.hasError()) {
                throw Exception(QStringLiteral("Cannot read an AFE cache file"));
            }
            return 0;
        }
        // Bytes of an incomplete last sample are dropped. They are not counted in processedBytes
        // either, which can then end slightly below the total.
        const std::size_t samples = got / static_cast<std::size_t>(afeSampleBytes);
        // One pass over the chunk fills every channel's buffer: the chunk is read from memory once,
        // not once per channel.
        const std::size_t count = channels.size();
        std::vector<float*> outs(count);
        std::vector<std::size_t> offsets(count);
        for (std::size_t v = 0; v < count; ++v) {
            outs[v] = buffers[v].data();
            // Byte position of the channel within a sample of eight 4-byte values: channel 5
            // starts at byte 20. The vector loop divides by 4 again to get the column number, the
            // scalar loop uses the bytes directly.
            offsets[v] = 4 * static_cast<std::size_t>(channels[v]);
        }
        constexpr auto sampleBytes = static_cast<std::size_t>(afeSampleBytes);
        std::size_t m = 0;
#ifdef QV_SPLIT_SSE
        // Four samples at a time: their 4 × 8 values turned into eight columns of four, each
        // channel's column stored whole. Moves and shuffles only, so every value keeps its bits.
        for (; m + 4 <= samples; m += 4) {
            // The rows are addressed in steps of eight floats while the chunk advances by
            // sampleBytes, so this path holds only as long as a sample is 32 bytes. Unaligned
            // loads and stores are used, so neither the chunk nor the buffers need 16-byte
            // alignment.
            const auto* row = reinterpret_cast<const float*>(chunk.data() + m * sampleBytes);
            // c0 to c3 take channels 0 to 3 of four successive samples, c4 to c7 channels 4 to 7.
            // The transposes turn each group around in place, after which c5 holds channel 5 of
            // samples m to m + 3.
            __m128 c0 = _mm_loadu_ps(row);
            __m128 c1 = _mm_loadu_ps(row + 8);
            __m128 c2 = _mm_loadu_ps(row + 16);
            __m128 c3 = _mm_loadu_ps(row + 24);
            __m128 c4 = _mm_loadu_ps(row + 4);
            __m128 c5 = _mm_loadu_ps(row + 12);
            __m128 c6 = _mm_loadu_ps(row + 20);
            __m128 c7 = _mm_loadu_ps(row + 28);
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
            _MM_TRANSPOSE4_PS(c4, c5, c6, c7);
            const __m128 columns[8] = {c0, c1, c2, c3, c4, c5, c6, c7};
            for (std::size_t v = 0; v < count; ++v) {
                _mm_storeu_ps(outs[v] + m, columns[offsets[v] / 4]);
            }
        }
#endif
        // Takes over where the vector loop stopped: of 10 samples it copies the last 2, and all 10
        // when that loop is not compiled in. memcpy avoids reading a float through a byte pointer
        // and keeps every bit, NaN patterns included.
        for (const std::uint8_t* sample = chunk.data() + m * sampleBytes; m < samples; ++m, sample += sampleBytes) {
            for (std::size_t v = 0; v < count; ++v) {
                std::memcpy(outs[v] + m, sample + offsets[v], 4);
            }
        }
        // Written once per chunk and channel, after all buffers are filled. Each output grows by
        // the same number of samples, so sample n of every channel file belongs to the same
        // moment.
        for (std::size_t v = 0; v < count; ++v) {
            if (!outputs[v]->write(outs[v], samples * 4)) {
                throw Exception(QStringLiteral("Cannot write a channel cache file"));
            }
        }
        const auto used = static_cast<std::int64_t>(samples) * afeSampleBytes;
        processedBytes += used;
        // The extra 1 keeps an ending chunk distinct from 0, which means nothing was read. 64
        // bytes used in the last chunk give -65; a rest too short for one sample gives -1.
        return got < chunk.size() ? -used - 1 : used; // negative: the file ended with this chunk
    }

    void closeAll()
    {
        // Called after both success and failure. fileDone has normally closed the input by then,
        // and outputs may hold fewer files than requested if one could not be opened.
        input.close();
        for (auto& out : outputs) {
            out->close();
        }
    }
};

struct MergeState
{
    // The output stays open for the whole merge, while the input is reopened for each fragment.
    // written counts across all fragments and is the progress reported to the caller.
    ReplayFile output;
    ReplayFile input;
    std::vector<std::uint8_t> chunk;
    std::int64_t written = 0;

    // Copies one chunk; false at the end of the fragment.
    bool step()
    {
        const std::size_t got = input.readFully(chunk.data(), chunk.size());
        if (got == 0) {
            if (input.hasError()) {
                throw Exception(QStringLiteral("Cannot read a channel cache fragment"));
            }
            return false;
        }
        if (!output.write(chunk.data(), got)) {
            throw Exception(QStringLiteral("Cannot write the merged channel cache"));
        }
        written += static_cast<std::int64_t>(got);
        // A partly filled chunk means the fragment is finished, which saves one more trip to the
        // worker. A fragment whose length is an exact multiple of the chunk needs that extra step,
        // which reads nothing and returns false.
        return got == chunk.size();
    }
};

// Returns up to sampleCount values from a channel file of plain 4-byte floats. A missing file, a
// count below 1 or a start past the end gives an empty vector; a file that exists but cannot be
// opened, positioned or read throws.
std::vector<float> readWindowNow(const QString& path, std::int64_t startSample, std::int64_t sampleCount)
{
    const QFileInfo info(path);
    if (!info.exists() || sampleCount < 1) {
        return {};
    }
    // A negative start is moved to 0 without shortening the count: start -10 with count 100 reads
    // samples 0 to 99, not 0 to 89. Callers that draw by position must take this into account.
    const std::int64_t start = std::max<std::int64_t>(startSample, 0);
    ReplayFile file;
    if (!file.open(path, "rb")) {
        throw Exception(QStringLiteral("Cannot open %1").arg(info.fileName()));
    }
    const std::int64_t length = info.size();
    // Compared in samples before multiplying, so a huge start cannot overflow startByte. In a file
    // of 4000 bytes start 1000 passes this test and is caught by the next one, as byte 4000 is the
    // end.
    if (start > length / 4) {
        return {};
    }
    const std::int64_t startByte = start * 4;
    if (startByte >= length) {
        return {};
    }
    // The minimum is taken in samples and then multiplied, so a huge count cannot overflow. With
    // 4000 bytes, start 990 and count 100, 40 bytes remain and 10 samples are read.
    const std::int64_t bytes = std::min<std::int64_t>(sampleCount, (length - startByte) / 4) * 4;
    const std::int64_t count = bytes / 4;
    // Reached when less than one sample is left: with 4002 bytes and start 1000, the two remaining
    // bytes make no value.
    if (count < 1) {
        return {};
    }
    if (!file.seek(startByte)) {
        throw Exception(QStringLiteral("Cannot seek in %1").arg(info.fileName()));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    std::size_t have = 0;
    // Each chunk is read until it is full or the file ends, so a short read never shifts later samples.
    while (have < values.size()) {
        const std::size_t want =
            std::min<std::size_t>(values.size() - have, EcgReviewFileOps::channelChunkBytes / 4) * sizeof(float);
        const std::size_t got = file.readFully(values.data() + have, want);
        if (file.hasError()) {
            throw Exception(QStringLiteral("Cannot read %1").arg(info.fileName()));
        }
        have += got / sizeof(float);
        if (got < want) {
            break;
        }
    }
    // The vector was sized from the file length taken earlier. If the file turned out shorter, the
    // unread zeros at the end are cut off instead of being passed on as signal.
    values.resize(have);
    return values;
}

} // namespace

// ---- session folders ----

QString EcgReviewFileOps::sanitizeSessionFolderName(const QString& name)
{
    // The qv:: prefix is needed: inside the class the plain name finds this member first, and the
    // call would recurse without end. The same holds for the two other forwarding members,
    // sessionFolderNameFromObjectKey and lttbDownsampleXY.
    return qv::sanitizeSessionFolderName(name);
}

std::optional<QString> EcgReviewFileOps::sessionFolderNameFromObjectKey(const QString& objectKey)
{
    return qv::sessionFolderNameFromObjectKey(objectKey);
}

std::optional<QString>
EcgReviewFileOps::sessionFolderNameFromDownloadUrls(const std::vector<SessionDownloadUrlDto>& urls)
{
    // The first link whose object key yields a name decides; later links are not compared with it.
    for (const SessionDownloadUrlDto& url : urls) {
        if (std::optional<QString> name = sessionFolderNameFromObjectKey(url.objectKey)) {
            return name;
        }
    }
    return std::nullopt;
}

// Keeps two cases apart for the service that receives the list: nullopt means no links were given,
// while an empty list means links were given but none yielded a name. Links without a name are
// skipped, so positions do not match those of the input.
std::optional<QStringList> EcgReviewFileOps::decryptionFileNames(const DownloadUrls& downloadUrls)
{
    if (!downloadUrls) {
        return std::nullopt;
    }
    QStringList names;
    for (const SessionDownloadUrlDto& url : *downloadUrls) {
        if (std::optional<QString> name = sessionFileNameForLink(url.fileName, url.objectKey)) {
            names.push_back(*name);
        }
    }
    return names;
}

// Asks the server for the session's links and derives the folder name from them. The id is taken
// by value, as in the other coroutines here, because a reference could outlive its target while
// the coroutine is suspended.
QCoro::Task<std::optional<QString>> EcgReviewFileOps::fetchSessionFolderName(QString sessionId)
{
    if (sessionId.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    try {
        const std::vector<SessionDownloadUrlDto> urls = co_await StorageSessionAPI::getFileDownloadUrl(sessionId);
        co_return sessionFolderNameFromDownloadUrls(urls);
    } catch (...) {
        co_return std::nullopt; // the request client has reported the failure; resolution goes on
    }
}

// Chooses the session's folder directly below the downloads root, without creating it. An existing
// hint folder wins, then an existing folder named after the id, then the name found in the links.
// The result may be a folder that does not exist yet; nullopt means there is no data root or no
// usable name.
QCoro::Task<std::optional<QString>> EcgReviewFileOps::resolveCanonicalSessionDir(QString sessionId,
                                                                                 DownloadUrls downloadUrls,
                                                                                 std::optional<QString> folderHint)
{
    const std::optional<QString> root = StoragePaths::getDataRootDir();
    if (!root || root->isEmpty()) {
        co_return std::nullopt;
    }
    const QString downloadsRoot = QDir::cleanPath(QDir(*root).filePath(QStringLiteral("downloads")));
    // Names from the server that would leave the session's folder ("", ".", "..", ".plain") count as
    // absent: ".." would make the downloads root a work folder whose last lease deletes it.
    auto folderOf = [&](const QString& raw) -> std::optional<QString> {
        const QString name = sanitizeSessionFolderName(raw);
        if (!isUsableSessionPathComponent(name)) {
            return std::nullopt;
        }
        return downloadsRoot + QLatin1Char('/') + name;
    };
    const std::optional<QString> idFolder = folderOf(sessionId);
    const std::optional<QString> hintFolder = folderOf(folderHint.value_or(QString()));
    std::optional<QString> result;
    if (folderHint && !folderHint->trimmed().isEmpty() && hintFolder && isDir(*hintFolder)) {
        result = hintFolder;
    } else if (idFolder && isDir(*idFolder)) {
        result = idFolder;
    } else {
        // Links passed in are tried before the server is asked, so a request is sent only when no
        // local folder matched and those links held no name.
        std::optional<QString> name =
            sessionFolderNameFromDownloadUrls(downloadUrls.value_or(std::vector<SessionDownloadUrlDto>{}));
        if (!name) {
            name = co_await fetchSessionFolderName(sessionId);
        }
        const std::optional<QString> keyFolder = name ? folderOf(*name) : std::nullopt;
        if (keyFolder) {
            // The id folder did not exist when first tested, but the request above may have taken
            // a while. It is looked at again and preferred if it has appeared and the key folder
            // has not; otherwise the key folder is used, existing or not.
            result = !isDir(*keyFolder) && idFolder && isDir(*idFolder) ? idFolder : keyFolder;
        } else {
            result = idFolder;
        }
    }
    // Last guard on the result: its parent must be the downloads root itself. A name that still
    // contained a separator, such as "a/b", would have downloads/a as its parent and is refused.
    if (result && QFileInfo(*result).absolutePath() != QFileInfo(downloadsRoot).absoluteFilePath()) {
        co_return std::nullopt;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>>
EcgReviewFileOps::resolveSessionDir(QString sessionId,
                                    DownloadUrls downloadUrls,
                                    std::optional<QString> folderHint,
                                    EncryptedFileCacheService::MaterializeProgress onMaterializationProgress)
{
    // Two steps: find the canonical folder, then let the cache service provide the work folder for
    // it. The returned path is the work folder, not the canonical one, and no work folder is
    // prepared when the first step finds nothing.
    const std::optional<QString> sessionFolder =
        co_await resolveCanonicalSessionDir(sessionId, downloadUrls, folderHint);
    if (!sessionFolder) {
        co_return std::nullopt;
    }
    co_return co_await EncryptedFileCacheService::materializeWorkDirForCanonicalDir(
        *sessionFolder, decryptionFileNames(downloadUrls), std::move(onMaterializationProgress));
}

// Like resolveSessionDir, but the caller receives a lease on the work folder, which is removed
// with its last lease, so keep the lease as long as files inside are in use. Hint and links come
// in the opposite order here; std::nullopt fits both, so a mix-up can compile unnoticed.
QCoro::Task<std::optional<PlainWorkDirLease>> EcgReviewFileOps::resolveSessionDirLease(
    QString sessionId, std::optional<QString> folderHint, DownloadUrls downloadUrls)
{
    const std::optional<QString> sessionFolder =
        co_await resolveCanonicalSessionDir(sessionId, downloadUrls, folderHint);
    if (!sessionFolder) {
        co_return std::nullopt;
    }
    co_return co_await EncryptedFileCacheService::materializeWorkDirLeaseForCanonicalDir(
        *sessionFolder, decryptionFileNames(downloadUrls));
}

// ---- raw files ----

QCoro::Task<std::vector<LocalSessionFileInfo>> EcgReviewFileOps::scanEcgFiles(QString folder)
{
    // The lambda owns a copy of the path, so the worker never refers to memory of the calling
    // coroutine. The other short wrappers below follow the same pattern.
    auto work1 = [folder] { return scanNow(folder); };
    co_return co_await runFileWork(std::move(work1));
}

QCoro::Task<std::optional<RawEcgTimeBounds>> EcgReviewFileOps::peekRawEcgTimeBounds(QString rawPath)
{
    auto work2 = [rawPath] { return peekNow(rawPath); };
    co_return co_await runFileWork(std::move(work2));
}

QCoro::Task<bool> EcgReviewFileOps::fileExistsAndNotEmpty(QString path)
{
    auto work3 = [path] {
        const QFileInfo info(path);
        return info.exists() && info.size() > 0;
    };
    co_return co_await runFileWork(std::move(work3));
}

// ---- AFE cache and meta ----

QString EcgReviewFileOps::afeCacheMetaPathOf(const QString& cachePath)
{
    // The suffix is added to the full file name, so "a.bin" gets "a.bin.meta.json" in the same
    // folder. Reading, writing and recovery all get the path from here and therefore agree on it.
    return cachePath + QStringLiteral(".meta.json");
}

QCoro::Task<> EcgReviewFileOps::writeAfeCacheMeta(AfeCacheInfo info)
{
    auto work4 = [info] { writeMetaNow(info); };
    co_await runFileWork(std::move(work4));
}

QCoro::Task<std::optional<AfeCacheInfo>>
EcgReviewFileOps::tryLoadAfeCacheInfoFromMeta(std::int64_t fileIndex, QString rawPath, QString cachePath)
{
    auto work5 = [=] { return loadMetaNow(fileIndex, rawPath, cachePath); };
    co_return co_await runFileWork(std::move(work5));
}

QCoro::Task<std::optional<AfeCacheInfo>>
EcgReviewFileOps::tryRecoverAfeCacheInfoFromOutput(std::int64_t fileIndex, QString rawPath, QString cachePath)
{
    auto work6 = [=] { return recoverNow(fileIndex, rawPath, cachePath); };
    co_return co_await runFileWork(std::move(work6));
}

// Blocking form for code that is already off the UI thread; both steps run on the calling thread,
// and the second may read a whole raw file. Loading reports its failures as a miss, but an
// exception from the recovery reaches the caller.
std::optional<AfeCacheInfo> EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfoNow(std::int64_t fileIndex,
                                                                              const QString& rawPath,
                                                                              const QString& cachePath)
{
    std::optional<AfeCacheInfo> loaded = loadMetaNow(fileIndex, rawPath, cachePath);
    if (loaded) {
        return loaded;
    }
    return recoverNow(fileIndex, rawPath, cachePath);
}

// Same order as the blocking form, but each step is a separate trip to the worker. The meta file
// is tried first because recovery has to scan the raw file.
QCoro::Task<std::optional<AfeCacheInfo>>
EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfo(std::int64_t fileIndex, QString rawPath, QString cachePath)
{
    std::optional<AfeCacheInfo> loaded = co_await tryLoadAfeCacheInfoFromMeta(fileIndex, rawPath, cachePath);
    if (loaded) {
        co_return loaded;
    }
    co_return co_await tryRecoverAfeCacheInfoFromOutput(fileIndex, rawPath, cachePath);
}

// ---- channel files ----

QCoro::Task<> EcgReviewFileOps::buildChannelCachesFromAfeFiles(QStringList afeFilePaths,
                                                               std::vector<int> channelIndices,
                                                               IsCancelled isCancelled,
                                                               OnProgress onProgress,
                                                               QStringList outputPaths)
{
    // Nothing to do counts as success and is tested before the lengths are compared, so channels
    // without outputs return quietly instead of throwing. No file is created or emptied in that
    // case.
    if (channelIndices.empty() || outputPaths.isEmpty()) {
        co_return;
    }
    if (channelIndices.size() != static_cast<std::size_t>(outputPaths.size())) {
        throw ArgumentError(QStringLiteral("channelIndices.length must equal outputPaths.length"));
    }
    // SplitState::step uses these numbers unchecked, as an index into eight columns and as an
    // offset into a sample. This test is what keeps both within bounds.
    for (const int c : channelIndices) {
        if (c < 0 || c > 7) {
            throw ArgumentError(QStringLiteral("channel index %1 is not 0 to 7").arg(c));
        }
    }
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    QElapsedTimer timer;
    timer.start();
    const QString sid = afeFilePaths.isEmpty() ? QStringLiteral("-") : sidOfFile(afeFilePaths.first());
    // Shared ownership, because each piece of work holds the state as well: files and buffers stay
    // alive until the last lambda using them is gone.
    auto state = std::make_shared<SplitState>();
    state->channels = channelIndices;
    // Missing files count as 0 here and are skipped in the loop below, so they do not hold back
    // the progress figure.
    auto work7 = [afeFilePaths] {
        std::int64_t sum = 0;
        for (const QString& path : afeFilePaths) {
            const QFileInfo info(path);
            sum += info.exists() ? info.size() : 0;
        }
        return sum;
    };
    const std::int64_t totalBytes = co_await runFileWork(std::move(work7));
    QStringList channelTexts;
    for (const int c : channelIndices) {
        channelTexts.push_back(QString::number(c));
    }
    logReplayPerfFs(0,
                    {{QStringLiteral("afeFileCount"), i64(afeFilePaths.size())},
                     {QStringLiteral("channelIndices"), channelTexts.join(QLatin1Char(','))},
                     {QStringLiteral("outputCount"), i64(outputPaths.size())},
                     {QStringLiteral("totalBytes"), i64(totalBytes)}},
                    sid,
                    QStringLiteral("channel-cache-build-start"));
    auto totalLine = [&] {
        logReplayPerfFs(timer.elapsed(),
                        {{QStringLiteral("processedBytes"), i64(state->processedBytes)},
                         {QStringLiteral("totalBytes"), i64(totalBytes)},
                         {QStringLiteral("cancelled"), cancelled()}},
                        sid,
                        QStringLiteral("channel-cache-build-total"));
    };
    try {
        // Opens every output before any input is read, which empties existing channel files even
        // if the run is cancelled straight away. Adding them in the order of outputPaths is what
        // ties entry v to channel v.
        auto work8 = [state, outputPaths] {
            for (const QString& path : outputPaths) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                auto out = std::make_unique<ReplayFile>();
                if (!out->open(path, "wb")) {
                    throw Exception(QStringLiteral("Cannot write %1").arg(baseName(path)));
                }
                out->setUnbuffered(); // each channel's piece of a chunk is one append
                state->outputs.push_back(std::move(out));
                // Must hold one channel's share of a chunk, an eighth of channelChunkBytes,
                // because step() writes into it without a check. Change the two constants
                // together.
                state->buffers.emplace_back(channelOutputBufferBytes / sizeof(float));
            }
            state->chunk.resize(channelChunkBytes);
        };
        co_await runFileWork(std::move(work8));
        // The outputs are the inputs joined end to end, so the order of the paths is the order in
        // time. A missing file leaves no gap: the samples of the next one follow directly.
        for (const QString& path : afeFilePaths) {
            if (cancelled()) {
                break;
            }
            auto work9 = [state, path] {
                if (!QFileInfo::exists(path)) {
                    return false;
                }
                if (!state->input.open(path, "rb")) {
                    throw Exception(QStringLiteral("Cannot open %1").arg(baseName(path)));
                }
                return true;
            };
            const bool opened = co_await runFileWork(std::move(work9));
            if (!opened) {
                continue;
            }
            QElapsedTimer fileTimer;
            fileTimer.start();
            logReplayPerfFs(timer.elapsed(),
                            {{QStringLiteral("file"), baseName(path)}},
                            sid,
                            QStringLiteral("channel-cache-file-start"));
            // Closes the input, which the next file needs since all files share one input object,
            // and logs the file's line. It runs after an error and after a cancel as well.
            auto fileDone = [&] {
                state->input.close();
                logReplayPerfFs(fileTimer.elapsed(),
                                {{QStringLiteral("file"), baseName(path)},
                                 {QStringLiteral("processedBytes"), i64(state->processedBytes)},
                                 {QStringLiteral("totalBytes"), i64(totalBytes)}},
                                sid,
                                QStringLiteral("channel-cache-file-done"));
            };
            bool stop = false;
            try {
                while (true) {
                    if (cancelled()) {
                        stop = true;
                        break;
                    }
                    // Several chunks per trip to the worker, so the hand-over does not dominate the
                    // copy; progress is still seen every few tens of milliseconds, and a cancel after
                    // every chunk, so a stopped split lets go of its files at once.
                    auto work10 = [state, isCancelled] {
                        QElapsedTimer slice;
                        slice.start();
                        std::int64_t total = 0;
                        while (true) {
                            // The callback is called on the worker here and on the awaiting side
                            // in the loop outside, so it must be usable from both. Testing total
                            // first guarantees one chunk per trip; otherwise a cancel could return
                            // 0 and be taken for the end of the file.
                            if (total > 0 && isCancelled && isCancelled()) {
                                return total;
                            }
                            const std::int64_t used = state->step();
                            if (used == 0) {
                                return total == 0 ? 0 : -total - 1; // the file ended at a chunk's edge
                            }
                            if (used < 0) {
                                // Joins both counts under the same encoding. With 128 bytes
                                // already done and step() returning -65 for 64 more, total - used
                                // - 1 is 192 and the result is -193.
                                return -(total - used - 1) - 1; // the file ended within this chunk
                            }
                            total += used;
                            if (slice.elapsed() >= 30) {
                                return total;
                            }
                        }
                    };
                    const std::int64_t used = co_await runFileWork(std::move(work10));
                    if (used == 0) {
                        break;
                    }
                    // Comes before the test for a negative value, so the last chunk of a file is
                    // reported too. Reading the state here is sound because no work is running on
                    // it between two awaits.
                    if (onProgress) {
                        onProgress(state->processedBytes, totalBytes);
                    }
                    if (used < 0) {
                        break;
                    }
                }
            } catch (...) {
                fileDone();
                throw;
            }
            fileDone();
            // A cancel ends the run without an exception, leaving the outputs closed but
            // incomplete. The caller has to consult its own cancel flag before using them.
            if (stop) {
                break;
            }
        }
    } catch (...) {
        state->closeAll();
        totalLine();
        throw;
    }
    state->closeAll();
    totalLine();
}

QCoro::Task<> EcgReviewFileOps::mergeChannelCacheFragments(QStringList afeFilePaths,
                                                           QStringList fragmentPaths,
                                                           IsCancelled isCancelled,
                                                           OnProgress onProgress,
                                                           QString outputPath)
{
    // Unlike the split, which treats empty lists as nothing to do, a merge without input is an
    // error. The AFE files are never copied here; they serve to check the length of each fragment.
    if (afeFilePaths.isEmpty() || fragmentPaths.isEmpty()) {
        throw ArgumentError(QStringLiteral("AFE files and channel fragments must not be empty"));
    }
    if (afeFilePaths.size() != fragmentPaths.size()) {
        throw ArgumentError(QStringLiteral("afeFilePaths.length must equal fragmentPaths.length"));
    }
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    // Every pair is checked before the output is opened, so a refused merge leaves it untouched.
    auto work11 = [afeFilePaths, fragmentPaths] {
        std::int64_t total = 0;
        for (qsizetype i = 0; i < afeFilePaths.size(); ++i) {
            const QFileInfo afe(afeFilePaths[i]);
            const QFileInfo fragment(fragmentPaths[i]);
            if (!afe.exists()) {
                throw StateError(QStringLiteral("AFE cache missing: ") + afe.fileName());
            }
            if (!fragment.exists()) {
                throw StateError(QStringLiteral("Channel cache fragment missing: ") + fragment.fileName());
            }
            if (afe.size() < 1 || afe.size() % afeSampleBytes != 0) {
                throw StateError(QStringLiteral("Invalid AFE cache length: %1=%2").arg(afe.fileName()).arg(afe.size()));
            }
            // One channel is an eighth of the cache: 3200 bytes are 100 samples of eight values,
            // so the fragment must have 400 bytes. A fragment left incomplete by a cancelled split
            // fails this test.
            const std::int64_t expected = afe.size() / 8;
            if (fragment.size() != expected) {
                throw StateError(QStringLiteral("Channel cache fragment length mismatch: %1=%2 expected=%3")
                                     .arg(fragment.fileName())
                                     .arg(fragment.size())
                                     .arg(expected));
            }
            total += fragment.size();
        }
        return total;
    };
    const std::int64_t expectedTotal = co_await runFileWork(std::move(work11));
    auto state = std::make_shared<MergeState>();
    auto work12 = [state, outputPath] {
        // From here on an earlier output is gone, as opening for writing empties it. That is why
        // it waits until all pairs have passed.
        QDir().mkpath(QFileInfo(outputPath).absolutePath());
        if (!state->output.open(outputPath, "wb")) {
            throw Exception(QStringLiteral("Cannot write %1").arg(baseName(outputPath)));
        }
        state->output.setUnbuffered(); // written chunk by chunk
        state->chunk.resize(channelChunkBytes);
    };
    co_await runFileWork(std::move(work12));
    for (const QString& fragment : fragmentPaths) {
        // A cancelled merge returns normally with a partial output on disk, closed but not
        // removed. The caller must not take the return as a sign that the file is complete.
        if (cancelled()) {
            state->output.close();
            co_return;
        }
        auto work13 = [state, fragment] {
            if (!state->input.open(fragment, "rb")) {
                throw Exception(QStringLiteral("Cannot open %1").arg(baseName(fragment)));
            }
        };
        co_await runFileWork(std::move(work13));
        while (true) {
            if (cancelled()) {
                state->input.close();
                state->output.close();
                co_return;
            }
            // One chunk per trip, so a cancel takes effect after at most one chunk. Progress
            // counts output bytes here, whereas the split counts the AFE bytes it has read.
            auto work14 = [state] { return state->step(); };
            const bool more = co_await runFileWork(std::move(work14));
            if (onProgress) {
                onProgress(state->written, expectedTotal);
            }
            if (!more) {
                break;
            }
        }
        state->input.close();
    }
    // Closed before the length is measured, so that everything written is in the file. The cancel
    // test follows because a late cancel should not end in a length error.
    state->output.close();
    if (cancelled()) {
        co_return;
    }
    const std::int64_t length = QFileInfo(outputPath).size();
    // The final check compares the file on disk with the sum of the verified fragments. It catches
    // a fragment that changed or ended early after the first check, which the copy loop itself
    // would take for a normal end.
    if (length != expectedTotal) {
        throw StateError(
            QStringLiteral("Merged channel cache length mismatch: %1 expected=%2").arg(length).arg(expectedTotal));
    }
}

QCoro::Task<std::vector<float>>
EcgReviewFileOps::readAfeChWindowSamples(QString channelFilePath, std::int64_t startSample, std::int64_t sampleCount)
{
    auto work15 = [=] { return readWindowNow(channelFilePath, startSample, sampleCount); };
    co_return co_await runFileWork(std::move(work15));
}

QCoro::Task<std::vector<float>> EcgReviewFileOps::readAfeChWindowLttbPolyline(QString channelFilePath,
                                                                              std::int64_t startSample,
                                                                              std::int64_t sampleCount,
                                                                              std::int64_t widthPx)
{
    auto work16 = [=] {
        // Reading and thinning share one trip to the worker, so the full set of samples never
        // crosses to the caller. The point budget is based on the samples actually read, which can
        // be fewer than requested near the end of the file.
        const std::vector<float> samples = readWindowNow(channelFilePath, startSample, sampleCount);
        if (samples.empty()) {
            return std::vector<float>{};
        }
        return qv::lttbDownsampleXY(samples, lttbPointBudget(static_cast<std::int64_t>(samples.size()), widthPx));
    };
    co_return co_await runFileWork(std::move(work16));
}

std::vector<float> EcgReviewFileOps::lttbDownsampleXY(std::span<const float> samples, std::int64_t threshold)
{
    return qv::lttbDownsampleXY(samples, threshold);
}

// ---- R peaks ----

QCoro::Task<std::vector<double>> EcgReviewFileOps::loadOrBuildRPeakCache(QString sessionDir)
{
    QElapsedTimer timer;
    timer.start();
    // A cache that loads counts as a hit even when its list is empty: having a value decides, not
    // the number of peaks. Otherwise a recording without peaks would be rebuilt on every call.
    std::optional<std::vector<double>> loaded = co_await RPeakCache::tryLoad(sessionDir);
    const bool cacheHit = loaded.has_value();
    std::vector<double> peaks;
    if (loaded) {
        peaks = std::move(*loaded);
    } else {
        peaks = co_await buildRPeaksFromPosList(sessionDir);
        // Stored before returning, also when the list is empty, and awaited, so the save has
        // finished by the time the caller gets the peaks.
        co_await RPeakCache::save(sessionDir, peaks);
    }
    logReplayPerfFs(timer.elapsed(),
                    {{QStringLiteral("forceRebuild"), false},
                     {QStringLiteral("cacheHit"), cacheHit},
                     {QStringLiteral("peaksCount"), i64(static_cast<std::int64_t>(peaks.size()))}},
                    replayPerfSidFromPath(sessionDir),
                    QStringLiteral("load-or-build-rpeak-cache"));
    co_return peaks;
}

} // namespace qv
