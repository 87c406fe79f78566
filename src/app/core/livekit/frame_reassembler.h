#pragma once

#include <QByteArray>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qv {

// Joins the data chunks of live-media frames into whole frames checked by length and CRC-32. A
// frame must be complete within `frameTimeout` of its first chunk; frames that are not, that are
// inconsistent or that fail their check are dropped without a report. Chunks are kept as views of
// their received buffers; a frame's bytes are copied once, into one buffer of the frame's size.
class FrameReassembler
{
public:
    using FrameHandler = std::function<void(std::uint32_t frameId, QByteArray bytes)>;
    // Told whenever a frame leaves assembly (delivered, expired or discarded) and whenever a chunk
    // of a frame delivered moments ago is ignored, so per-frame state elsewhere can go with it.
    using ForgetHandler = std::function<void(std::uint32_t frameId)>;

    static constexpr std::uint16_t largestFrameLength = 65535;

    FrameReassembler();
    FrameReassembler(const FrameReassembler&) = delete;
    FrameReassembler& operator=(const FrameReassembler&) = delete;

    void onChunk(const QByteArray& chunk, const FrameHandler& onFrame);

    // Forgets every frame in assembly and every delivered id; stops the expiry timer.
    void dispose();

    void setForgetHandler(ForgetHandler handler);

    [[nodiscard]] std::size_t framesInAssembly() const
    {
        return m_frames.size();
    }

    std::chrono::milliseconds frameTimeout{std::chrono::seconds(1)};
    // A sender can open frames faster than they expire; beyond this many the oldest goes.
    std::size_t maxFramesInAssembly = 16;
    // A frame id delivered within this time is not delivered again (a repeated one-chunk frame or a
    // retransmission would otherwise be drawn twice).
    std::chrono::milliseconds deliveredMemory{std::chrono::seconds(1)};
    std::size_t maxDeliveredIds = 4096;

private:
    struct Slot
    {
        QByteArray buffer; // shares the received message, no copy
        qsizetype offset = 0;
        qsizetype length = -1; // -1: empty
    };

    struct FrameCtx
    {
        std::vector<Slot> chunkSlots;
        std::size_t filledSlots = 0;
        std::optional<std::uint16_t> expectedLength;
        std::optional<std::uint32_t> expectedCrc;
        std::size_t receivedBytes = 0;
        std::chrono::microseconds deadline{0};
        std::uint64_t openedOrder = 0;
    };

    void expireDue(std::chrono::microseconds now);
    void forget(std::uint32_t frameId);
    void rearmTimer();
    void dropOldestBeyondLimit();
    [[nodiscard]] bool wasDeliveredRecently(std::uint32_t frameId, std::chrono::microseconds now);
    void rememberDelivered(std::uint32_t frameId, std::chrono::microseconds now);
    [[nodiscard]] static bool isComplete(const FrameCtx& frame);
    [[nodiscard]] static QByteArray concat(const FrameCtx& frame);

    std::map<std::uint32_t, FrameCtx> m_frames;
    std::uint64_t m_nextOrder = 0;
    std::unordered_map<std::uint32_t, std::chrono::microseconds> m_delivered;
    std::deque<std::pair<std::uint32_t, std::chrono::microseconds>> m_deliveredOrder;
    QTimer m_expiryTimer;
    std::optional<std::chrono::microseconds> m_armedFor;
    ForgetHandler m_onForget;
};

} // namespace qv
