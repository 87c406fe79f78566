/*
 * Answers which vital-sign alarm limits apply to a ward or device from an in-memory cache, and
 * fetches what is missing through SettingAPI. forWard() and forDevice() return at once, with the
 * built-in default until a background request has filled the cache, whereas loadWard() and save()
 * wait for the reply. Since replies can arrive late, each is checked against counters noted before
 * the request: the session generation, raised by clearSession(), and for loads a revision per
 * ward, for device lookups the global revision. Ward 0 stands for the global limits throughout.
 */
#include "vital_sign_alarm_threshold_service.h"

#include "common/apis/setting_api.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QPointer>
#include <QTimer>

#include <exception>

namespace qv {

namespace {

const QString invalidWard = QStringLiteral("科室无效");
const QString staleLoad = QStringLiteral("科室请求已失效");
const QString sessionEnded = QStringLiteral("登录会话已失效");

} // namespace

VitalSignAlarmThresholdService& VitalSignAlarmThresholdService::ensureRegistered()
{
    if (auto* existing = registry().tryFind<VitalSignAlarmThresholdService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<VitalSignAlarmThresholdService>(), {}, true);
}

QCoro::Task<VitalSignAlarmThresholdSettingModel> VitalSignAlarmThresholdService::loadWard(std::int64_t wardId)
{
    if (wardId < 0) {
        throw StateError(invalidWard);
    }
    // Callers that ask for a ward already being loaded join that load: three calls for ward 7 make
    // one request, and all three get its result or its failure.
    if (const auto inFlight = m_inFlightLoads.find(wardId); inFlight != m_inFlightLoads.end()) {
        // Copied out of the map, because runLoad() erases the entry before it completes the load.
        const Completion<VitalSignAlarmThresholdSettingModel> shared = inFlight->second;
        VitalSignAlarmThresholdSettingModel record = co_await shared.wait();
        co_return record;
    }
    const quint64 generation = m_sessionGeneration;
    // A ward without an entry starts at 0, so its first load carries revision 1.
    const quint64 revision = ++m_wardRevisions[wardId];
    const Completion<VitalSignAlarmThresholdSettingModel> load;
    // Entered before the load starts: runLoad() removes the entry, and a load that ended earlier
    // would leave it behind, to be joined by later callers.
    m_inFlightLoads.insert_or_assign(wardId, load);
    detach(runLoad(wardId, generation, revision, load));
    VitalSignAlarmThresholdSettingModel record = co_await load.wait();
    co_return record;
}

// Carries out one load and settles it on each path, since the callers in loadWard() wait on
// nothing else.
QCoro::Task<> VitalSignAlarmThresholdService::runLoad(std::int64_t wardId,
                                                      quint64 generation,
                                                      quint64 revision,
                                                      Completion<VitalSignAlarmThresholdSettingModel> load)
{
    const QPointer<VitalSignAlarmThresholdService> self(this);
    std::optional<VitalSignAlarmThresholdSettingModel> record;
    std::exception_ptr failure;
    try {
        record = co_await SettingAPI::getVitalSignAlarmThresholdSetting(wardId, true);
    } catch (...) {
        // Kept for later, so that the entry in m_inFlightLoads is removed before the waiters hear
        // of the failure.
        failure = std::current_exception();
    }
    // The service may have been destroyed during the request, so no member is touched before this
    // check.
    if (!self) {
        load.fail(std::make_exception_ptr(StateError(staleLoad)));
        co_return;
    }
    // Removes only its own entry: save() or clearSession() may have dropped it meanwhile, and a
    // newer load of the same ward may have taken its place.
    if (const auto inFlight = m_inFlightLoads.find(wardId);
        inFlight != m_inFlightLoads.end() && inFlight->second == load) {
        m_inFlightLoads.erase(inFlight);
    }
    if (failure) {
        load.fail(failure);
        co_return;
    }
    // A load sent with revision 1 is refused once a save has raised the ward to 2; otherwise its
    // older limits would overwrite the saved ones.
    if (generation != m_sessionGeneration || revision != wardRevision(wardId)) {
        load.fail(std::make_exception_ptr(StateError(staleLoad)));
        co_return;
    }
    // The cache is filled before the waiters resume, so they already find the new limits in it.
    update(*record);
    load.complete(*record);
}

QCoro::Task<VitalSignAlarmThresholdSettingModel> VitalSignAlarmThresholdService::refresh()
{
    VitalSignAlarmThresholdSettingModel record = co_await loadWard(0);
    co_return record;
}

void VitalSignAlarmThresholdService::update(const VitalSignAlarmThresholdSettingModel& record)
{
    if (record.wardId < 0) {
        return;
    }
    wardSettings.update([&](WardSettings& wards) { wards.insert_or_assign(record.wardId, record); });
    // The global limits are held twice, as ward 0 in the map and in globalSetting; setting both
    // here keeps them equal.
    if (record.wardId == 0) {
        globalSetting.set(record);
    }
}

QCoro::Task<VitalSignAlarmThresholdSettingModel> VitalSignAlarmThresholdService::save(std::int64_t wardId,
                                                                                      bool useGlobalThresholds,
                                                                                      std::int64_t heartRateLower,
                                                                                      std::int64_t heartRateUpper,
                                                                                      std::int64_t respirationRateLower,
                                                                                      std::int64_t respirationRateUpper,
                                                                                      QString reason)
{
    if (wardId < 0) {
        throw StateError(invalidWard);
    }
    const QPointer<VitalSignAlarmThresholdService> self(this);
    const quint64 generation = m_sessionGeneration;
    ++m_wardRevisions[wardId]; // a load of this ward in flight now fails as stale
    const VitalSignAlarmThresholdSettingModel saved =
        co_await SettingAPI::updateVitalSignAlarmThresholdSetting(wardId,
                                                                  useGlobalThresholds,
                                                                  heartRateLower,
                                                                  heartRateUpper,
                                                                  respirationRateLower,
                                                                  respirationRateUpper,
                                                                  reason);
    // The reply belongs to a session that is over, so it must not enter the cache of the next one.
    if (!self || generation != m_sessionGeneration) {
        throw StateError(sessionEnded);
    }
    // Raised again for loads begun while the save was under way, which may have read the old
    // limits: the save moves 1 to 2, such a load takes 3, and 4 makes it stale.
    ++m_wardRevisions[wardId];
    // Without this the next loadWard() would join a load that is bound to fail.
    m_inFlightLoads.erase(wardId);
    if (wardId == 0) {
        // Wards that follow the global limits now have other limits than cached: they are loaded
        // again on their next lookup. Wards with limits of their own and the device links stay.
        globalRevision.set(globalRevision.get() + 1);
        // Lets devices be looked up again; replies still on their way carry the old global
        // revision and are dropped.
        m_requestedDeviceSns.clear();
        // Makes loads of the other wards stale too, as their replies may predate the new global
        // limits. Ward 0 has already been raised above.
        for (auto& [ward, revision] : m_wardRevisions) {
            if (ward > 0) {
                ++revision;
            }
        }
        m_inFlightLoads.clear();
        // forWard() asks once per entry in this set, so wards dropped from the cache below would
        // otherwise stay on the default.
        m_requestedWardIds.clear();
        wardSettings.update([](WardSettings& wards) {
            std::erase_if(wards, [](const auto& entry) { return entry.first > 0 && entry.second.useGlobalThresholds; });
        });
    }
    update(saved);
    // The command service is optional: without it the save still counts and nothing is sent on.
    // The flag tells it whether the limits are the global ones.
    if (auto* commands = registry().tryFind<AlarmThreshold75CommandService>()) {
        detach(commands->syncAllOnline(saved, wardId == 0));
    }
    co_return saved;
}

VitalSignAlarmThresholdSettingModel VitalSignAlarmThresholdService::forWard(std::optional<std::int64_t> wardId)
{
    // Ward 0, the global limits, is never a card's ward: a card without a ward flags nothing.
    if (!wardId || *wardId < 1) {
        return builtInDefault();
    }
    const auto& wards = wardSettings.get();
    if (const auto cached = wards.find(*wardId); cached != wards.end()) {
        return cached->second;
    }
    // Only the first miss inserts the ward, so repeated lookups while the load is pending queue no
    // further requests.
    if (m_requestedWardIds.insert(*wardId).second) {
        const quint64 generation = m_sessionGeneration;
        const std::int64_t ward = *wardId;
        const QPointer<VitalSignAlarmThresholdService> self(this);
        // Never inside the call: a card asks while it paints.
        QTimer::singleShot(0, this, [self, ward, generation] {
            if (self) {
                detach(self->loadWardInBackground(ward, generation));
            }
        });
    }
    return builtInDefault();
}

QCoro::Task<> VitalSignAlarmThresholdService::loadWardInBackground(std::int64_t wardId, quint64 generation)
{
    // The session was cleared before the timer fired. That also emptied m_requestedWardIds, so the
    // new session can ask for itself.
    if (generation != m_sessionGeneration) {
        co_return;
    }
    try {
        co_await loadWard(wardId);
    } catch (const std::exception&) {
        // The ward stays requested: it is tried again after the next session clear or global save.
    }
}

// The ward given by the caller wins, then the ward learnt for the device; only when both are
// missing is the device itself looked up.
VitalSignAlarmThresholdSettingModel VitalSignAlarmThresholdService::forDevice(const QString& deviceSn,
                                                                              std::optional<std::int64_t> wardId)
{
    // Noted before the request, so that a global save made before the reply arrives can be
    // recognised.
    const quint64 revision = globalRevision.get();
    if (wardId && *wardId >= 1) {
        return forWard(wardId);
    }
    // Trimmed so that " A1 " and "A1" share one link and one request.
    const QString sn = deviceSn.trimmed();
    const auto& learnt = deviceWardIds.get();
    if (const auto ward = learnt.find(sn); !sn.isEmpty() && ward != learnt.end()) {
        return forWard(ward->second);
    }
    if (sn.isEmpty()) {
        return builtInDefault();
    }
    if (m_requestedDeviceSns.insert(sn).second) {
        const quint64 generation = m_sessionGeneration;
        const QPointer<VitalSignAlarmThresholdService> self(this);
        QTimer::singleShot(0, this, [self, sn, generation, revision] {
            if (self) {
                detach(self->lookUpDeviceInBackground(sn, generation, revision));
            }
        });
    }
    return builtInDefault();
}

QCoro::Task<> VitalSignAlarmThresholdService::lookUpDeviceInBackground(QString sn, quint64 generation, quint64 revision)
{
    if (generation != m_sessionGeneration) {
        co_return;
    }
    const QPointer<VitalSignAlarmThresholdService> self(this);
    std::optional<VitalSignAlarmThresholdSettingModel> reply;
    try {
        reply = co_await SettingAPI::getDeviceVitalSignAlarmThresholdSetting(sn);
    } catch (const std::exception&) {
        co_return; // asked once per session: the SN stays looked up
    }
    if (!self || generation != m_sessionGeneration || revision != globalRevision.get()) {
        co_return;
    }
    const std::int64_t ward = reply->wardId;
    // A ward whose own load or save began in this session keeps what that brings.
    if (!m_wardRevisions.contains(ward)) {
        wardSettings.update([&](WardSettings& wards) { wards.insert_or_assign(ward, *reply); });
    }
    // Stored after the limits, so a lookup that follows the link finds them cached. The link is
    // kept even if the reply's limits were passed over.
    deviceWardIds.update([&](DeviceWardIds& wards) { wards.insert_or_assign(sn, ward); });
}

void VitalSignAlarmThresholdService::clearSession()
{
    // Requests under way are not stopped; the raised generation makes their replies count as stale
    // when they arrive.
    ++m_sessionGeneration;
    m_inFlightLoads.clear();
    // Revisions start over from 0, so an old load and a new one may both carry revision 1; the
    // generation is what tells them apart.
    m_wardRevisions.clear();
    m_requestedWardIds.clear();
    wardSettings.set({});
    deviceWardIds.set({});
    m_requestedDeviceSns.clear();
    globalSetting.set(builtInDefault());
    // Published after the caches are emptied, so whoever reacts to the new session no longer finds
    // the old limits.
    sessionCounter.set(m_sessionGeneration);
    if (auto* commands = registry().tryFind<AlarmThreshold75CommandService>()) {
        commands->clearSession();
    }
}

void VitalSignAlarmThresholdService::onClose()
{
    clearSession();
}

quint64 VitalSignAlarmThresholdService::wardRevision(std::int64_t wardId) const
{
    // Uses find() and not operator[], which would insert an entry: lookUpDeviceInBackground()
    // takes the mere presence of one as a load or save having begun.
    const auto it = m_wardRevisions.find(wardId);
    return it == m_wardRevisions.end() ? 0 : it->second;
}

} // namespace qv
