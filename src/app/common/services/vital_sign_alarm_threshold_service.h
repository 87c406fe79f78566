#pragma once

#include "common/entities/settings/setting_records.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "toolkit/observable.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace qv {

// The station's one cache of the heart-rate and respiration alarm limits the server holds: ward 0
// is the global setting, every other ward has limits of its own or follows the global ones. A
// session counter and a revision per ward make a reply that was overtaken by a logout, a newer
// load or a save fail instead of overwriting newer data. After every save the new limits are
// pushed to the online devices. Registered once at start; every session change clears it.
class VitalSignAlarmThresholdService : public Controller
{
    Q_OBJECT

public:
    using WardSettings = std::map<std::int64_t, VitalSignAlarmThresholdSettingModel>;
    using DeviceWardIds = std::map<QString, std::int64_t>;

    // The limits used before anything came from the server; they flag no value.
    [[nodiscard]] static VitalSignAlarmThresholdSettingModel builtInDefault()
    {
        return {};
    }

    static VitalSignAlarmThresholdService& ensureRegistered();

    Observable<VitalSignAlarmThresholdSettingModel> globalSetting{builtInDefault()};
    Observable<WardSettings> wardSettings; // ward 0 included once loaded
    Observable<DeviceWardIds> deviceWardIds;
    Observable<quint64> globalRevision{0}; // bumped by every save of the global limits
    Observable<quint64> sessionCounter{0}; // the session generation after each session clear

    // Pages capture it and drop their own late results when it has changed.
    [[nodiscard]] quint64 sessionGeneration() const
    {
        return m_sessionGeneration;
    }

    // One request per ward at a time: callers while one is in flight share it. Fails with
    // "科室无效" for a negative ward and "科室请求已失效" when a logout, a newer load or a save
    // overtook the reply; the server call's own failures pass through.
    QCoro::Task<VitalSignAlarmThresholdSettingModel> loadWard(std::int64_t wardId);
    // The global limits.
    QCoro::Task<VitalSignAlarmThresholdSettingModel> refresh();

    // Puts a record into the cache (ignored for a negative ward).
    void update(const VitalSignAlarmThresholdSettingModel& record);

    // Saves one ward's limits (0: the global ones) and starts pushing them to the online devices
    // without waiting. Fails with "科室无效" for a negative ward and "登录会话已失效" when the
    // session ended before the server answered (nothing cached, nothing pushed).
    QCoro::Task<VitalSignAlarmThresholdSettingModel> save(std::int64_t wardId,
                                                          bool useGlobalThresholds,
                                                          std::int64_t heartRateLower,
                                                          std::int64_t heartRateUpper,
                                                          std::int64_t respirationRateLower,
                                                          std::int64_t respirationRateUpper,
                                                          QString reason);

    // The limits of a ward for display, at once from the cache: the built-in default for a ward
    // below 1 or one not loaded yet. A missing ward is loaded in the background, once per ward and
    // session, starting in a later turn of the event loop; the cache then notifies.
    [[nodiscard]] VitalSignAlarmThresholdSettingModel forWard(std::optional<std::int64_t> wardId);
    // The limits of a device: its own ward id (1 or more) decides; else the ward learnt for its
    // trimmed SN; else the built-in default while the device's ward is looked up once in the
    // background (a reply overtaken by a logout or a save of the global limits is dropped).
    [[nodiscard]] VitalSignAlarmThresholdSettingModel forDevice(const QString& deviceSn,
                                                                std::optional<std::int64_t> wardId);

    // Forgets every ward, device and load of the session, and the threshold-command session.
    void clearSession();

    void onClose() override;

private:
    QCoro::Task<> runLoad(std::int64_t wardId,
                          quint64 generation,
                          quint64 revision,
                          Completion<VitalSignAlarmThresholdSettingModel> load);
    [[nodiscard]] quint64 wardRevision(std::int64_t wardId) const;
    QCoro::Task<> loadWardInBackground(std::int64_t wardId, quint64 generation);
    QCoro::Task<> lookUpDeviceInBackground(QString sn, quint64 generation, quint64 revision);

    quint64 m_sessionGeneration = 0;
    std::set<QString> m_requestedDeviceSns;    // ward lookups of devices started
    std::set<std::int64_t> m_requestedWardIds; // background loads started by the ward lookup
    std::map<std::int64_t, Completion<VitalSignAlarmThresholdSettingModel>> m_inFlightLoads;
    std::map<std::int64_t, quint64> m_wardRevisions; // absent = 0
};

} // namespace qv
