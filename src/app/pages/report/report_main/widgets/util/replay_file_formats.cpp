/*
 * Turns replay data into bytes and back without opening a file itself: folder and file names, the
 * JSON meta of a sample cache, R-peak lists and the reduced polyline for drawing. Meta is read in
 * two steps, decodeAfeCacheMeta for the fields and then validateAfeCacheMeta, which compares them
 * with the constants that encodeAfeCacheMeta writes. R peaks go from raw positions through
 * buildRPeaksFromPosBytes to a sorted list, and encodeRPeakCache and parseRPeakCache must agree on
 * one byte layout. Refused content mostly comes back as a short reason text or an empty optional;
 * broken JSON or a wrongly typed number throws. The functions share no mutable state.
 */
#include "replay_file_formats.h"

#include "core/protocol/byte_order.h"
#include "toolkit/exception.h"
#include "toolkit/utf8.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

namespace qv {

namespace {

// Windows refuses these characters in file names, and both path separators are among them, so a
// replaced name stays a single path component.
const QString kForbiddenNameCharacters = QStringLiteral("\\/:*?\"<>|");

QString replaceForbidden(QString text)
{
    for (QChar& c : text) {
        if (kForbiddenNameCharacters.contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return text;
}

// Reads a number key: integer or real JSON numbers; null or missing give the fallback; any other
// kind is an error, so a meta written by something else is refused rather than misread.
std::optional<double> readNumber(const nlohmann::ordered_json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number()) {
        throw Exception(QStringLiteral("meta key %1 is not a number").arg(QLatin1String(key)));
    }
    return it->get<double>();
}

// A missing or null key gives the fallback, and a real such as 3.9 gives 3. Text, booleans and
// other kinds throw through readNumber.
std::int64_t readInteger(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback)
{
    const auto it = object.find(key);
    // Integers skip the detour through double, which would round values above 2^53.
    if (it != object.end() && (it->is_number_integer() || it->is_number_unsigned())) {
        return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
    }
    const std::optional<double> value = readNumber(object, key);
    if (!value) {
        return fallback;
    }
    // Reals are truncated toward zero; values an integer cannot hold read as out of every range.
    if (!std::isfinite(*value) || std::fabs(*value) >= 9.2e18) {
        // The lowest integer fails the version, rate and packet checks of validateAfeCacheMeta,
        // and returning it avoids an undefined cast.
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(std::trunc(*value));
}

// A value that is not a string comes back as its JSON text, so the number 5 reads as "5" and fails
// the later comparison instead of throwing.
QString readText(const nlohmann::ordered_json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? fromUtf8(it->get<std::string>()) : fromUtf8(it->dump());
}

} // namespace

// Trims first, then replaces, so " a/b " becomes "a_b". Blank input gives an empty string, which
// callers must still refuse with isUsableSessionPathComponent.
QString sanitizeSessionFolderName(const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QString() : replaceForbidden(trimmed);
}

// Compares whole names only, so separators must already be replaced. "." and ".." would lead to
// the folder itself or its parent.
bool isUsableSessionPathComponent(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
           && name != QStringLiteral(".plain");
}

// The folder is the part just before the file name: "x/S1/ecgdata_2.bin" gives "S1". Backslashes
// count as separators and empty parts are skipped, so "x//S1//f.bin" gives the same. A key with a
// single part has no folder and gives nothing.
std::optional<QString> sessionFolderNameFromObjectKey(const QString& objectKey)
{
    QString key = objectKey;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    key = key.trimmed();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        return std::nullopt;
    }
    const QString name = sanitizeSessionFolderName(parts.at(parts.size() - 2));
    if (!isUsableSessionPathComponent(name)) {
        return std::nullopt;
    }
    return name;
}

// The given file name wins and keeps its whole text, so "a/b.bin" becomes "a_b.bin". Only when it
// is empty is the last part of the object key used, where "a/b.bin" gives "b.bin". A key that ends
// in a separator leaves no name and gives nothing.
std::optional<QString> sessionFileNameForLink(const QString& fileName, const QString& objectKey)
{
    QString name = fileName;
    if (name.isEmpty()) {
        QString key = objectKey;
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        name = key.section(QLatin1Char('/'), -1);
    }
    name = replaceForbidden(name);
    if (!isUsableSessionPathComponent(name)) {
        return std::nullopt;
    }
    return name;
}

// Version, time axis mode, sample rate and filter kind come from the constants of this build, not
// from info; changing one of them makes older metas fail validation. The two paths in info are not
// stored, so a reader has to supply them.
QByteArray encodeAfeCacheMeta(const AfeCacheInfo& info)
{
    nlohmann::ordered_json meta;
    meta["cacheVersion"] = afeCacheVersion;
    meta["timeAxisMode"] = afeTimeAxisMode;
    meta["fileIndex"] = info.fileIndex;
    meta["fs"] = afeCacheSampleRate;
    meta["filterKind"] = afeFilterKind;
    meta["startTs"] = info.startTs;
    meta["endTs"] = info.endTs;
    meta["packets"] = info.packets;
    meta["droppedFrames"] = info.frameIssueStats.droppedFrames;
    meta["validPackets"] = info.frameIssueStats.validPackets;
    meta["paddedPackets"] = info.frameIssueStats.paddedPackets;
    meta["skippedBytes"] = info.frameIssueStats.skippedBytes;
    meta["resyncCount"] = info.frameIssueStats.resyncCount;
    meta["usedResyncScanner"] = info.frameIssueStats.usedResyncScanner;
    // nlohmann writes the shortest text that reads back as the same double.
    return QByteArray::fromStdString(meta.dump());
}

// Text that is not JSON throws, while valid JSON that is not an object gives nothing. Missing keys
// do not fail here: version and rate fall back to -1, times stay unset and packets become 0,
// leaving the refusal to validateAfeCacheMeta.
std::optional<AfeCacheMetaFields> decodeAfeCacheMeta(const QByteArray& text)
{
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd());
    } catch (const nlohmann::json::exception& e) {
        throw Exception(QString::fromUtf8(e.what()));
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    AfeCacheMetaFields meta;
    meta.cacheVersion = readInteger(value, "cacheVersion", -1);
    meta.fs = readInteger(value, "fs", -1);
    meta.filterKind = readText(value, "filterKind");
    meta.timeAxisMode = readText(value, "timeAxisMode");
    meta.startTs = readNumber(value, "startTs");
    meta.endTs = readNumber(value, "endTs");
    meta.packets = readInteger(value, "packets", 0);
    meta.stats.droppedFrames = readInteger(value, "droppedFrames", 0);
    meta.stats.validPackets = readInteger(value, "validPackets", 0);
    meta.stats.paddedPackets = readInteger(value, "paddedPackets", 0);
    meta.stats.skippedBytes = readInteger(value, "skippedBytes", 0);
    meta.stats.resyncCount = readInteger(value, "resyncCount", 0);
    // Unlike the counters, a flag of the wrong kind is read as false and does not throw.
    const auto flag = value.find("usedResyncScanner");
    meta.stats.usedResyncScanner = flag != value.end() && flag->is_boolean() && flag->get<bool>();
    return meta;
}

// The first failed check decides the reason, and only "ok" means the cache may be used. The
// version is compared first, so a meta of another version is reported as such whatever its other
// fields hold. actualPackets is the count the caller found for the cache itself.
QString validateAfeCacheMeta(const AfeCacheMetaFields& meta, std::int64_t actualPackets)
{
    if (meta.cacheVersion != afeCacheVersion) {
        return QStringLiteral("meta-version-mismatch");
    }
    if (meta.fs != afeCacheSampleRate) {
        return QStringLiteral("fs-mismatch");
    }
    if (meta.filterKind != QLatin1String(afeFilterKind)) {
        return QStringLiteral("filter-kind-mismatch");
    }
    if (meta.timeAxisMode != QLatin1String(afeTimeAxisMode)) {
        return QStringLiteral("time-axis-mode-mismatch");
    }
    // Presence is tested before the values are read. Equal bounds are refused too, so an accepted
    // cache spans more than zero time.
    if (!meta.startTs || !meta.endTs || !std::isfinite(*meta.startTs) || !std::isfinite(*meta.endTs)
        || !(*meta.startTs < *meta.endTs)) {
        return QStringLiteral("invalid-time-bounds");
    }
    if (meta.packets <= 0) {
        return QStringLiteral("invalid-packets");
    }
    if (meta.packets != actualPackets) {
        return QStringLiteral("packet-count-mismatch");
    }
    return QStringLiteral("ok");
}

// Reads little-endian doubles as unix seconds and gives a sorted list without near duplicates. The
// input needs at least 16 bytes, that is two values, and a size divisible by 8.
RPeakPosListResult buildRPeaksFromPosBytes(std::span<const std::uint8_t> bytes)
{
    RPeakPosListResult result;
    if (bytes.size() <= 15) {
        result.reason = QStringLiteral("pos-too-small");
        return result;
    }
    if (bytes.size() % 8 != 0) {
        result.reason = QStringLiteral("pos-size-not-float64");
        return result;
    }
    const std::size_t count = bytes.size() / 8;
    std::vector<double> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = std::bit_cast<double>(loadLe<std::uint64_t>(bytes, i * 8));
        if (std::isfinite(v) && v >= 1e9 && v <= 5e9) {
            values.push_back(v);
        }
    }
    result.rawPeaks = static_cast<std::int64_t>(count);
    result.validPeaks = static_cast<std::int64_t>(values.size());
    // One value out of range rejects the whole input, as it suggests another format. Both counts
    // are already set by then, so the caller can see how many values passed.
    if (values.size() != count) {
        result.reason = QStringLiteral("invalid-float64-unix-seconds");
        return result;
    }
    std::sort(values.begin(), values.end());
    // The gap is measured from the last kept peak, not from the previous value. Offsets of 0,
    // 0.008 and 0.016 s keep the first and the third.
    for (const double v : values) {
        if (result.peaks.empty() || v - result.peaks.back() > 0.01) {
            result.peaks.push_back(v);
        }
    }
    result.reason = QStringLiteral("float64-unix-seconds");
    return result;
}

// Rate and count are filled in even when the signature or version is wrong, so check isValid
// before using them.
RPeakCacheHeader parseRPeakCacheHeader(std::span<const std::uint8_t> header)
{
    RPeakCacheHeader parsed;
    if (header.size() < static_cast<std::size_t>(rPeakCacheHeaderBytes)) {
        return parsed;
    }
    parsed.isValid = header[0] == 'R' && header[1] == 'K' && header[2] == 'P' && header[3] == '1'
                     && loadLe32(header, 4) == rPeakCacheVersion;
    parsed.sampleRate = loadLe32(header, 8);
    parsed.count = loadLe32(header, 12);
    return parsed;
}

// Layout, little-endian: signature at 0, version at 4, sample rate at 8, count at 12, then one
// double per peak from 16. Three peaks take 40 bytes. The literal 16 here and in parseRPeakCache
// has to match rPeakCacheHeaderBytes.
QByteArray encodeRPeakCache(const std::vector<double>& peaks)
{
    QByteArray bytes(static_cast<qsizetype>(rPeakCacheHeaderBytes + 8 * static_cast<std::int64_t>(peaks.size())), '\0');
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    const std::span<std::uint8_t> out(data, static_cast<std::size_t>(bytes.size()));
    out[0] = 'R';
    out[1] = 'K';
    out[2] = 'P';
    out[3] = '1';
    storeLe32(out, 4, rPeakCacheVersion);
    storeLe32(out, 8, static_cast<std::uint32_t>(afeCacheSampleRate));
    storeLe32(out, 12, static_cast<std::uint32_t>(peaks.size()));
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        storeLe<std::uint64_t>(out, 16 + 8 * i, std::bit_cast<std::uint64_t>(peaks[i]));
    }
    return bytes;
}

RPeakCacheParse parseRPeakCache(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() <= 15) {
        return {std::nullopt, QStringLiteral("file-too-small")};
    }
    const RPeakCacheHeader header = parseRPeakCacheHeader(bytes);
    if (!header.isValid) {
        return {std::nullopt, QStringLiteral("invalid-header")};
    }
    // An empty list counts as no cache, so a result that carries peaks has at least one.
    if (header.count == 0) {
        return {std::nullopt, QStringLiteral("empty-cache-rebuild")};
    }
    // 64-bit sizes: a count the file cannot hold is refused before anything is allocated.
    const std::uint64_t need = static_cast<std::uint64_t>(rPeakCacheHeaderBytes) + 8ull * header.count;
    // Only a short payload is refused; bytes beyond the announced count are ignored.
    if (bytes.size() < need) {
        return {std::nullopt, QStringLiteral("payload-too-short")};
    }
    std::vector<double> peaks(header.count);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        peaks[i] = std::bit_cast<double>(loadLe<std::uint64_t>(bytes, 16 + 8 * i));
    }
    return {std::move(peaks), QStringLiteral("ok")};
}

// Largest-Triangle-Three-Buckets reduction: keeps both end samples and, from each bucket between
// them, the sample that forms the largest triangle with the previously kept point and the mean of
// the next bucket. The result alternates x and y, where x is the index within the given span, so a
// caller showing a later window has to add its start.
std::vector<float> lttbDownsampleXY(std::span<const float> samples, std::int64_t threshold)
{
    std::vector<float> out;
    const auto n = static_cast<std::int64_t>(samples.size());
    if (threshold < 1 || n == 0) {
        return out;
    }
    auto point = [&](std::int64_t i) {
        out.push_back(static_cast<float>(i));
        out.push_back(samples[static_cast<std::size_t>(i)]);
    };
    if (n <= 2 || threshold >= n) {
        out.reserve(static_cast<std::size_t>(2 * n));
        for (std::int64_t i = 0; i < n; ++i) {
            point(i);
        }
        return out;
    }
    if (threshold <= 2) {
        // No bucket between the ends (and no division by threshold − 2): the end points alone.
        point(0);
        point(n - 1);
        return out;
    }
    out.reserve(static_cast<std::size_t>(2 * threshold));
    point(0);
    // Bucket width over the inner samples. With n = 10 and threshold = 4, c is 4, the buckets are
    // 1 to 4 and 5 to 8, and the result has 4 points.
    const double c = static_cast<double>(n - 2) / static_cast<double>(threshold - 2);
    std::int64_t a = 0;
    for (std::int64_t j = 0; j <= threshold - 3; ++j) {
        const auto bound = [&](std::int64_t k) { return static_cast<std::int64_t>(std::floor(k * c + 1)); };
        const std::int64_t d = std::clamp<std::int64_t>(bound(j), 1, n - 2);
        // The end is exclusive, so the cap at n - 1 keeps the last sample out of the buckets; it
        // is added once after the loop.
        const std::int64_t o = std::clamp<std::int64_t>(std::max(bound(j + 1), d + 1), d + 1, n - 1);
        const std::int64_t e = std::clamp<std::int64_t>(bound(j + 1), 1, n - 2);
        // At least one sample remains, so the mean never divides by zero. For the last bucket the
        // range reaches the final sample: in the example above it covers 8 and 9.
        const std::int64_t end = std::clamp<std::int64_t>(std::max(bound(j + 2), e + 1), e + 1, n);
        double sumX = 0;
        double sumY = 0;
        for (std::int64_t k = e; k < end; ++k) {
            sumX += static_cast<double>(k);
            sumY += samples[static_cast<std::size_t>(k)];
        }
        const double avgX = sumX / static_cast<double>(end - e);
        const double avgY = sumY / static_cast<double>(end - e);
        const double ax = static_cast<double>(a);
        const double ay = samples[static_cast<std::size_t>(a)];
        std::int64_t chosen = d;
        // Starting below zero lets a flat bucket with area 0 pick its first sample.
        double best = -1;
        for (std::int64_t i = d; i < o; ++i) {
            // This is twice the triangle area; halving would not change which sample wins.
            const double area = std::fabs((samples[static_cast<std::size_t>(i)] - ay) * (ax - avgX)
                                          - (ax - static_cast<double>(i)) * (avgY - ay));
            if (area > best) { // NaN compares false and never wins; equal areas keep the earlier index
                best = area;
                chosen = i;
            }
        }
        point(chosen);
        a = chosen;
    }
    point(n - 1);
    return out;
}

// Allows two points per pixel, but no more than about a tenth of the samples. For 1000 samples at
// 800 px the tenth decides and gives 100; for 1000000 samples the width decides and gives 1600.
// Short windows still get 2 points, or n if that is less, and a width of zero or below counts as
// 1.
std::int64_t lttbPointBudget(std::int64_t n, std::int64_t widthPx)
{
    const std::int64_t width = std::clamp<std::int64_t>(widthPx, 1, 20000);
    const std::int64_t cap = std::min(std::max<std::int64_t>((n + 9) / 10, 2), n);
    return std::min(2 * width, cap);
}

} // namespace qv
