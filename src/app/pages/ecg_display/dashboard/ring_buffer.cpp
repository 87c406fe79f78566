/*
 * Overwrites a circular trace one sample at a time and derives the filled count and newest slot
 * from a wrapping write index and a counter that keeps growing.
 */
#include "ring_buffer.h"

#include <algorithm>

namespace qv {

// A negative capacity becomes 0, and the vectors are sized from the clamped member.
RingBuffer::RingBuffer(int capacity)
    : m_capacity(std::max(capacity, 0))
    , m_values(static_cast<std::size_t>(m_capacity), 0.0F)
    , m_colored(static_cast<std::size_t>(m_capacity), 0)
    , m_colors(static_cast<std::size_t>(m_capacity), 0)
    , m_writeCounter(m_capacity)
{
}

void RingBuffer::addSamples(std::span<const float> samples, std::optional<QRgb> color)
{
    if (m_capacity == 0) {
        return;
    }
    m_hasData = true;
    for (const float sample : samples) {
        const auto slot = static_cast<std::size_t>(m_writeIndex);
        m_values[slot] = sample;
        if (color) {
            m_colored[slot] = 1;
            m_colors[slot] = *color;
        } else {
            m_colored[slot] = 0;
        }
        if (++m_writeIndex == m_capacity) {
            m_writeIndex = 0;
        }
        ++m_writeCounter;
    }
}

int RingBuffer::filledSlots() const
{
    // With capacity 1000, 250 samples bring the counter to 1250 and give 250; 1500 samples are
    // clamped to 1000.
    return static_cast<int>(std::clamp<qint64>(m_writeCounter - m_capacity, 0, m_capacity));
}

int RingBuffer::newestSlot() const
{
    if (!m_hasData || m_capacity == 0) {
        return 0;
    }
    // Adding the capacity first avoids a negative slot: capacity 1000 and index 0 give 999.
    return (m_writeIndex + m_capacity - 1) % m_capacity;
}

} // namespace qv
