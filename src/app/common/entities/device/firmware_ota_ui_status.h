#pragma once

#include "toolkit/date_time.h"

#include <QString>

namespace qv {

// The firmware-update state of one device as the settings page last set it.
struct FirmwareOtaUiStatus
{
    QString deviceSn;
    QString ackText; // the status text shown for the device
    QString tone;    // "sending", "progress", "success" or "failure"
    DateTime updatedAt;

    // True when the tone, stripped of white space, is "sending" or "progress".
    [[nodiscard]] static bool isUpdatingTone(const QString& tone);

    [[nodiscard]] bool isUpdating() const
    {
        return isUpdatingTone(tone);
    }

    friend bool operator==(const FirmwareOtaUiStatus&, const FirmwareOtaUiStatus&) = default;
};

} // namespace qv
