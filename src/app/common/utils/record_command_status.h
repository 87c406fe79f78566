#pragma once

#include <QString>

namespace qv {

// Command types of the device's recording commands.
inline constexpr int startRecordingCommand = 70;
inline constexpr int stopRecordingCommand = 71;

// The user text for a device's reply to a start or stop of recording; empty for a successful
// start. Callers show it for non-zero codes only.
[[nodiscard]] QString recordCommandErrorMessage(int code, int commandType, const QString& deviceSn = {});

} // namespace qv
