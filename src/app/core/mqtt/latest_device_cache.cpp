#include "latest_device_cache.h"

#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"

namespace qv {

namespace {

constexpr int stopRecordingType = 71;

template <typename Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, const QString& sn)
{
    const auto found = map.find(sn.trimmed());
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

void LatestDeviceCache::upsertDeviceInfo(const DeviceInfoMqtt& info, const DateTime& now)
{
    const QString sn = info.deviceSn.trimmed();
    if (sn.isEmpty()) {
        return;
    }
    m_deviceInfo.insert_or_assign(sn, info);
    syncRecordingFromDeviceInfo(sn, info, now);
}

void LatestDeviceCache::syncRecordingFromDeviceInfo(const QString& sn, const DeviceInfoMqtt& info, const DateTime& now)
{
    if ((info.curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) == 0) {
        m_recording.erase(sn);
        return;
    }
    // A report without its start time keeps the start learnt earlier, so the elapsed time shown for
    // a running recording does not jump back to zero.
    DateTime startedAt = now;
    if (const auto reported = info.recordStartedAtUtc()) {
        startedAt = *reported;
    } else if (const auto cached = lookup(m_recording, sn)) {
        startedAt = cached->startedAt;
    }
    m_recording.insert_or_assign(sn, DeviceRecordingRuntimeState{true, startedAt});
}

bool LatestDeviceCache::noteHeartbeat(const QString& sn, const DateTime& at, int code)
{
    const QString key = sn.trimmed();
    if (key.isEmpty()) {
        return false;
    }
    const auto [entry, added] = m_heartbeats.try_emplace(key, Heartbeat{at, code});
    if (added) {
        return true;
    }
    const bool cameOnline =
        std::chrono::microseconds(at.microsSinceEpoch() - entry->second.at.microsSinceEpoch()) > resyncSilence;
    entry->second = Heartbeat{at, code};
    return cameOnline;
}

void LatestDeviceCache::applyRecordAck(const StartEndMqtt& reply)
{
    const QString sn = reply.sn.trimmed();
    if (reply.code != 0 || reply.type != stopRecordingType || sn.isEmpty()) {
        return;
    }
    m_recording.erase(sn);
    const auto info = m_deviceInfo.find(sn);
    if (info != m_deviceInfo.end()) {
        info->second.setRecording(false);
    }
}

std::optional<DeviceInfoMqtt> LatestDeviceCache::deviceInfo(const QString& sn) const
{
    return lookup(m_deviceInfo, sn);
}

std::optional<DeviceRecordingRuntimeState> LatestDeviceCache::recording(const QString& sn) const
{
    return lookup(m_recording, sn);
}

std::optional<DateTime> LatestDeviceCache::heartbeatAt(const QString& sn) const
{
    const auto heartbeat = lookup(m_heartbeats, sn);
    return heartbeat ? std::optional(heartbeat->at) : std::nullopt;
}

std::optional<int> LatestDeviceCache::heartbeatCode(const QString& sn) const
{
    const auto heartbeat = lookup(m_heartbeats, sn);
    return heartbeat ? std::optional(heartbeat->code) : std::nullopt;
}

QStringList LatestDeviceCache::onlineSns(const DateTime& now) const
{
    QStringList sns;
    for (const auto& [sn, heartbeat] : m_heartbeats) {
        if (std::chrono::microseconds(now.microsSinceEpoch() - heartbeat.at.microsSinceEpoch()) <= onlineWindow) {
            sns.append(sn); // the map keeps its keys in ascending UTF-16 order
        }
    }
    return sns;
}

void LatestDeviceCache::clearHeartbeats()
{
    m_heartbeats.clear();
}

void LatestDeviceCache::clearDeviceStates()
{
    m_deviceInfo.clear();
    m_recording.clear();
}

void LatestDeviceCache::clear()
{
    clearHeartbeats();
    clearDeviceStates();
}

} // namespace qv
