// Every device payload parser, plus the sample-frame conversion and the baseline filter: only
// PacketError (or the documented state errors) may come out, and nothing may read out of bounds.
#include "common/entities/device/alarm_threshold_command_ack_mqtt.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/ota_command_ack_mqtt.h"
#include "common/entities/device/ota_progress_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/display_data/display_data.h"
#include "core/filter/dc_baseline_filter_manager.h"
#include "core/protocol/packet_error.h"
#include "fuzz_input.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

// Swallows PacketError for one parser at a time, so a rejection does not keep the later parsers
// from running. Any other exception escapes and ends the run as a crash.
template <typename Parse>
void tryParse(Parse parse)
{
    try {
        parse();
    } catch (const qv::PacketError&) {
    }
}

// A payload that parses must survive toMap and fromMap unchanged. Since this runs inside tryParse,
// a PacketError thrown by fromMap would pass as a rejection, not as a failed round trip.
void infoRoundTrip(std::span<const std::uint8_t> payload)
{
    const auto info = qv::DeviceInfoMqtt::fromPayload(payload);
    (void)info.wifiSignal();
    (void)info.recordStartedAtUtc();
    (void)info.toString();
    if (!(qv::DeviceInfoMqtt::fromMap(info.toMap()) == info)) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv;
    fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.u8();
    const auto rest = in.rest();
    std::vector<std::uint8_t> payload(rest.begin(), rest.end());
    // Steer the length toward the parsers' accepted sizes now and then.
    static constexpr std::size_t lengths[] = {33, 34, 35, 48, 56, 64, 162, 194, 343, 344};
    // Bit 7 turns steering on, the low seven bits pick the entry, and bit 6 adds 0 to 63 bytes
    // taken from the size before the resize. Selector 0x83 gives entry 3, so 48 bytes; 0xC3 gives
    // 67 % 10 = 7, so 194 plus the extra. Growth is filled with zeros.
    if (selector & 0x80) {
        payload.resize(lengths[(selector & 0x7F) % std::size(lengths)] + ((selector & 0x40) ? payload.size() % 64 : 0));
    }
    // Taken after the resize, which may move the vector's storage.
    const std::span<const std::uint8_t> p(payload);

    tryParse([&] { infoRoundTrip(p); });
    tryParse([&] {
        const auto h = DeviceHeartbeatMqtt::fromPayload(p, DateTime());
        (void)h.alarmReasonLabels();
    });
    tryParse([&] { (void)HrReplyMqtt::fromPayload(p); });
    tryParse([&] { (void)RespReplyMqtt::fromPayload(p); });
    tryParse([&] { (void)RespReplayReplyMqtt::fromPayload(p); });
    tryParse([&] { (void)ImpedanceReplyMqtt::fromPayload(p); });
    tryParse([&] { (void)StartEndMqtt::fromPayload(p); });
    tryParse([&] { (void)OtaProgressMqtt::fromPayload(p); });
    tryParse([&] { (void)OtaCommandAckMqtt::fromPayload(p); });
    tryParse([&] {
        const auto ack = AlarmThresholdCommandAckMqtt::fromPayload(p);
        (void)ack.statusText();
    });

    // Sample frames: any bytes padded to a valid length, converted and filtered.
    if ((selector & 0x0F) == 0) {
        // Starts from the whole input, selector byte included. An empty input also comes here,
        // because its selector reads as 0, and yields a frame of zeros.
        std::vector<std::uint8_t> frame(data, data + size);
        frame.resize(6443);
        // Static, so the same manager serves successive inputs, and what it keeps from one carries
        // into the next.
        static DcBaselineFilterManager manager;
        static DisplayDataBio converted;
        getDisplayData(frame, 20, converted);
        std::vector<float> channel(DisplayDataBio::rowCount);
        std::vector<float> filtered(channel.size());
        for (int c = 0; c < 16; ++c) {
            for (std::size_t row = 0; row < DisplayDataBio::rowCount; ++row) {
                // The filter takes one channel at a time, so each column is gathered from the
                // row-and-channel table first.
                channel[row] = static_cast<float>(converted.at(row, static_cast<std::size_t>(c)));
            }
            manager.processChannelBlockF32(c, channel, filtered);
        }
        // Reuses converted, so it has to follow the filter loop that reads the first conversion.
        getDisplayDataAFE(frame, converted);
    }
    return 0;
}
