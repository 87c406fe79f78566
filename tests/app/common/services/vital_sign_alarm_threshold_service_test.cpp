/*
 * Checks how a threshold cache loads, saves and forgets alarm limits while requests overlap,
 * against a fake server. A test typically holds a server route, starts a call without waiting for
 * it, lets something else overtake it, releases the route and then reads the outcome from Pending.
 * The fixture registers its own command service, which takes the online devices from m_online and
 * notes each publish in m_pushedTo, so a save can be followed from the cache to the device topics.
 * Held routes must be released before a pending call can finish.
 */
#include "api_test_fixture.h"
#include "common/apis/setting_api.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/fake_threshold_routes.h"
#include "test_support.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using AlarmRoute = test::FakeThresholdRoutes::Route;
using test::await;
using test::waitUntil;

constexpr const char* alarmCardiologyDevice = "QV2401000101"; // ward 3, limits of its own
constexpr const char* respiratoryDevice = "QV2401000201";     // ward 5, follows the global limits

// A running task whose outcome the test reads later.
template <typename T>
struct Pending
{
    // Both outcomes sit behind shared pointers, so the copy inside the running coroutine and the
    // copy returned to the test see the same result.
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    std::shared_ptr<QString> failure = std::make_shared<QString>();

    // A failure counts only through its text, so an Exception with an empty message would leave
    // this false for good.
    [[nodiscard]] bool isDone() const
    {
        return value->has_value() || !failure->isEmpty();
    }
};

template <typename T>
Pending<T> start(QCoro::Task<T> task)
{
    // QCoro tasks run at once up to their first suspension, so a call that is refused early has
    // already filled in failure when this returns.
    Pending<T> pending;
    // Task and result are passed as parameters because a coroutine keeps its parameters in its own
    // frame. Captures would live in the temporary lambda, which is gone after this statement while
    // the coroutine may still be suspended.
    [](QCoro::Task<T> inner, Pending<T> out) -> QCoro::Task<> {
        try {
            out.value->emplace(co_await std::move(inner));
        } catch (const Exception& e) {
            *out.failure = e.message();
        }
    }(std::move(task), pending);
    return pending;
}

// The cache against the fake back-end over HTTPS, with an alarm-threshold command service of its
// own whose publisher records what the online devices would receive.
class ThresholdCacheTest : public test::WardApiFixture
{
protected:
    ThresholdCacheTest()
    {
        // The service registered before is taken out first, so that the one with the recording
        // publisher takes its place.
        registry().remove<AlarmThreshold75CommandService>({}, true);
        // The online list is read from m_online at each call, so a test may fill it after
        // construction.
        auto commands = std::make_shared<AlarmThreshold75CommandService>(
            [this](const DateTime&) { return m_online; },
            [this](const QString& topic, const QByteArray&, int) -> QCoro::Task<> {
                m_pushedTo << topic;
                co_return;
            },
            [](QString sn) { return SettingAPI::getDeviceVitalSignAlarmThresholdSetting(std::move(sn)); });
        // The publisher only notes the topic and nothing here answers it, so the wait for an
        // acknowledgement is kept short.
        commands->setAckTimeout(10ms);
        m_commands = &registry().put(commands, {}, true);
    }

    ~ThresholdCacheTest() override
    {
        // A test that stops at a failed ASSERT may leave a route held. Releasing both here lets
        // those requests end before the fixture goes.
        m_routes->release(AlarmRoute::wardRead);
        m_routes->release(AlarmRoute::save);
        // The command service's lambdas capture this fixture, so it leaves the registry while the
        // members still exist.
        registry().remove<AlarmThreshold75CommandService>({}, true);
    }

    // Ward id 0 addresses the global limits. Only the lower heart rate varies, so each test can
    // recognise its own save by that number.
    QCoro::Task<VitalSignAlarmThresholdSettingModel> saveGlobal(std::int64_t heartRateLower)
    {
        return m_cache.save(0, false, heartRateLower, 115, 11, 25, QStringLiteral("夜班调整"));
    }

    std::shared_ptr<test::FakeThresholdRoutes> m_routes = test::installThresholdRoutes(m_backend, m_ward);
    VitalSignAlarmThresholdService m_cache;
    AlarmThreshold75CommandService* m_commands = nullptr;
    QStringList m_online;
    QStringList m_pushedTo;
};

TEST_F(ThresholdCacheTest, ConcurrentLoadsOfOneWardShareOneRequest)
{
    m_routes->hold(AlarmRoute::wardRead);
    const auto first = start(m_cache.loadWard(3));
    const auto second = start(m_cache.loadWard(3));
    // A held request is already counted on arrival, so 1 here means the load is in flight and not
    // yet answered.
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(AlarmRoute::wardRead) == 1; }));
    m_routes->release(AlarmRoute::wardRead);
    ASSERT_TRUE(waitUntil([&] { return first.isDone() && second.isDone(); }));
    ASSERT_TRUE(first.value->has_value() && second.value->has_value());
    EXPECT_EQ(first.value->value().heartRateLower, 55);
    EXPECT_EQ(second.value->value(), first.value->value());
    // Counted again after both calls ended, to catch a second request sent late.
    EXPECT_EQ(m_routes->requestCount(AlarmRoute::wardRead), 1);
    EXPECT_EQ(m_cache.wardSettings.get().at(3).heartRateLower, 55);
}

TEST_F(ThresholdCacheTest, ALoadOvertakenByASaveFailsAndTheSavedLimitsStay)
{
    m_routes->hold(AlarmRoute::wardRead);
    const auto load = start(m_cache.loadWard(3));
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(AlarmRoute::wardRead) == 1; }));
    // The save completes while the older read is still held, so the read's answer, with 55 as
    // lower limit, arrives after 50 was stored.
    const auto saved = await(m_cache.save(3, false, 50, 120, 9, 25, QStringLiteral("科室要求")));
    EXPECT_EQ(saved.heartRateLower, 50);
    m_routes->release(AlarmRoute::wardRead);
    ASSERT_TRUE(waitUntil([&] { return load.isDone(); }));
    EXPECT_EQ(*load.failure, QStringLiteral("科室请求已失效"));
    EXPECT_EQ(m_cache.wardSettings.get().at(3), saved);

    // Negative ids are refused before any suspension, which is why failure can be read without
    // waiting.
    EXPECT_EQ(start(m_cache.loadWard(-1)).failure->toStdString(), "科室无效");
    EXPECT_EQ(start(m_cache.save(-2, false, 60, 100, 12, 20, {})).failure->toStdString(), "科室无效");
}

TEST_F(ThresholdCacheTest, AGlobalSaveOutdatesWardsThatFollowItAndKeepsWardsWithTheirOwn)
{
    struct Case
    {
        const char* name;
        bool hasOwnLimits;
    };

    for (const Case c : {Case{"ward 5 follows the global limits", false}, Case{"ward 5 has its own", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one cache, so each begins with an empty session. The server's counters
        // run on, hence readsBefore and revision as baselines.
        m_cache.clearSession();
        if (c.hasOwnLimits) {
            m_routes->setWardLimits(5, {52, 118, 9, 26});
        } else {
            m_routes->setWardFollowsGlobal(5);
        }
        (void)await(m_cache.loadWard(5));
        const quint64 revision = m_cache.globalRevision.get();
        const int readsBefore = m_routes->requestCount(AlarmRoute::wardRead);

        m_routes->hold(AlarmRoute::wardRead);
        const auto load = start(m_cache.loadWard(5));
        ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(AlarmRoute::wardRead) == readsBefore + 1; }));
        const auto saved = await(saveGlobal(62));
        m_routes->release(AlarmRoute::wardRead);
        ASSERT_TRUE(waitUntil([&] { return load.isDone(); }));

        EXPECT_EQ(*load.failure, QStringLiteral("科室请求已失效"));
        EXPECT_EQ(m_cache.globalSetting.get(), saved);
        EXPECT_EQ(m_cache.globalRevision.get(), revision + 1);
        // The global save drops ward 5 when it follows the global limits and keeps the entry when
        // it has its own. The overtaken load fails in both cases.
        EXPECT_EQ(m_cache.wardSettings.get().contains(5), c.hasOwnLimits);
        // A fresh lookup is a fresh request and sees the new global limits where the ward follows them.
        EXPECT_EQ(await(m_cache.loadWard(5)).heartRateLower, c.hasOwnLimits ? 52 : 62);
    }
}

TEST_F(ThresholdCacheTest, ASavePushesTheNewLimitsToTheOnlineDevicesOfItsScope)
{
    m_online = {QString::fromLatin1(alarmCardiologyDevice), QString::fromLatin1(respiratoryDevice)};
    (void)await(saveGlobal(63));
    // Each online device is looked up once to learn its limits, two in all, though only one of
    // them is then sent anything.
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(AlarmRoute::deviceRead) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !m_pushedTo.isEmpty(); }));
    EXPECT_EQ(m_pushedTo, QStringList{QStringLiteral("bio/") + respiratoryDevice})
        << "the cardiology ward keeps limits of its own";

    m_pushedTo.clear();
    (void)await(m_cache.save(3, false, 50, 120, 9, 25, QStringLiteral("科室要求")));
    // The request count is not reset, so two more lookups make 4. This time only the device of
    // ward 3 is in scope.
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(AlarmRoute::deviceRead) == 4; }));
    ASSERT_TRUE(waitUntil([&] { return !m_pushedTo.isEmpty(); }));
    EXPECT_EQ(m_pushedTo, QStringList{QStringLiteral("bio/") + alarmCardiologyDevice});
}

TEST_F(ThresholdCacheTest, ASaveAnsweredAfterLogoutFailsAndPushesNothing)
{
    m_online = {QString::fromLatin1(respiratoryDevice)};
    m_routes->hold(AlarmRoute::save);
    const auto save = start(saveGlobal(64));
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(AlarmRoute::save) == 1; }));
    // The session ends while the server still holds the save, so its answer belongs to a session
    // that no longer exists.
    m_cache.clearSession();
    m_routes->release(AlarmRoute::save);
    ASSERT_TRUE(waitUntil([&] { return save.isDone(); }));
    EXPECT_EQ(*save.failure, QStringLiteral("登录会话已失效"));
    EXPECT_TRUE(m_cache.wardSettings.get().empty());
    EXPECT_EQ(m_cache.globalSetting.get(), VitalSignAlarmThresholdService::builtInDefault());
    EXPECT_EQ(m_routes->requestCount(AlarmRoute::deviceRead), 0);
    EXPECT_TRUE(m_pushedTo.isEmpty());
    EXPECT_EQ(m_commands->generation(), 1u) << "the session clear reaches the command service";
}

TEST_F(ThresholdCacheTest, AfterASessionClearNothingIsOutOfRange)
{
    std::vector<quint64> counters;
    // The handle is kept to the end of the test, and is destroyed before the vector its callback
    // writes to.
    const Subscription sub = m_cache.sessionCounter.listen([&](const quint64& value) { counters.push_back(value); });
    (void)await(m_cache.refresh());
    (void)await(m_cache.loadWard(3));
    // The same two readings, 150 and 5, are out of range with the loaded limits and in range after
    // the clear, so the change comes from the limits alone.
    EXPECT_TRUE(m_cache.globalSetting.get().isHeartRateOutOfRange(150));
    EXPECT_TRUE(m_cache.globalSetting.get().isRespirationRateOutOfRange(5));

    m_cache.clearSession();
    EXPECT_EQ(m_cache.globalSetting.get(), VitalSignAlarmThresholdService::builtInDefault());
    EXPECT_FALSE(m_cache.globalSetting.get().isHeartRateOutOfRange(150));
    EXPECT_FALSE(m_cache.globalSetting.get().isRespirationRateOutOfRange(5));
    EXPECT_TRUE(m_cache.wardSettings.get().empty());
    EXPECT_EQ(m_cache.sessionGeneration(), 1u);
    // Exactly one notification with value 1: neither subscribing nor the two loads moved the
    // counter.
    EXPECT_EQ(counters, std::vector<quint64>{1});
}

} // namespace
} // namespace qv
