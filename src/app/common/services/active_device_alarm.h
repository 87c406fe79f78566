#pragma once

#include "toolkit/date_time.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace qv {

enum class AlarmSoundLevel
{
    low,
    medium,
    high,
};

// The level a device reports in the two low bits of its alarm status: 1 high, 2 medium, 3 low,
// 0 none.
[[nodiscard]] std::optional<AlarmSoundLevel> alarmSoundLevelOf(int alarmStatus);

// 3 for high, 2 for medium, 1 for low: the highest level active is the one that sounds.
[[nodiscard]] int alarmSoundLevelRank(AlarmSoundLevel level);

// How often the burst of a level repeats while it stays the highest: 15 s high, 30 s otherwise.
[[nodiscard]] std::chrono::microseconds alarmSoundLevelRepeatInterval(AlarmSoundLevel level);

// The packaged burst of a level, relative to the asset folder.
[[nodiscard]] QString alarmSoundLevelAsset(AlarmSoundLevel level);

// One published device alarm, built fresh for every publication.
struct ActiveDeviceAlarm
{
    QString sn;
    QString deviceName;
    int alarmStatus = 0;
    QStringList reasonLabels;
    DateTime receivedAt;
    QString roomName;
    QString patientName;

    [[nodiscard]] QString displayLabel() const;
    [[nodiscard]] int alarmPriority() const;
    [[nodiscard]] QString alarmLevelLabel() const;
    [[nodiscard]] QString alarmStatusLabel() const;
    // The reasons without the lamp label the heartbeat adds when the device named no reason.
    [[nodiscard]] QStringList meaningfulReasonLabels() const;
    [[nodiscard]] QString roomPatientLabel() const;

    friend bool operator==(const ActiveDeviceAlarm&, const ActiveDeviceAlarm&) = default;
};

// The alarm of a device in a published list, by its already trimmed SN; nullptr when it has none.
[[nodiscard]] const ActiveDeviceAlarm* findActiveAlarm(const std::vector<ActiveDeviceAlarm>& alarms,
                                                       const QString& trimmedSn);

// Highest priority first, then display label, then SN (both by UTF-16 code units).
[[nodiscard]] bool alarmDisplayOrder(const ActiveDeviceAlarm& a, const ActiveDeviceAlarm& b);

} // namespace qv
