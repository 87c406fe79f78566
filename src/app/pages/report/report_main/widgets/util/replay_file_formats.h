#pragma once

#include "models/afe_cache_info.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Pure readers and writers of the replay files: no file system, no widgets, so the fuzz targets and
// the benchmarks build them alone.
namespace qv {

// ---- Session folder and file names (all of them come from the server) ----

// Trimmed; each of \ / : * ? " < > | becomes "_".
[[nodiscard]] QString sanitizeSessionFolderName(const QString& name);

// Whether a sanitised name may name a folder or file inside a session's folder: "", "." and ".."
// point at or above the folder, ".plain" is the working-copy tree beside the session folders.
[[nodiscard]] bool isUsableSessionPathComponent(const QString& name);

// The second-to-last component of the key, sanitised; nothing when absent or unusable.
[[nodiscard]] std::optional<QString> sessionFolderNameFromObjectKey(const QString& objectKey);

// A link's file name (its fileName, else the base name of its object key) with the same nine
// characters replaced, not trimmed; nothing when the result is unusable.
[[nodiscard]] std::optional<QString> sessionFileNameForLink(const QString& fileName, const QString& objectKey);

// ---- AFE cache meta ----

inline constexpr int afeCacheVersion = 5;
inline constexpr int afeCacheSampleRate = 500;
inline constexpr std::int64_t afePacketBytes = 3200;
inline constexpr std::int64_t afeSampleBytes = 32;
inline const char* const afeFilterKind = "dc_baseline";
inline const char* const afeTimeAxisMode = "raw_frame_timestamp_bounds_packet_index_padded";

// Compact JSON in the fixed key order; doubles are written so that they read back equal.
[[nodiscard]] QByteArray encodeAfeCacheMeta(const AfeCacheInfo& info);

struct AfeCacheMetaFields
{
    std::int64_t cacheVersion = -1;
    std::int64_t fs = -1;
    QString filterKind;
    QString timeAxisMode;
    std::optional<double> startTs;
    std::optional<double> endTs;
    std::int64_t packets = 0;
    AfeFrameIssueStats stats;
};

// nothing when the text is JSON but not an object; throws qv::Exception for text that is not JSON
// or a number key holding another kind of value.
[[nodiscard]] std::optional<AfeCacheMetaFields> decodeAfeCacheMeta(const QByteArray& text);

// "ok" or the first rule the meta breaks against a cache of actualPackets packets.
[[nodiscard]] QString validateAfeCacheMeta(const AfeCacheMetaFields& meta, std::int64_t actualPackets);

// ---- R-peak cache ----

inline constexpr std::int64_t rPeakCacheHeaderBytes = 16;
inline constexpr std::uint32_t rPeakCacheVersion = 3;

struct RPeakPosListResult
{
    std::vector<double> peaks;
    QString reason;
    std::int64_t rawPeaks = 0;   // values read
    std::int64_t validPeaks = 0; // values in range
};

// "poslist.bin": float64 unix seconds; every value must lie in 1e9 … 5e9, then sorted and thinned
// so that no two kept values lie within 0.01 s.
[[nodiscard]] RPeakPosListResult buildRPeaksFromPosBytes(std::span<const std::uint8_t> bytes);

struct RPeakCacheHeader
{
    bool isValid = false; // magic "RKP1" and version 3
    std::uint32_t sampleRate = 0;
    std::uint32_t count = 0;
};

[[nodiscard]] RPeakCacheHeader parseRPeakCacheHeader(std::span<const std::uint8_t> header);

// Header and values, ready for one write.
[[nodiscard]] QByteArray encodeRPeakCache(const std::vector<double>& peaks);

// A whole cache file in memory: the values, or nothing with the reason the loader gives.
struct RPeakCacheParse
{
    std::optional<std::vector<double>> peaks;
    QString reason;
};

[[nodiscard]] RPeakCacheParse parseRPeakCache(std::span<const std::uint8_t> bytes);

// ---- Channel windows ----

// Largest-Triangle-Three-Buckets over sample indices: x0, y0, x1, y1, …; exactly threshold points
// when 2 < threshold < n, every sample when threshold ≥ n or n ≤ 2, the two end points when
// threshold is 1 or 2.
[[nodiscard]] std::vector<float> lttbDownsampleXY(std::span<const float> samples, std::int64_t threshold);

// Points for a window of n samples drawn widthPx wide: at most two per pixel, at most one per ten
// samples, at least two (one for a single sample).
[[nodiscard]] std::int64_t lttbPointBudget(std::int64_t n, std::int64_t widthPx);

} // namespace qv
