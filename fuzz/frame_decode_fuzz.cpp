// Whole-frame check and PacketTool::decodeFrame over arbitrary messages.
#include "core/protocol/comand.h"
#include "core/protocol/crc32.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_error.h"
#include "core/protocol/packet_tool.h"
#include "fuzz_input.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv;
    const std::span<const std::uint8_t> raw(data, size);

    // A frame that passes the check must be exactly what the builder makes of its fields, apart
    // from the version, which is never checked.
    if (const auto view = FrameCodec::tryParseWholeFrame(raw)) {
        auto rebuilt = FrameCodec::buildFrame(view->idx, view->payload(), view->type);
        rebuilt[10] = data[10];
        rebuilt[11] = data[11];
        const std::uint32_t crc = CRC32::compute(std::span(rebuilt).subspan(10, 10 + view->payloadLen));
        std::memcpy(rebuilt.data() + 20 + view->payloadLen, &crc, 4);
        if (rebuilt.size() != size || std::memcmp(rebuilt.data(), data, size) != 0) {
            __builtin_trap();
        }
    }

    fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.u8();
    const std::vector<std::uint8_t> message =
        mode % 2 == 0 ? std::vector<std::uint8_t>(raw.begin(), raw.end()) : fuzz::makeStream(in);

    // Decode frame after frame as the receive dispatch does; after a failure, also go on from
    // one byte further so that every head in the message is tried.
    std::size_t start = 0;
    int decoded = 0;
    while (start <= message.size()) {
        try {
            const auto result = PacketTool::decodeFrame(message, start);
            if (result.end <= start || result.end > message.size()) {
                __builtin_trap();
            }
            const auto& p = result.packet;
            if (p.baseType != (p.type & 0x7FFF) || p.payload.data() < message.data()
                || p.payload.data() + p.payload.size() > message.data() + message.size()) {
                __builtin_trap();
            }
            (void)p.toString();
            start = result.end;
            ++decoded;
        } catch (const PacketError& e) {
            if (e.message().isEmpty()) {
                __builtin_trap();
            }
            const auto head = FrameCodec::findHead(message, start, comand::head);
            if (!head) {
                break;
            }
            start = *head + 1;
        }
    }
    (void)decoded;
    return 0;
}
