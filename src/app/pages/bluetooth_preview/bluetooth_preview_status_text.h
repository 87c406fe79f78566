#pragma once

#include <QString>

namespace qv {

// Whether a device's status text reports a failure ("失败", "超时" or "中断" in it): the card draws it
// in red and the scan summary counts the device as failed.
[[nodiscard]] inline bool isBluetoothFailureStatus(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.contains(QStringLiteral("失败")) || trimmed.contains(QStringLiteral("超时"))
           || trimmed.contains(QStringLiteral("中断"));
}

} // namespace qv
