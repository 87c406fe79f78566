/*
 * Turns respiration records into a time-ordered series and tells which values can be drawn. The
 * parser refuses a file whose length is not a whole number of frames, but inside such a file it
 * skips bad frames one by one.
 */
#include "replay_resp_series.h"

#include "common/entities/device/resp_reply_mqtt.h"
#include "core/protocol/byte_order.h"
#include "core/protocol/comand.h"
#include "replay_raw_frame.h"

#include <cmath>
#include <exception>
#include <map>

namespace qv {

namespace {

constexpr std::size_t respFrameLength = 90;
constexpr std::uint16_t respPayloadLength = 56;

} // namespace

std::vector<ReplayRespPoint> parseReplayRespSeries(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() % respFrameLength != 0) {
        return {};
    }
    // The map's key order gives the ascending series, and assigning by key lets a later frame
    // replace an earlier one.
    std::map<std::int64_t, std::int64_t> byTime;
    for (std::size_t i = 0; i < bytes.size(); i += respFrameLength) {
        const auto frame = bytes.subspan(i, respFrameLength);
        if (!matchAt(frame, 0, comand::head) || !matchAt(frame, 80, comand::tail)
            || loadLe16(frame, 18) != respPayloadLength) {
            continue;
        }
        try {
            const RespReplayReplyMqtt record = RespReplayReplyMqtt::fromPayload(frame.subspan(20, respPayloadLength));
            // A value of 99 passes here and stays in the series; isValidRecordedRespValue is the
            // test that refuses it.
            if (record.resp >= 1 && record.resp <= 119 && record.ts > 0) {
                byTime[record.ts] = record.resp;
            }
        } catch (const std::exception&) {
            continue; // an unreadable record is skipped like a malformed frame
        }
    }
    std::vector<ReplayRespPoint> points;
    points.reserve(byTime.size());
    for (const auto& [ts, value] : byTime) {
        points.push_back({static_cast<double>(ts), static_cast<double>(value)});
    }
    return points;
}

bool isValidRecordedRespValue(double value)
{
    return std::isfinite(value) && value > 0 && value < 120 && value != 99;
}

} // namespace qv
