#pragma once

#include "ecg_preview_types.h"

#include <span>

namespace qv {

// Reads Bluetooth preview frames (a whole checked device frame) into 40 rows of 16 channels, the
// shape of one frame at 200 samples per second: type 10 decoded from its packed rows, type 2
// reduced from 100 rows by keeping each group of five rows' extremes in their time order.
class BluetoothEcgPreviewFrameParser : public EcgPreviewFrameParser
{
public:
    static constexpr std::size_t type10PayloadLength = 1617;
    static constexpr std::size_t outputRows = 40;

    [[nodiscard]] DisplayDataBio parse(const EcgPreviewRawFrame& frame) const override;

    // StateError naming the length or the first header byte that differs.
    static void validateType10Payload(std::span<const std::uint8_t> payload);

    [[nodiscard]] static DisplayDataBio parseType10(std::span<const std::uint8_t> payload);
    // 100 rows of 16 to 40: per group of 5 rows and channel, the minimum and maximum in time
    // order (NaN only when the whole group is NaN).
    [[nodiscard]] static DisplayDataBio compressType2(const DisplayDataBio& input);

    [[nodiscard]] static const BluetoothEcgPreviewFrameParser& instance();
};

} // namespace qv
