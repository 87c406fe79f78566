#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>

namespace qv {

// A point in time with microsecond resolution that is either local (the computer's zone) or UTC.
// QDateTime stops at milliseconds, and the server's texts and the error record carry microseconds.
class DateTime
{
public:
    using Micros = std::chrono::microseconds;

    DateTime() = default;

    static DateTime fromMicrosSinceEpoch(std::int64_t micros, bool isUtc = false)
    {
        DateTime t;
        t.m_micros = micros;
        t.m_isUtc = isUtc;
        return t;
    }

    static DateTime fromQDateTime(const QDateTime& value)
    {
        return fromMicrosSinceEpoch(value.toMSecsSinceEpoch() * 1000, value.timeSpec() == Qt::UTC);
    }

    [[nodiscard]] std::int64_t microsSinceEpoch() const
    {
        return m_micros;
    }

    [[nodiscard]] std::int64_t msecsSinceEpoch() const
    {
        return floorDiv(m_micros, 1000);
    }

    // 0..999: the part below the millisecond.
    [[nodiscard]] int microsecond() const
    {
        return static_cast<int>(m_micros - msecsSinceEpoch() * 1000);
    }

    [[nodiscard]] bool isUtc() const
    {
        return m_isUtc;
    }

    [[nodiscard]] DateTime toLocal() const
    {
        return fromMicrosSinceEpoch(m_micros, false);
    }

    [[nodiscard]] DateTime toUtc() const
    {
        return fromMicrosSinceEpoch(m_micros, true);
    }

    // Wall-clock fields in this value's own zone, to the millisecond.
    [[nodiscard]] QDateTime toQDateTime() const
    {
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), m_isUtc ? Qt::UTC : Qt::LocalTime);
    }

    [[nodiscard]] DateTime addMicros(std::int64_t micros) const
    {
        return fromMicrosSinceEpoch(m_micros + micros, m_isUtc);
    }

    [[nodiscard]] DateTime addSecs(std::int64_t secs) const
    {
        return addMicros(secs * 1'000'000);
    }

    friend bool operator==(const DateTime& a, const DateTime& b)
    {
        return a.m_micros == b.m_micros && a.m_isUtc == b.m_isUtc;
    }

    friend auto operator<=>(const DateTime& a, const DateTime& b)
    {
        return a.m_micros <=> b.m_micros;
    }

private:
    static std::int64_t floorDiv(std::int64_t a, std::int64_t b)
    {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
    }

    std::int64_t m_micros = 0;
    bool m_isUtc = false;
};

} // namespace qv
