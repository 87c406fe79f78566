/*
 * Checks chunks' frame ids and indexes against the pair expected next and counts duplicates,
 * disorder and invalid heads. observe finds the frame's bit set, marks the chunk there and moves
 * the expectation through advance. A bit set goes when the frame's last chunk advances the
 * expectation, when forget is called or when too many frames are tracked.
 */
#include "chunk_order_monitor.h"

#include "chunk_header.h"

#include <algorithm>

namespace qv {

namespace {

void increment(Observable<qint64>& counter)
{
    counter.set(counter.get() + 1);
}

} // namespace

std::optional<QString> ChunkOrderMonitor::observe(std::span<const std::uint8_t> chunk)
{
    const std::optional<ChunkHeader> header = ChunkHeader::read(chunk);
    if (!header) {
        increment(invalidChunks);
        return QStringLiteral("chunk too small for header (need >= 10 bytes)");
    }
    const std::uint32_t frameId = header->frameId;
    const std::uint32_t index = header->chunkIndex;
    const std::uint32_t count = header->chunkCount;
    if (count < 1 || index >= count) {
        increment(invalidChunks);
        return std::nullopt;
    }
    // The first chunk sets the expected frame, but index 0 is expected: joining at index 3 of 6
    // counts one chunk out of order and then expects 4.
    if (!m_expectedFrameId) {
        m_expectedFrameId = frameId;
    }
    if (!m_expectedIndex) {
        m_expectedIndex = 0;
    }

    // A jump far ahead (lost frames) or far back (a sender that started again) begins a new
    // sequence instead of counting every later chunk as out of order.
    const std::int64_t ahead = std::int64_t{frameId} - std::int64_t{*m_expectedFrameId};
    if (ahead > 2 || -ahead > 1000) {
        m_bits.clear();
        m_expectedFrameId = frameId;
        m_expectedIndex = index;
        bitsFor(frameId, count).set(index);
        advance(frameId, index, count);
        return std::nullopt;
    }

    BitSet& bits = bitsFor(frameId, count);
    // The set was sized by the frame's first chunk; without this test a later, larger count could
    // index past its words.
    if (index >= bits.size()) {
        increment(invalidChunks);
        return QStringLiteral("chunk index beyond its frame's chunk count: ") + header->toString();
    }
    if (bits.test(index)) {
        increment(duplicateChunks);
        return std::nullopt;
    }
    bits.set(index);
    if (frameId == *m_expectedFrameId && index == *m_expectedIndex) {
        advance(frameId, index, count);
        return std::nullopt;
    }
    increment(outOfOrderChunks);
    // Only a chunk ahead moves the expectation. With index 2 expected of 6, index 4 is counted and
    // 5 expected next; a late 2 is counted too but leaves 5 standing.
    const bool isAhead = frameId > *m_expectedFrameId || (frameId == *m_expectedFrameId && index > *m_expectedIndex);
    if (isAhead) {
        advance(frameId, index, count);
    }
    return std::nullopt;
}

void ChunkOrderMonitor::forget(std::uint32_t frameId)
{
    m_bits.erase(frameId);
}

void ChunkOrderMonitor::reset()
{
    m_expectedFrameId.reset();
    m_expectedIndex.reset();
    m_bits.clear();
    outOfOrderChunks.set(0);
    duplicateChunks.set(0);
    invalidChunks.set(0);
}

ChunkOrderMonitor::BitSet& ChunkOrderMonitor::bitsFor(std::uint32_t frameId, std::size_t count)
{
    auto found = m_bits.find(frameId);
    if (found != m_bits.end()) {
        return found->second;
    }
    // The map is sorted by frame id, so age is found through order.
    while (!m_bits.empty() && m_bits.size() >= std::max<std::size_t>(maxTrackedFrames, 1)) {
        const auto oldest = std::min_element(
            m_bits.begin(), m_bits.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        m_bits.erase(oldest);
    }
    return m_bits.emplace(frameId, BitSet(count, m_nextOrder++)).first->second;
}

void ChunkOrderMonitor::advance(std::uint32_t frameId, std::uint32_t index, std::uint32_t count)
{
    // This erases the frame's bits, so observe must not use its bits reference after calling
    // advance.
    if (index + 1 == count) {
        m_expectedFrameId = frameId + 1; // wraps from 2^32 - 1 to 0
        m_expectedIndex = 0;
        m_bits.erase(frameId);
        return;
    }
    m_expectedFrameId = frameId;
    m_expectedIndex = index + 1;
}

} // namespace qv
