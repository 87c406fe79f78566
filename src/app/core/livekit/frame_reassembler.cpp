/*
 * Collects chunks by frame id into slots and hands a frame on once its bytes match the length and
 * CRC given in chunk 0. onChunk does this work: it expires old frames, ignores those delivered
 * lately, opens or finds the frame, fills a slot and, when nothing is missing, joins the slots.
 * Frames in assembly leave through forget, which tells the forget handler; dispose is the
 * exception. The timer expires frames when no further chunk arrives, so it needs a running event
 * loop.
 */
#include "frame_reassembler.h"

#include "chunk_header.h"
#include "common/utils/hex_data.h"
#include "core/protocol/crc32.h"
#include "toolkit/clock.h"

#include <algorithm>
#include <span>

namespace qv {

FrameReassembler::FrameReassembler()
{
    m_expiryTimer.setSingleShot(true);
    QObject::connect(&m_expiryTimer, &QTimer::timeout, [this] {
        m_armedFor.reset();
        expireDue(monotonicNow());
        rearmTimer();
    });
}

void FrameReassembler::setForgetHandler(ForgetHandler handler)
{
    m_onForget = std::move(handler);
}

void FrameReassembler::onChunk(const QByteArray& chunk, const FrameHandler& onFrame)
{
    const auto bytes = bytesOf(chunk);
    const std::optional<ChunkHeader> header = ChunkHeader::read(bytes);
    // The chunk count cap bounds the slot vector allocated below. A dataLength of 100 needs at
    // least 110 bytes; any beyond that are ignored.
    if (!header || header->chunkCount == 0 || header->chunkIndex >= header->chunkCount
        || header->chunkCount > ChunkHeader::maxChunkCount || bytes.size() < ChunkHeader::size + header->dataLength) {
        return;
    }
    const std::chrono::microseconds arrived = monotonicNow();
    // Run here as well as by the timer, so a chunk cannot join a frame whose deadline has passed.
    expireDue(arrived);
    const std::uint32_t frameId = header->frameId;
    if (wasDeliveredRecently(frameId, arrived)) {
        // The frame is no longer in m_frames, so forget would return without telling the handler.
        if (m_onForget) {
            m_onForget(frameId);
        }
        return;
    }

    qsizetype offset = ChunkHeader::size;
    qsizetype length = header->dataLength;
    auto found = m_frames.find(frameId);
    if (found == m_frames.end()) {
        FrameCtx fresh;
        fresh.chunkSlots.resize(header->chunkCount);
        fresh.deadline = arrived + std::chrono::duration_cast<std::chrono::microseconds>(frameTimeout);
        fresh.openedOrder = m_nextOrder++;
        found = m_frames.emplace(frameId, std::move(fresh)).first;
        // The new frame has the highest openedOrder and at least one frame is allowed, so it is
        // not the one dropped.
        dropOldestBeyondLimit();
        found = m_frames.find(frameId);
        rearmTimer();
    }
    FrameCtx& frame = found->second;

    if (header->chunkIndex == 0) {
        const auto data = bytes.subspan(ChunkHeader::size, header->dataLength);
        const std::optional<FrameHeader> frameHeader = FrameHeader::read(data);
        if (!frameHeader || frameHeader->frameId != frameId || frameHeader->frameLength == 0) {
            forget(frameId);
            return;
        }
        frame.expectedLength = frameHeader->frameLength;
        frame.expectedCrc = frameHeader->crc;
        // The frame header is not part of the payload: with dataLength 100 the slot starts at byte
        // 29 and holds 81 bytes.
        offset += FrameHeader::size;
        length -= FrameHeader::size;
    }

    if (header->chunkIndex >= frame.chunkSlots.size()) {
        forget(frameId); // the chunk declares more chunks than the frame's first one did
        return;
    }
    Slot& slot = frame.chunkSlots[header->chunkIndex];
    // The first copy of a chunk wins; a repeat must not be added to the counts again.
    if (slot.length < 0) {
        slot = Slot{chunk, offset, length};
        ++frame.filledSlots;
        frame.receivedBytes += static_cast<std::size_t>(length);
    }
    // A frame can never hold more than its declared length (the largest possible one while its
    // header has not come), so a sender cannot make it grow without bound.
    if (frame.receivedBytes > frame.expectedLength.value_or(largestFrameLength)) {
        forget(frameId);
        return;
    }
    if (!isComplete(frame)) {
        return;
    }

    // Joined before forget, which destroys the slots that frame refers to.
    QByteArray assembled = concat(frame);
    const bool isValid =
        assembled.size() == *frame.expectedLength && CRC32::compute(bytesOf(assembled)) == *frame.expectedCrc;
    forget(frameId);
    if (!isValid) {
        return;
    }
    // Only a valid frame is remembered, so one that failed its check can be sent again.
    rememberDelivered(frameId, arrived);
    onFrame(frameId, std::move(assembled));
}

// Clears the maps without calling the forget handler, so the owner must reset its own per-frame
// state.
void FrameReassembler::dispose()
{
    m_expiryTimer.stop();
    m_armedFor.reset();
    m_frames.clear();
    m_delivered.clear();
    m_deliveredOrder.clear();
}

void FrameReassembler::expireDue(std::chrono::microseconds current)
{
    // Ids are gathered first because forget erases from the map being walked.
    std::vector<std::uint32_t> due;
    for (const auto& [frameId, frame] : m_frames) {
        if (frame.deadline <= current) {
            due.push_back(frameId);
        }
    }
    for (const std::uint32_t frameId : due) {
        forget(frameId);
    }
}

void FrameReassembler::forget(std::uint32_t frameId)
{
    if (m_frames.erase(frameId) == 0) {
        return;
    }
    if (m_onForget) {
        m_onForget(frameId);
    }
}

void FrameReassembler::dropOldestBeyondLimit()
{
    while (m_frames.size() > std::max<std::size_t>(maxFramesInAssembly, 1)) {
        const auto oldest = std::min_element(m_frames.begin(), m_frames.end(), [](const auto& a, const auto& b) {
            return a.second.openedOrder < b.second.openedOrder;
        });
        forget(oldest->first);
    }
}

void FrameReassembler::rearmTimer()
{
    if (m_frames.empty()) {
        m_expiryTimer.stop();
        m_armedFor.reset();
        return;
    }
    const auto earliest = std::min_element(m_frames.begin(), m_frames.end(), [](const auto& a, const auto& b) {
                              return a.second.deadline < b.second.deadline;
                          })->second.deadline;
    if (m_armedFor && *m_armedFor <= earliest && m_expiryTimer.isActive()) {
        return; // an earlier wake-up comes anyway and re-arms for the rest
    }
    const auto wait = std::max(earliest - monotonicNow(), std::chrono::microseconds{0});
    m_armedFor = earliest;
    // Rounded up, so 1500 µs becomes 2 ms; waking at 1 ms would find nothing due.
    m_expiryTimer.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

bool FrameReassembler::wasDeliveredRecently(std::uint32_t frameId, std::chrono::microseconds current)
{
    while (!m_deliveredOrder.empty() && current - m_deliveredOrder.front().second >= deliveredMemory) {
        const auto [id, at] = m_deliveredOrder.front();
        m_deliveredOrder.pop_front();
        const auto entry = m_delivered.find(id);
        // The time must match, so that an old queue entry cannot remove a newer record of the same
        // id.
        if (entry != m_delivered.end() && entry->second == at) {
            m_delivered.erase(entry);
        }
    }
    return m_delivered.contains(frameId);
}

void FrameReassembler::rememberDelivered(std::uint32_t frameId, std::chrono::microseconds current)
{
    m_delivered[frameId] = current;
    m_deliveredOrder.emplace_back(frameId, current);
    while (m_deliveredOrder.size() > maxDeliveredIds) {
        const auto [id, at] = m_deliveredOrder.front();
        m_deliveredOrder.pop_front();
        const auto entry = m_delivered.find(id);
        if (entry != m_delivered.end() && entry->second == at) {
            m_delivered.erase(entry);
        }
    }
}

bool FrameReassembler::isComplete(const FrameCtx& frame)
{
    // With all slots filled but too few bytes, the frame stays in assembly and is not passed to
    // the CRC check.
    return frame.expectedLength && frame.filledSlots == frame.chunkSlots.size()
           && frame.receivedBytes == *frame.expectedLength;
}

QByteArray FrameReassembler::concat(const FrameCtx& frame)
{
    QByteArray bytes(static_cast<qsizetype>(frame.receivedBytes), Qt::Uninitialized);
    char* out = bytes.data();
    // Slot order, not arrival order, gives the byte order. Every slot must be filled, as an empty
    // one's length of -1 would move out backwards.
    for (const Slot& slot : frame.chunkSlots) {
        std::copy_n(slot.buffer.constData() + slot.offset, slot.length, out);
        out += slot.length;
    }
    return bytes;
}

} // namespace qv
