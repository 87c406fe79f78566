#pragma once

#include "toolkit/exception.h"

#include <QString>

namespace qv {

// A device frame or device payload that cannot be decoded; text "PacketError: " + message.
class PacketError : public Exception
{
public:
    explicit PacketError(const QString& message)
        : Exception(message, QStringLiteral("PacketError: "))
    {
    }
};

} // namespace qv
