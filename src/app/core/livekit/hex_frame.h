#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace qv {

// One reassembled live-media frame.
struct HexFrame
{
    std::uint32_t frameId = 0;
    QByteArray bytes;
    // Performance-clock microseconds of the frame's first chunk; none while performance logging
    // is off.
    std::optional<qint64> firstChunkMicros;
};

} // namespace qv
