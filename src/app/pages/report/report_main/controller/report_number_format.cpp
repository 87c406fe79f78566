#include "report_number_format.h"

#include <cmath>
#include <cstdint>

namespace qv {

QString formatOneDecimal(double value)
{
    const double scaled = value * 10.0;
    // Past 2^52 tenths every double is a whole number of tenths already.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) {
        return QString::number(value, 'f', 1);
    }
    // value × 10 = scaled + error exactly; fma gives the error without rounding it.
    const double error = std::fma(value, 10.0, -scaled);
    const double whole = std::floor(scaled);
    // The exact fraction minus one half, whose sign survives the one rounding of the sum.
    const double aboveHalf = (scaled - whole - 0.5) + error;
    const auto tenths = static_cast<std::int64_t>(whole) + (aboveHalf >= 0.0 ? 1 : 0);
    const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
    QString text = tenths < 0 ? QStringLiteral("-") : QString();
    text += QString::number(magnitude / 10) + QLatin1Char('.') + QString::number(magnitude % 10);
    return text;
}

} // namespace qv
