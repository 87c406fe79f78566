// The readers of a recorded session's files: raw ECG frames and the time-bounds scan, the AFE cache
// meta, the R-peak cache and "poslist.bin", heart-rate and score records, "resplist.bin", and the
// rules for names from the server. Only qv::Exception may come out, and nothing may read out of
// bounds, allocate from a count the input cannot hold, or name a path outside a session folder.
#include "fuzz_input.h"
#include "pages/report/report_main/widgets/util/replay_file_formats.h"
#include "pages/report/report_main/widgets/util/replay_hr_records.h"
#include "pages/report/report_main/widgets/util/replay_raw_frame.h"
#include "pages/report/report_main/widgets/util/replay_resp_series.h"
#include "pages/report/report_main/widgets/util/replay_score_series.h"
#include "toolkit/exception.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

void checkName(const std::optional<QString>& name)
{
    if (!name) {
        return;
    }
    if (!qv::isUsableSessionPathComponent(*name) || name->contains(QLatin1Char('/'))
        || name->contains(QLatin1Char('\\'))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const std::uint8_t selector = size > 0 ? data[0] : 0;

    // Raw ECG: any bytes, and the bytes laid over a well-formed frame length.
    (void)qv::scanRawEcgTimeBounds(bytes);
    (void)qv::tryParseRawFrame(bytes);
    if ((selector & 0x07) == 0) {
        std::vector<std::uint8_t> frames(bytes.begin(), bytes.end());
        frames.resize(qv::kFrameLen * 2);
        (void)qv::scanRawEcgTimeBounds(frames);
    }

    // Meta text.
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        if (const auto meta = qv::decodeAfeCacheMeta(text)) {
            (void)qv::validateAfeCacheMeta(*meta, static_cast<std::int64_t>(size));
        }
    } catch (const qv::Exception&) {
    }

    // R peaks.
    (void)qv::buildRPeaksFromPosBytes(bytes);
    const qv::RPeakCacheParse cache = qv::parseRPeakCache(bytes);
    if (cache.peaks && cache.peaks->size() * 8 + 16 > size) {
        std::abort();
    }

    // Series.
    (void)qv::parseReplayHrRecords(bytes);
    const auto scores = qv::parseReplayScoreFrames(bytes);
    (void)qv::computeReplayCursorScores(scores, size > 8 ? static_cast<double>(data[1]) * 1e7 : 0.0);
    (void)qv::parseReplayRespSeries(bytes);

    // LTTB over the bytes read as floats.
    std::vector<float> samples(size / 4);
    if (!samples.empty()) {
        std::memcpy(samples.data(), data, samples.size() * 4);
    }
    const std::int64_t threshold = size > 0 ? static_cast<std::int8_t>(data[size - 1]) : 0;
    const auto points = qv::lttbDownsampleXY(samples, threshold);
    if (points.size() > 2 * samples.size()) {
        std::abort();
    }

    // Names from the server.
    const QString key = QString::fromUtf8(text);
    checkName(qv::sessionFolderNameFromObjectKey(key));
    checkName(qv::sessionFileNameForLink(key, key));
    checkName(qv::sessionFileNameForLink({}, key));
    return 0;
}
