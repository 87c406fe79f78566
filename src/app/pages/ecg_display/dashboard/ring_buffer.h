#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// One channel's sweep trace: fixed slots written in place, never cleared or shifted, so slot i is
// always drawn at the same horizontal position and the newest sample sits just before writeIndex.
class RingBuffer
{
public:
    explicit RingBuffer(int capacity);

    // Writes the samples from writeIndex on, wrapping; a coloured block marks its slots with the
    // colour, an uncoloured one clears the mark and leaves the old colour value.
    void addSamples(std::span<const float> samples, std::optional<QRgb> color = std::nullopt);

    [[nodiscard]] int capacity() const
    {
        return m_capacity;
    }

    [[nodiscard]] const std::vector<float>& values() const
    {
        return m_values;
    }

    [[nodiscard]] const std::vector<std::uint8_t>& colored() const
    {
        return m_colored;
    }

    [[nodiscard]] const std::vector<QRgb>& colors() const
    {
        return m_colors;
    }

    [[nodiscard]] int writeIndex() const
    {
        return m_writeIndex;
    }

    // Starts at the capacity and grows by one per written sample.
    [[nodiscard]] qint64 writeCounter() const
    {
        return m_writeCounter;
    }

    // Slots that hold a written sample: writeCounter - capacity, within 0 .. capacity.
    [[nodiscard]] int filledSlots() const;

    [[nodiscard]] bool hasData() const
    {
        return m_hasData;
    }

    // The slot of the newest sample (0 before the first write).
    [[nodiscard]] int newestSlot() const;

private:
    int m_capacity;
    std::vector<float> m_values;
    std::vector<std::uint8_t> m_colored;
    std::vector<QRgb> m_colors;
    int m_writeIndex = 0;
    qint64 m_writeCounter;
    bool m_hasData = false;
};

} // namespace qv
