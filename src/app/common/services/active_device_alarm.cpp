/*
 * Turns a raw alarm status into a level, and the level into a rank, a sound and display texts. The
 * rank also drives the list order, so what sounds and what is listed first follow one scale.
 */
#include "active_device_alarm.h"

#include <algorithm>

namespace qv {

std::optional<AlarmSoundLevel> alarmSoundLevelOf(int alarmStatus)
{
    // Higher bits are masked off: status 6 gives 6 & 3 = 2, medium, and status 4 gives 0, no
    // level.
    switch (alarmStatus & 3) {
    case 1:
        return AlarmSoundLevel::high;
    case 2:
        return AlarmSoundLevel::medium;
    case 3:
        return AlarmSoundLevel::low;
    default:
        return std::nullopt;
    }
}

int alarmSoundLevelRank(AlarmSoundLevel level)
{
    // The rank runs opposite to the device's code, where 1 is the most urgent, so raw statuses
    // must not be compared for urgency.
    switch (level) {
    case AlarmSoundLevel::high:
        return 3;
    case AlarmSoundLevel::medium:
        return 2;
    case AlarmSoundLevel::low:
        return 1;
    }
    return 0;
}

std::chrono::microseconds alarmSoundLevelRepeatInterval(AlarmSoundLevel level)
{
    return level == AlarmSoundLevel::high ? std::chrono::seconds(15) : std::chrono::seconds(30);
}

QString alarmSoundLevelAsset(AlarmSoundLevel level)
{
    switch (level) {
    case AlarmSoundLevel::high:
        return QStringLiteral("audio/alarm_hi_burst.wav");
    case AlarmSoundLevel::medium:
        return QStringLiteral("audio/med_lev.wav");
    case AlarmSoundLevel::low:
        return QStringLiteral("audio/alarm_low_burst.wav");
    }
    return {};
}

QString ActiveDeviceAlarm::displayLabel() const
{
    const QString name = deviceName.trimmed();
    // A name of only spaces counts as missing and falls back to the SN.
    return name.isEmpty() ? sn : name;
}

int ActiveDeviceAlarm::alarmPriority() const
{
    const auto level = alarmSoundLevelOf(alarmStatus);
    // No level ranks 0, below low at 1.
    return level ? alarmSoundLevelRank(*level) : 0;
}

QString ActiveDeviceAlarm::alarmLevelLabel() const
{
    switch (alarmStatus & 3) {
    case 1:
        return QStringLiteral("高级告警");
    case 2:
        return QStringLiteral("中级告警");
    case 3:
        return QStringLiteral("低级告警");
    default:
        return QStringLiteral("无告警");
    }
}

QString ActiveDeviceAlarm::alarmStatusLabel() const
{
    switch (alarmStatus & 3) {
    case 1:
        return QStringLiteral("红灯闪烁");
    case 2:
        return QStringLiteral("黄灯闪烁");
    case 3:
        return QStringLiteral("黄灯常亮");
    default:
        return QStringLiteral("无报警");
    }
}

QStringList ActiveDeviceAlarm::meaningfulReasonLabels() const
{
    // For status 1 this is "红灯闪烁报警". Labels are trimmed only for the comparison; those kept stay
    // as they came.
    const QString lampLabel = alarmStatusLabel() + QStringLiteral("报警");
    QStringList labels;
    for (const QString& label : reasonLabels) {
        if (label.trimmed() != lampLabel) {
            labels.append(label);
        }
    }
    return labels;
}

QString ActiveDeviceAlarm::roomPatientLabel() const
{
    const QString room = roomName.trimmed();
    const QString patient = patientName.trimmed();
    return (room.isEmpty() ? QStringLiteral("未分配房间") : room) + QStringLiteral(" / ")
           + (patient.isEmpty() ? QStringLiteral("未绑定患者") : patient);
}

const ActiveDeviceAlarm* findActiveAlarm(const std::vector<ActiveDeviceAlarm>& alarms, const QString& trimmedSn)
{
    const auto found = std::ranges::find(alarms, trimmedSn, &ActiveDeviceAlarm::sn);
    // Points into the caller's vector, so it is valid only while that vector lives and is not
    // reallocated.
    return found != alarms.end() ? &*found : nullptr;
}

bool alarmDisplayOrder(const ActiveDeviceAlarm& a, const ActiveDeviceAlarm& b)
{
    if (a.alarmPriority() != b.alarmPriority()) {
        return a.alarmPriority() > b.alarmPriority();
    }
    const int byLabel = QString::compare(a.displayLabel(), b.displayLabel());
    if (byLabel != 0) {
        return byLabel < 0;
    }
    // Devices sharing a name are told apart by SN. Equal entries yield false both ways, as a sort
    // comparator must.
    return QString::compare(a.sn, b.sn) < 0;
}

} // namespace qv
