#pragma once

#include "toolkit/observable.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// Watches the order in which live-media chunks arrive and counts what is out of order, repeated or
// unreadable. It only counts: every chunk still goes on to reassembly.
class ChunkOrderMonitor
{
public:
    ChunkOrderMonitor() = default;
    ChunkOrderMonitor(const ChunkOrderMonitor&) = delete;
    ChunkOrderMonitor& operator=(const ChunkOrderMonitor&) = delete;

    // Counts one chunk; gives the text of a failure the receiver reports (a header that cannot be
    // read, an index beyond the chunks its frame announced first).
    [[nodiscard]] std::optional<QString> observe(std::span<const std::uint8_t> chunk);

    // The frame has left assembly: its received-chunk bits go with it.
    void forget(std::uint32_t frameId);

    // Expected pair none, every bit set forgotten, the three counters 0.
    void reset();

    [[nodiscard]] std::size_t trackedFrames() const
    {
        return m_bits.size();
    }

    [[nodiscard]] std::optional<std::uint32_t> expectedFrameId() const
    {
        return m_expectedFrameId;
    }

    [[nodiscard]] std::optional<std::uint32_t> expectedChunkIndex() const
    {
        return m_expectedIndex;
    }

    Observable<qint64> outOfOrderChunks{0};
    Observable<qint64> duplicateChunks{0};
    Observable<qint64> invalidChunks{0};

    // Frames whose bits are kept at once; beyond this the oldest set goes.
    std::size_t maxTrackedFrames = 16;

private:
    // One bit per chunk index, in 32-bit words.
    struct BitSet
    {
        std::vector<std::uint32_t> words;
        std::uint64_t order = 0;

        explicit BitSet(std::size_t count, std::uint64_t created)
            : words((count + 31) / 32, 0)
            , order(created)
        {
        }

        [[nodiscard]] std::size_t size() const
        {
            return words.size() * 32;
        }

        [[nodiscard]] bool test(std::size_t index) const
        {
            return (words[index / 32] >> (index % 32)) & 1U;
        }

        void set(std::size_t index)
        {
            words[index / 32] |= 1U << (index % 32);
        }
    };

    BitSet& bitsFor(std::uint32_t frameId, std::size_t count);
    void advance(std::uint32_t frameId, std::uint32_t index, std::uint32_t count);

    std::optional<std::uint32_t> m_expectedFrameId;
    std::optional<std::uint32_t> m_expectedIndex;
    std::map<std::uint32_t, BitSet> m_bits;
    std::uint64_t m_nextOrder = 0;
};

} // namespace qv
