#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// One converted sample frame: 100 rows of scaled channel values (16 channels, 8 for the AFE
// conversion) and the trailer. Values are stored row after row in one block.
struct DisplayDataBio
{
    static constexpr std::size_t rowCount = 100;

    std::size_t channelCount = 16;
    std::vector<double> values;          // rowCount * channelCount
    std::uint32_t timestamp = 0;         // 0 when the frame carries none
    std::uint32_t timestampPosition = 0; // 0 to 254; 0 when none
    std::uint32_t frameCounter = 0;

    [[nodiscard]] std::span<const double> row(std::size_t index) const
    {
        return std::span<const double>(values).subspan(index * channelCount, channelCount);
    }

    [[nodiscard]] double at(std::size_t rowIndex, std::size_t channel) const
    {
        return values[rowIndex * channelCount + channel];
    }
};

inline constexpr std::size_t sampleBlockLength = 6409; // 1600 float32 values + trailer of 9 bytes

// The upload sample frame: a device frame of type 2 whose payload is one sample block after the
// 20-byte header, 6443 bytes with checksum and tail magic.
inline constexpr std::uint16_t uploadSampleFrameType = 2;
inline constexpr std::size_t uploadFrameHeaderLength = 20;
inline constexpr std::size_t uploadFrameLength = 6443;

// The frame must be 6437, 6439 or 6443 bytes long (StateError naming the length otherwise) and h
// a header length that leaves room for the sample block (RangeError otherwise).
[[nodiscard]] DisplayDataBio getDisplayData(std::span<const std::uint8_t> frame, std::size_t h);

// The same into an existing value, reusing its storage (no allocation after the first frame).
void getDisplayData(std::span<const std::uint8_t> frame, std::size_t h, DisplayDataBio& out);

// ECG channels 0 to 7 only, with the 2.4 V scale, from a 6443-byte upload frame (samples at 20);
// every other length is refused with a StateError naming it.
[[nodiscard]] DisplayDataBio getDisplayDataAFE(std::span<const std::uint8_t> frame);
void getDisplayDataAFE(std::span<const std::uint8_t> frame, DisplayDataBio& out);

} // namespace qv
