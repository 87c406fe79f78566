#pragma once

#include "ecg_preview_types.h"

namespace qv {

// Reads live-media frames: 6437 bytes at offset 14, 6439 at 16, any other length at 20 (a device
// frame of type 2 with its 6409-byte payload is 6443 bytes). A checked device frame with another
// payload length is refused, so header bytes are never drawn as samples.
class DefaultEcgPreviewFrameParser : public EcgPreviewFrameParser
{
public:
    static constexpr std::size_t samplePayloadLength = sampleBlockLength;

    [[nodiscard]] DisplayDataBio parse(const EcgPreviewRawFrame& frame) const override;

    [[nodiscard]] static std::size_t headerOffsetFor(std::size_t length);

    [[nodiscard]] static const DefaultEcgPreviewFrameParser& instance();
};

} // namespace qv
