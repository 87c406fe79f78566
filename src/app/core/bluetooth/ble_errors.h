#pragma once

#include "toolkit/exception.h"

#include <QString>

#include <chrono>

namespace qv {

// A failure reported by the Bluetooth LE helper: a code and a message. Its text form is
// "PlatformException(code, message)".
class BleHelperError : public Exception
{
public:
    BleHelperError(const QString& code, const QString& message)
        : Exception(QStringLiteral("PlatformException(%1, %2)").arg(code, message), QString())
        , m_code(code)
        , m_helperMessage(message)
    {
    }

    [[nodiscard]] const QString& code() const noexcept
    {
        return m_code;
    }

    [[nodiscard]] const QString& helperMessage() const noexcept
    {
        return m_helperMessage;
    }

private:
    QString m_code;
    QString m_helperMessage;
};

// A Bluetooth LE call that did not finish within its limit; text "TimeoutException after
// 0:00:08.000000: " + message.
class BleTimeoutError : public Exception
{
public:
    BleTimeoutError(const QString& message, std::chrono::milliseconds limit)
        : Exception(message, QStringLiteral("TimeoutException after %1: ").arg(durationText(limit)))
        , m_limit(limit)
    {
    }

    [[nodiscard]] std::chrono::milliseconds limit() const noexcept
    {
        return m_limit;
    }

private:
    static QString durationText(std::chrono::milliseconds limit)
    {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
        const qint64 seconds = micros / 1000000;
        return QStringLiteral("%1:%2:%3.%4")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'))
            .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
    }

    std::chrono::milliseconds m_limit;
};

} // namespace qv
