/*
 * Checks the synchronous lookups that answer at once from the cache and fetch what is missing
 * afterwards. A miss returns the built-in default and schedules a load; a listener or a later
 * lookup then sees the real limits. The tests count requests per route to show when a lookup asks
 * the server, and hold routes to let a logout or a save overtake a reply. The last test leaves the
 * cache out and asks the settings API directly.
 */
#include "api_test_fixture.h"
#include "common/apis/setting_api.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "fixtures/fake_threshold_routes.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace qv {
namespace {

using LookupRoute = test::FakeThresholdRoutes::Route;
using test::await;
using test::waitUntil;

constexpr const char* lookupCardiologyDevice = "QV2401000101"; // ward 3, limits of its own (55-110)

// The card lookups against the fake back-end over HTTPS.
class ThresholdLookupTest : public test::WardApiFixture
{
protected:
    ~ThresholdLookupTest() override
    {
        // Releasing every route a test may have held lets its requests end even when an ASSERT cut
        // the test short.
        m_routes->release(LookupRoute::wardRead);
        m_routes->release(LookupRoute::deviceRead);
        m_routes->release(LookupRoute::save);
    }

    // Lets the loads the lookups scheduled start and reach the server.
    static void settle()
    {
        QCoreApplication::processEvents();
        // The second round handles what the first one queued.
        QCoreApplication::processEvents();
    }

    std::shared_ptr<test::FakeThresholdRoutes> m_routes = test::installThresholdRoutes(m_backend, m_ward);
    VitalSignAlarmThresholdService m_cache;
};

TEST_F(ThresholdLookupTest, WardsBelowOneAnswerTheDefaultWithoutAnyRequest)
{
    (void)await(m_cache.refresh()); // even with the global limits loaded
    // Zero, a negative id and no id are treated alike: the default comes back, not the global
    // limits that were just loaded.
    for (const std::optional<std::int64_t> ward :
         {std::optional<std::int64_t>(0), std::optional<std::int64_t>(-3), std::optional<std::int64_t>()}) {
        EXPECT_EQ(m_cache.forWard(ward), VitalSignAlarmThresholdService::builtInDefault());
    }
    // A device name made only of spaces counts as no device, so no device request follows either.
    EXPECT_EQ(m_cache.forDevice(QStringLiteral("   "), 0), VitalSignAlarmThresholdService::builtInDefault());
    settle();
    // The global load goes through the ward route too, so the refresh accounts for this one
    // request.
    EXPECT_EQ(m_routes->requestCount(LookupRoute::wardRead), 1) << "only the explicit global load";
    EXPECT_EQ(m_routes->requestCount(LookupRoute::deviceRead), 0);
    // Even a heart rate of 250 is in range, because the default limits raise nothing.
    EXPECT_FALSE(m_cache.forWard(0).isHeartRateOutOfRange(250));
}

TEST_F(ThresholdLookupTest, AHundredLookupsOfAMissingWardStartOneLoadInALaterTurn)
{
    int notified = 0;
    const Subscription sub = m_cache.wardSettings.listen([&](const auto&) { ++notified; });
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(m_cache.forWard(3), VitalSignAlarmThresholdService::builtInDefault());
    }
    EXPECT_EQ(m_routes->requestCount(LookupRoute::wardRead), 0) << "nothing starts inside the call";
    // The condition is itself a lookup, so the polling adds further calls for ward 3, and still
    // only one request is made.
    ASSERT_TRUE(waitUntil([&] { return m_cache.forWard(3).heartRateLower == 55; }));
    EXPECT_EQ(m_routes->requestCount(LookupRoute::wardRead), 1);
    EXPECT_GE(notified, 1) << "cards repaint when the load lands";
    // 50 lies below the loaded lower limit of 55, while the default would have let it pass.
    EXPECT_TRUE(m_cache.forWard(3).isHeartRateOutOfRange(50));
}

TEST_F(ThresholdLookupTest, ADeviceLookupLearnsItsWardOnceAndAnExplicitWardNeverAsks)
{
    // The spaces around the name are trimmed and a ward of 0 means the same as none, so this call
    // and the next ask for one device and share one request.
    EXPECT_EQ(m_cache.forDevice(QStringLiteral(" %1 ").arg(lookupCardiologyDevice), 0),
              VitalSignAlarmThresholdService::builtInDefault());
    EXPECT_EQ(m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), std::nullopt),
              VitalSignAlarmThresholdService::builtInDefault());
    ASSERT_TRUE(
        waitUntil([&] { return m_cache.deviceWardIds.get().contains(QString::fromLatin1(lookupCardiologyDevice)); }));
    EXPECT_EQ(m_routes->requestCount(LookupRoute::deviceRead), 1);
    EXPECT_EQ(m_cache.deviceWardIds.get().at(QString::fromLatin1(lookupCardiologyDevice)), 3);
    EXPECT_EQ(m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), 0).heartRateLower, 55)
        << "ward 3 cached from the device's reply, no ward load";
    EXPECT_EQ(m_routes->requestCount(LookupRoute::wardRead), 0);

    // Ward 7 decides alone: its own (missing) ward is loaded, the learnt ward 3 is not consulted.
    EXPECT_EQ(m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), 7),
              VitalSignAlarmThresholdService::builtInDefault());
    // This is the first ward request of the test, so it can only come from the lookup for ward 7.
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(LookupRoute::wardRead) == 1; }));
    EXPECT_EQ(m_routes->requestCount(LookupRoute::deviceRead), 1);
}

TEST_F(ThresholdLookupTest, ADeviceReplyOvertakenByLogoutOrGlobalSaveChangesNothing)
{
    struct Case
    {
        const char* name;
        bool logout; // else a save of the global limits
    };

    for (const Case c : {Case{"logout", true}, Case{"global save", false}}) {
        SCOPED_TRACE(c.name);
        m_cache.clearSession();
        // The counter runs across both cases, so each compares with its own starting value.
        const int before = m_routes->requestCount(LookupRoute::deviceRead);
        m_routes->hold(LookupRoute::deviceRead);
        (void)m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), 0);
        // The request must have reached the server before it is overtaken; otherwise the logout or
        // save would simply come first.
        ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(LookupRoute::deviceRead) == before + 1; }));
        if (c.logout) {
            m_cache.clearSession();
        } else {
            (void)await(m_cache.save(0, false, 62, 115, 11, 25, QStringLiteral("夜班调整")));
        }
        m_routes->release(LookupRoute::deviceRead);
        // The late reply lands and is dropped; a probe request afterwards proves it has landed.
        const auto probe = await(m_cache.loadWard(5));
        EXPECT_GT(probe.heartRateLower, 0);
        settle();
        // Neither the device's ward nor the limits of ward 3 that came with the reply may be
        // stored, since the reply was asked for before the change.
        EXPECT_FALSE(m_cache.deviceWardIds.get().contains(QString::fromLatin1(lookupCardiologyDevice)));
        EXPECT_FALSE(m_cache.wardSettings.get().contains(3));
    }
}

TEST_F(ThresholdLookupTest, AFailedDeviceLookupIsNotRepeatedUntilTheGlobalLimitsAreSaved)
{
    // Without its ward the device's lookup fails at the server.
    m_routes->removeWard(3);
    (void)m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(LookupRoute::deviceRead) == 1; }));
    for (int i = 0; i < 5; ++i) {
        (void)m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), 0);
        // Gives a repeated request the chance to start, so that the unchanged count below means
        // something.
        settle();
    }
    EXPECT_EQ(m_routes->requestCount(LookupRoute::deviceRead), 1);

    (void)await(m_cache.save(0, false, 62, 115, 11, 25, QStringLiteral("夜班调整")));
    // The baseline is taken after the save, so the one extra request below belongs to the new
    // lookup, which the save has allowed again.
    const int afterSave = m_routes->requestCount(LookupRoute::deviceRead); // the save's own device push
    (void)m_cache.forDevice(QString::fromLatin1(lookupCardiologyDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return m_routes->requestCount(LookupRoute::deviceRead) == afterSave + 1; }));
}

// The ward data alone answers a device's limits by the ward the device belongs to.
class WardDataDeviceThresholds : public test::WardApiFixture
{
};

TEST_F(WardDataDeviceThresholds, ADeviceAnswersWithItsWardAndAnUnknownOneIsRefused)
{
    // One device stands in ward 5 and follows the global limits, the other answers with the 55 of
    // ward 3. An unknown device ends in an exception, not in default limits.
    const auto respiratory = await(SettingAPI::getDeviceVitalSignAlarmThresholdSetting(QStringLiteral("QV2401000201")));
    EXPECT_EQ(respiratory.wardId, 5);
    EXPECT_TRUE(respiratory.useGlobalThresholds);
    EXPECT_EQ(await(SettingAPI::getDeviceVitalSignAlarmThresholdSetting(QStringLiteral("QV2401000101"))).heartRateLower,
              55);
    EXPECT_THROW((void)await(SettingAPI::getDeviceVitalSignAlarmThresholdSetting(QStringLiteral("QV0000000000"))),
                 std::exception);
}

} // namespace
} // namespace qv
