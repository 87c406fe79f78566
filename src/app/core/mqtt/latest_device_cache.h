#pragma once

#include "common/entities/device/device_info_mqtt.h"
#include "toolkit/date_time.h"
#include "toolkit/text_hash.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qv {

struct StartEndMqtt;

// A device known to be recording, and since when.
struct DeviceRecordingRuntimeState
{
    bool recording = true;
    DateTime startedAt;

    friend bool operator==(const DeviceRecordingRuntimeState&, const DeviceRecordingRuntimeState&) = default;
};

// The latest state the station heard of each device during one signed-in session: device
// information, recording state and the time and code of the last MQTT heartbeat. Pages read it when
// they open, to show a device at once rather than at its next report. Keys are trimmed SNs; a blank
// SN is never stored and every lookup of one gives nothing. Readers get copies.
//
// Any device on the broker may report, the ward's or not, under any SN it likes: the devices the
// home shows (setWardSns) are kept for the session, every other SN is a stranger, kept at most
// strangerSilence after it was last heard and only the strangersKept last heard ones.
class LatestDeviceCache
{
public:
    // The devices of the signed-in user's ward, as the home has loaded them; replaces the last set.
    void setWardSns(const QStringList& sns);
    [[nodiscard]] bool isWardSn(const QString& sn) const;
    // Strangers held now (in any of the caches).
    [[nodiscard]] std::size_t strangerCount() const;
    // SNs with an entry in any of the caches.
    [[nodiscard]] std::size_t deviceCount() const;

    // Stores a copy and brings the recording state in line with its recording bit.
    void upsertDeviceInfo(const DeviceInfoMqtt& info, const DateTime& now);

    // Notes a heartbeat; true when the device counts as newly online: no heartbeat was noted for it
    // before, or the previous one lies more than the resync silence back.
    bool noteHeartbeat(const QString& sn, const DateTime& at, int code);

    // A successful stop-recording reply (type 71, code 0) ends the recording state and clears the
    // recording bit of the cached information; any other reply changes nothing.
    void applyRecordAck(const StartEndMqtt& reply);

    [[nodiscard]] std::optional<DeviceInfoMqtt> deviceInfo(const QString& sn) const;
    [[nodiscard]] std::optional<DeviceRecordingRuntimeState> recording(const QString& sn) const;
    [[nodiscard]] std::optional<DateTime> heartbeatAt(const QString& sn) const;
    [[nodiscard]] std::optional<int> heartbeatCode(const QString& sn) const;

    // SNs whose last heartbeat lies at most the online window before now (a time after now counts
    // too), in ascending text order.
    [[nodiscard]] QStringList onlineSns(const DateTime& now) const;

    void clearHeartbeats();
    // Also forgets the ward's devices and the strangers.
    void clearDeviceStates();
    void clear();

    std::chrono::microseconds onlineWindow = std::chrono::seconds(10);
    std::chrono::microseconds resyncSilence = std::chrono::seconds(120);
    std::size_t strangersKept = 512;
    std::chrono::microseconds strangerSilence = std::chrono::minutes(5);

private:
    void syncRecordingFromDeviceInfo(const QString& sn, const DeviceInfoMqtt& info, const DateTime& now);
    // Notes that a stranger was heard at `at` and drops the strangers beyond the bounds.
    void noteStranger(const QString& sn, const DateTime& at);
    // Drops the strangers beyond the bounds as of `heardAt`.
    void dropStrangersBeyondBounds(std::int64_t heardAt);
    void forgetDevice(const QString& sn);

    struct Stranger
    {
        QString sn;
        std::int64_t heardAtMicros = 0;
    };

    std::unordered_set<QString, TextHash> m_wardSns;
    // Strangers, the least recently heard first, and where each stands in that order.
    std::list<Stranger> m_strangers;
    std::map<QString, std::list<Stranger>::iterator> m_strangerAt;

    // Each device reports its information every few seconds: looked up by hash, not by ordered
    // text comparisons.
    std::unordered_map<QString, DeviceInfoMqtt, TextHash> m_deviceInfo;
    std::map<QString, DeviceRecordingRuntimeState> m_recording;

    struct Heartbeat
    {
        DateTime at;
        int code = 0;
        // Whether the SN is one of the ward's, as m_wardSns says: set when the entry is made and
        // again whenever the ward's set changes, so a ward device's heartbeat needs no second lookup.
        bool ward = false;
    };

    // Every device's heartbeat each second: one entry holds all, so a heartbeat is one lookup.
    std::unordered_map<QString, Heartbeat, TextHash> m_heartbeats;
};

} // namespace qv
