// Live-media chunks from an untrusted sender: every frame handed out has a length a frame header
// can declare, no id is handed out twice within the delivered-id memory, and the frames in assembly
// and the order monitor's per-frame state stay within their bounds whatever arrives.
#include "core/livekit/chunk_order_monitor.h"
#include "core/livekit/frame_reassembler.h"
#include "core/protocol/crc32.h"
#include "fuzz_input.h"
#include "toolkit/clock.h"

#include <QByteArray>
#include <QCoreApplication>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

// Appends the low `bytes` bytes of value, highest first, and drops the bits above them: 0x0102
// with bytes = 2 gives 01 02.
void putBe(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The chunk header takes ten bytes (frame id 4, index 2, count 2, data length 2), with the data
// behind it. Index and count are not checked against each other, so callers can also build
// impossible pairs.
QByteArray chunk(std::uint32_t frameId, std::uint16_t index, std::uint16_t count, const QByteArray& data)
{
    QByteArray out;
    putBe(out, frameId, 4);
    putBe(out, index, 2);
    putBe(out, count, 2);
    putBe(out, static_cast<std::uint32_t>(data.size()), 2);
    return out + data;
}

// A well-formed frame of the input's bytes, cut into chunks, so the fuzzer reaches delivery.
std::vector<QByteArray> validFrame(qv::fuzz::FuzzInput& in, std::uint32_t frameId)
{
    // Asks for 1 to 256 bytes but gets fewer near the end of the input, even none, so a frame with
    // an empty body is possible too.
    const auto body = in.bytes(1 + in.u8());
    const QByteArray frame(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
    QByteArray stream;
    putBe(stream, frameId, 4);
    stream.append(QByteArray(9, '\0'));
    putBe(stream, static_cast<std::uint32_t>(frame.size()), 2);
    putBe(stream, qv::CRC32::compute(body), 4);
    stream.append(frame);
    // At least 20, so the 19 header bytes (4 + 9 + 2 + 4) fit in the first chunk.
    const int size = 20 + in.u8() % 64;
    // Rounds up so the last, shorter piece gets its own chunk: a 100-byte body makes a 119-byte
    // stream, and size 20 gives (119 + 19) / 20 = 6 chunks, the last with 19 bytes.
    const auto count = static_cast<std::uint16_t>((stream.size() + size - 1) / size);
    std::vector<QByteArray> out;
    for (std::uint16_t i = 0; i < count; ++i) {
        out.push_back(chunk(frameId, i, count, stream.mid(qsizetype{i} * size, size)));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv); // the reassembler's expiry timer needs an event loop
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace std::chrono_literals;
    qv::fuzz::FuzzInput in(data, size);
    qv::FakeClock clock;
    // Time moves only by the input's own advance steps, so expiry and delivered-id memory replay
    // the same way.
    const qv::Clock* previous = qv::setClock(&clock);
    {
        qv::FrameReassembler reassembler;
        qv::ChunkOrderMonitor monitor;
        // Four slots against the eight frame ids used below, so the limits are reached with few
        // chunks.
        reassembler.maxFramesInAssembly = 4;
        monitor.maxTrackedFrames = 4;
        reassembler.setForgetHandler([&monitor](std::uint32_t id) { monitor.forget(id); });
        std::map<std::uint32_t, std::chrono::microseconds> delivered;

        // Both objects see each chunk, the monitor first, and their bounds are tested after every
        // single chunk, so a brief overshoot is caught as well.
        const auto feed = [&](const QByteArray& bytes) {
            (void)monitor.observe(
                {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
            reassembler.onChunk(bytes, [&](std::uint32_t id, QByteArray frame) {
                if (frame.isEmpty() || frame.size() > 65535) {
                    __builtin_trap();
                }
                const auto last = delivered.find(id);
                // An id may come back once deliveredMemory has passed since its last delivery;
                // only an earlier repeat traps.
                if (last != delivered.end() && clock.monotonic() - last->second < reassembler.deliveredMemory) {
                    __builtin_trap();
                }
                delivered[id] = clock.monotonic();
            });
            if (reassembler.framesInAssembly() > 4 || monitor.trackedFrames() > 4) {
                __builtin_trap();
            }
        };

        while (!in.empty()) {
            const std::uint8_t op = in.u8();
            const std::uint32_t frameId = in.u8() % 8;
            switch (op % 4) {
            case 0:
                // Steps of 0 to 2550 ms.
                clock.advance(std::chrono::milliseconds(in.u8() * 10));
                break;
            case 1:
                for (const QByteArray& piece : validFrame(in, frameId)) {
                    feed(piece);
                }
                break;
            default: {
                // Index runs 0 to 5 and count 0 to 4099, so a zero count and an index at or past
                // the count both occur.
                const std::uint16_t index = in.u8() % 6;
                const std::uint16_t count = in.u16() % 4100;
                const auto body = in.bytes(in.u8());
                const QByteArray piece =
                    chunk(frameId,
                          index,
                          count,
                          QByteArray(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size())));
                // Bit 2 of op cuts the chunk to at most 255 bytes, possibly inside its ten-byte
                // header.
                feed(op & 4 ? piece.left(in.u8()) : piece);
                break;
            }
            }
        }
    }
    // The fake clock is a local, so the former one must be back before return; the inner block has
    // already destroyed the reassembler and monitor by then.
    qv::setClock(previous);
    return 0;
}
