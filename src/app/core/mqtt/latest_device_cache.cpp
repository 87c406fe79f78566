/*
 * Keeps the last information, recording state and heartbeat of devices in three maps keyed by
 * trimmed SN, and bounds what devices outside the ward can occupy. Reports enter through
 * upsertDeviceInfo and noteHeartbeat, which then drop strangers beyond the bounds. The strangers'
 * list, with the next to drop at its front, and the map from SN to list node must change together.
 * setWardSns moves SNs between ward and list and refreshes the ward flag copied into the heartbeat
 * entries. Nothing here locks, so calls must not overlap across threads.
 */
#include "latest_device_cache.h"

#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/utils/record_command_status.h"

#include <algorithm>
#include <vector>

namespace qv {

namespace {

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
    // Runs last: with strangersKept at 0 the entries just stored are dropped again along with
    // their place in the list.
    noteStranger(sn, now);
}

void LatestDeviceCache::syncRecordingFromDeviceInfo(const QString& sn, const DeviceInfoMqtt& info, const DateTime& now)
{
    // The recording bit alone decides: without it the state goes, even if the report carries a
    // start time. With it, the reported start wins over the cached one, and the cached one over
    // now.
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
    const auto [entry, added] = m_heartbeats.try_emplace(key, Heartbeat{at, code, false});
    bool cameOnline = added;
    if (added) {
        entry->second.ward = m_wardSns.contains(key);
    } else {
        // Compared before the entry takes the new time. With 120 s of resyncSilence, a gap of
        // exactly 120 s is not a return, one of 121 s is, and a time earlier than the last gives a
        // negative gap and counts as still online.
        cameOnline =
            std::chrono::microseconds(at.microsSinceEpoch() - entry->second.at.microsSinceEpoch()) > resyncSilence;
        entry->second.at = at;
        entry->second.code = code;
    }
    if (entry->second.ward) {
        dropStrangersBeyondBounds(at.microsSinceEpoch());
    } else {
        noteStranger(key, at); // may forget this very entry: it is not touched after
    }
    return cameOnline;
}

void LatestDeviceCache::setWardSns(const QStringList& sns)
{
    std::unordered_set<QString, TextHash> ward;
    for (const QString& sn : sns) {
        if (const QString key = sn.trimmed(); !key.isEmpty()) {
            ward.insert(key);
        }
    }
    // A device that left the ward is a stranger from now on, heard when it was last heard; those
    // heard at the same time take their places in SN order.
    std::vector<QString> former(m_wardSns.begin(), m_wardSns.end());
    std::sort(former.begin(), former.end());
    for (const QString& sn : former) {
        if (ward.contains(sn) || m_strangerAt.contains(sn)) {
            continue;
        }
        // Zero stays for a device with cached information or recording but no heartbeat: it goes
        // to the front and, unless it reports first, the next report from another device drops it
        // as too old.
        std::int64_t heardAt = 0;
        if (const auto heartbeat = m_heartbeats.find(sn); heartbeat != m_heartbeats.end()) {
            heardAt = heartbeat->second.at.microsSinceEpoch();
        } else if (!m_deviceInfo.contains(sn) && !m_recording.contains(sn)) {
            continue;
        }
        // Placed by the time it was heard, so the oldest still leave first.
        auto before = m_strangers.begin();
        // Passing equal times keeps the SN order of the loop: with 10, 20 and 30 in the list, a
        // device heard at 20 lands just before 30.
        while (before != m_strangers.end() && before->heardAtMicros <= heardAt) {
            ++before;
        }
        m_strangerAt.insert_or_assign(sn, m_strangers.insert(before, Stranger{sn, heardAt}));
    }
    for (const QString& sn : ward) {
        if (const auto stranger = m_strangerAt.find(sn); stranger != m_strangerAt.end()) {
            // Only the place in the list goes; what was cached while the device was a stranger
            // stays for the ward.
            m_strangers.erase(stranger->second);
            m_strangerAt.erase(stranger);
        }
    }
    m_wardSns = std::move(ward);
    for (auto& [sn, heartbeat] : m_heartbeats) {
        heartbeat.ward = m_wardSns.contains(sn);
    }
    // Only the count is enforced, as no current time is given here; ages are checked at the next
    // report.
    while (m_strangers.size() > strangersKept) {
        forgetDevice(m_strangers.front().sn);
    }
}

bool LatestDeviceCache::isWardSn(const QString& sn) const
{
    return m_wardSns.contains(sn.trimmed());
}

std::size_t LatestDeviceCache::strangerCount() const
{
    return m_strangers.size();
}

std::size_t LatestDeviceCache::deviceCount() const
{
    // A set of the SNs, so a device found in all three maps counts once.
    std::set<QString> sns;
    for (const auto& [sn, info] : m_deviceInfo) {
        sns.insert(sn);
    }
    for (const auto& [sn, state] : m_recording) {
        sns.insert(sn);
    }
    for (const auto& [sn, heartbeat] : m_heartbeats) {
        sns.insert(sn);
    }
    return sns.size();
}

void LatestDeviceCache::noteStranger(const QString& sn, const DateTime& at)
{
    const std::int64_t heardAt = at.microsSinceEpoch();
    if (!m_wardSns.contains(sn)) {
        if (const auto known = m_strangerAt.find(sn); known != m_strangerAt.end()) {
            // A clock that steps back does not make a stranger look older than it was already
            // noted.
            known->second->heardAtMicros = std::max(known->second->heardAtMicros, heardAt);
            // Splicing moves the node without invalidating its iterator, so the one in
            // m_strangerAt stays good.
            m_strangers.splice(m_strangers.end(), m_strangers, known->second);
        } else {
            m_strangerAt.emplace(sn, m_strangers.insert(m_strangers.end(), Stranger{sn, heardAt}));
        }
    }
    dropStrangersBeyondBounds(heardAt);
}

void LatestDeviceCache::dropStrangersBeyondBounds(std::int64_t heardAt)
{
    // The ward's own reports keep the strangers' ages checked when no stranger speaks any more.
    while (!m_strangers.empty()
           && (m_strangers.size() > strangersKept
               || std::chrono::microseconds(heardAt - m_strangers.front().heardAtMicros) > strangerSilence)) {
        // The loop ends only because this removes the front node, which needs its SN in
        // m_strangerAt. With the defaults, a 513th stranger pushes out the first, and a silence of
        // exactly 5 minutes is still kept.
        forgetDevice(m_strangers.front().sn);
    }
}

void LatestDeviceCache::forgetDevice(const QString& sn)
{
    m_deviceInfo.erase(sn);
    m_recording.erase(sn);
    m_heartbeats.erase(sn);
    if (const auto stranger = m_strangerAt.find(sn); stranger != m_strangerAt.end()) {
        // The SN passed in may be the string inside this very node, so it must not be read after
        // this; the map entry is erased by iterator.
        m_strangers.erase(stranger->second);
        m_strangerAt.erase(stranger);
    }
}

void LatestDeviceCache::applyRecordAck(const StartEndMqtt& reply)
{
    const QString sn = reply.sn.trimmed();
    if (reply.code != 0 || reply.type != stopRecordingCommand || sn.isEmpty()) {
        return;
    }
    // A later report with the recording bit set starts the state anew; the old start time is no
    // longer there to fall back on.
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
            sns.append(sn);
        }
    }
    std::sort(sns.begin(), sns.end()); // ascending UTF-16 order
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
    m_wardSns.clear();
    for (auto& [sn, heartbeat] : m_heartbeats) {
        // Matches the emptied ward set. A heartbeat entry that remains joins the strangers' list
        // at that device's next report, unless setWardSns names it first.
        heartbeat.ward = false;
    }
    m_strangers.clear();
    m_strangerAt.clear();
}

void LatestDeviceCache::clear()
{
    clearHeartbeats();
    clearDeviceStates();
}

} // namespace qv
