#pragma once

#include "utf8.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace qv {

// A general failure; its text form is "Exception: " + message, as pages show it.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString& message)
        : Exception(message, QStringLiteral("Exception: "))
    {
    }

    [[nodiscard]] const QString& message() const noexcept
    {
        return m_message;
    }

    [[nodiscard]] QString text() const
    {
        return QString::fromUtf8(what());
    }

protected:
    Exception(const QString& message, const QString& prefix)
        : std::runtime_error(toUtf8(prefix + message))
        , m_message(message)
    {
    }

private:
    QString m_message;
};

// A failure of program state; its text form is "Bad state: " + message.
class StateError : public Exception
{
public:
    explicit StateError(const QString& message)
        : Exception(message, QStringLiteral("Bad state: "))
    {
    }
};

// A value outside its allowed range (offsets, times beyond the representable range).
class RangeError : public Exception
{
public:
    explicit RangeError(const QString& message)
        : Exception(message, QStringLiteral("RangeError: "))
    {
    }
};

// Text that does not have the expected form.
class FormatException : public Exception
{
public:
    explicit FormatException(const QString& message)
        : Exception(message, QStringLiteral("FormatException: "))
    {
    }
};

} // namespace qv
