#pragma once

#include "toolkit/exception.h"

#include <QString>

#include <cstdint>

namespace qv {

// A caller passed an argument the operation cannot take; text "Invalid argument(s): " + message, or
// "Invalid argument (name): " + message when the argument is named.
class ArgumentError : public Exception
{
public:
    explicit ArgumentError(const QString& message)
        : Exception(message, QStringLiteral("Invalid argument(s): "))
    {
    }

    ArgumentError(const QString& name, const QString& message, const QString& invalidValue)
        : Exception(message, QStringLiteral("Invalid argument (%1): ").arg(name))
        , m_name(name)
        , m_invalidValue(invalidValue)
    {
    }

    [[nodiscard]] const QString& name() const noexcept
    {
        return m_name;
    }

    [[nodiscard]] const QString& invalidValue() const noexcept
    {
        return m_invalidValue;
    }

private:
    QString m_name;
    QString m_invalidValue;
};

// A numeric argument outside its inclusive range; names the parameter and the range.
class ArgumentRangeError : public RangeError
{
public:
    ArgumentRangeError(const QString& name, std::int64_t value, std::int64_t min, std::int64_t max)
        : RangeError(QStringLiteral("Invalid value for %1: Not in inclusive range %2..%3: %4")
                         .arg(name)
                         .arg(min)
                         .arg(max)
                         .arg(value))
        , m_name(name)
        , m_value(value)
        , m_min(min)
        , m_max(max)
    {
    }

    [[nodiscard]] const QString& name() const noexcept
    {
        return m_name;
    }

    [[nodiscard]] std::int64_t value() const noexcept
    {
        return m_value;
    }

    [[nodiscard]] std::int64_t min() const noexcept
    {
        return m_min;
    }

    [[nodiscard]] std::int64_t max() const noexcept
    {
        return m_max;
    }

private:
    QString m_name;
    std::int64_t m_value;
    std::int64_t m_min;
    std::int64_t m_max;
};

} // namespace qv
