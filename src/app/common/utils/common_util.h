#pragma once

#include <QByteArray>
#include <QColor>
#include <QSizeF>
#include <QString>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <span>

class QWidget;

namespace qv::plugins {
class PlatformDeviceId;
}

namespace qv {

// The platform part of the station's identity; always "windows", whatever the build host.
[[nodiscard]] QString getPlatformName();

// The computer's device identifier, trimmed, or "" when the platform has none. One lookup is shared
// by all callers while it runs and its result kept for the process; an empty result is asked for
// again by the next call, and a failed lookup stays: every later call gets the same failure.
[[nodiscard]] QCoro::Task<QString> getDeviceName();

// Where getDeviceName asks (the engine's platform_device_id plug-in, or a test's fake). The caller
// keeps it alive; nullptr makes lookups fail. Setting it forgets the cached result.
void setPlatformDeviceIdProvider(plugins::PlatformDeviceId* provider);

// Light grey below 3 (and for NaN or infinite scores), green from 3 to below 7, cyan from 7.
[[nodiscard]] QColor getScoreColor(double score);

// The IEEE-754 single at the offset, little-endian. Throws RangeError when fewer than four bytes
// follow the offset.
[[nodiscard]] double f32le(std::span<const std::uint8_t> bytes, std::size_t offset);
[[nodiscard]] double f32le(const QByteArray& bytes, qsizetype offset);

// "0 KB" below one byte, KB below 1 MiB, then MB, GB or TB (larger values stay in TB), with
// fractionDigits decimals (0 to 20; RangeError otherwise).
[[nodiscard]] QString formatBytesToMBGBTB(std::int64_t bytes, int fractionDigits = 2);

// Whether a window of this logical size counts as a tablet: diagonal above 1100 logical pixels.
[[nodiscard]] bool isTablet(QSizeF logicalWindowSize);

// The same test on the logical size of the widget's window; false without a widget.
[[nodiscard]] bool isTablet(const QWidget* widget);

} // namespace qv
