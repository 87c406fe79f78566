#pragma once

#include "common/entities/session/storage_session_records.h"
#include "common/services/encrypted_file_cache_service.h"
#include "models/afe_build_progress.h"
#include "models/afe_cache_info.h"
#include "models/local_session_file_info.h"
#include "replay_raw_frame.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// File operations of recorded-session replay: session folders and their working copies, raw ECG
// files, AFE sample caches with their meta, channel files and the R-peak cache. File work runs on
// worker threads with copied inputs; onProgress is called on the caller's thread between chunks.
class EcgReviewFileOps
{
public:
    EcgReviewFileOps() = delete;

    using DownloadUrls = std::optional<std::vector<SessionDownloadUrlDto>>;
    using IsCancelled = std::function<bool()>;
    using OnProgress = std::function<void(std::int64_t processed, std::int64_t total)>;

    // ---- Session folders ----
    [[nodiscard]] static QString sanitizeSessionFolderName(const QString& name);
    [[nodiscard]] static std::optional<QString> sessionFolderNameFromObjectKey(const QString& objectKey);
    [[nodiscard]] static std::optional<QString>
    sessionFolderNameFromDownloadUrls(const std::vector<SessionDownloadUrlDto>& urls);
    // Names handed to the decryption: nothing (every file) without links, else one usable name per link.
    [[nodiscard]] static std::optional<QStringList> decryptionFileNames(const DownloadUrls& downloadUrls);

    // The session folder (it need not exist): hint folder, id folder, a name from the links or the
    // server, the id folder again. Always directly inside the downloads root, or nothing.
    static QCoro::Task<std::optional<QString>>
    resolveCanonicalSessionDir(QString sessionId, DownloadUrls downloadUrls, std::optional<QString> folderHint);
    // The decrypted plain work folder, without a lease.
    static QCoro::Task<std::optional<QString>>
    resolveSessionDir(QString sessionId,
                      DownloadUrls downloadUrls = std::nullopt,
                      std::optional<QString> folderHint = std::nullopt,
                      EncryptedFileCacheService::MaterializeProgress onMaterializationProgress = {});
    // A lease on the decrypted plain work folder; the caller releases it.
    static QCoro::Task<std::optional<PlainWorkDirLease>> resolveSessionDirLease(
        QString sessionId, std::optional<QString> folderHint, DownloadUrls downloadUrls = std::nullopt);

    // ---- Raw ECG files ----
    // "ecgdata_<N>.bin" in the folder and below it, by N; a second file of the same N is refused.
    static QCoro::Task<std::vector<LocalSessionFileInfo>> scanEcgFiles(QString folder);
    static QCoro::Task<std::optional<RawEcgTimeBounds>> peekRawEcgTimeBounds(QString rawPath);
    static QCoro::Task<bool> fileExistsAndNotEmpty(QString path);

    // ---- AFE cache and meta ----
    [[nodiscard]] static QString afeCacheMetaPathOf(const QString& cachePath);
    static QCoro::Task<> writeAfeCacheMeta(AfeCacheInfo info);
    // Never fails: any error gives nothing with the reason "exception:" + its text.
    static QCoro::Task<std::optional<AfeCacheInfo>>
    tryLoadAfeCacheInfoFromMeta(std::int64_t fileIndex, QString rawPath, QString cachePath);
    static QCoro::Task<std::optional<AfeCacheInfo>>
    tryRecoverAfeCacheInfoFromOutput(std::int64_t fileIndex, QString rawPath, QString cachePath);
    static QCoro::Task<std::optional<AfeCacheInfo>>
    tryLoadOrRecoverAfeCacheInfo(std::int64_t fileIndex, QString rawPath, QString cachePath);
    // The same on the calling thread, for work that is already on a file worker.
    [[nodiscard]] static std::optional<AfeCacheInfo>
    tryLoadOrRecoverAfeCacheInfoNow(std::int64_t fileIndex, const QString& rawPath, const QString& cachePath);

    // ---- AFE cache build ----
    // Builds one raw file's AFE cache (and its channel fragments when asked) in a worker thread of
    // its own and writes the meta. The call ends only after the worker has closed every file.
    static QCoro::Task<AfeCacheInfo>
    buildAfe8CacheForOneFile(std::optional<std::vector<std::int64_t>> channelIndicesToWrite,
                             std::int64_t fileIndex,
                             bool generatePerChannelCache,
                             QString inputPath,
                             std::function<void(AfeBuildProgress)> onProgress,
                             QString outputPath,
                             std::optional<QStringList> perChannelOutputPaths);

    // ---- Channel files ----
    // isCancelled is asked on the caller's thread and, between chunks, on the file worker: it must
    // be safe to call from any thread (an atomic read, for instance).
    static QCoro::Task<> buildChannelCachesFromAfeFiles(QStringList afeFilePaths,
                                                        std::vector<int> channelIndices,
                                                        IsCancelled isCancelled,
                                                        OnProgress onProgress,
                                                        QStringList outputPaths);
    static QCoro::Task<> mergeChannelCacheFragments(QStringList afeFilePaths,
                                                    QStringList fragmentPaths,
                                                    IsCancelled isCancelled,
                                                    OnProgress onProgress,
                                                    QString outputPath);
    static QCoro::Task<std::vector<float>>
    readAfeChWindowSamples(QString channelFilePath, std::int64_t startSample, std::int64_t sampleCount);
    static QCoro::Task<std::vector<float>> readAfeChWindowLttbPolyline(QString channelFilePath,
                                                                       std::int64_t startSample,
                                                                       std::int64_t sampleCount,
                                                                       std::int64_t widthPx);
    [[nodiscard]] static std::vector<float> lttbDownsampleXY(std::span<const float> samples, std::int64_t threshold);

    // ---- R peaks ----
    static QCoro::Task<std::vector<double>> loadOrBuildRPeakCache(QString sessionDir);

    static constexpr std::int64_t channelChunkBytes = 524288;
    static constexpr std::int64_t channelOutputBufferBytes = 65536;

private:
    static QCoro::Task<std::optional<QString>> fetchSessionFolderName(QString sessionId);
};

} // namespace qv
