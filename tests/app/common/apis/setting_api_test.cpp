/*
 * Drives the SettingAPI calls against a fake ward backend and checks both directions: what the
 * request carried, and which model, raw reply or exception came back. `answer` puts a fixed reply
 * on one route, `m_backend.onJson` installs a handler that can look at the request, and
 * `lastRequest()` shows what travelled last. A fixed reply serves repeated calls until another
 * takes its place, so the order of the steps inside a test matters. The tests also draw the line
 * between a refusal inside a 200 reply and a request that failed as such.
 */
#include "api_test_fixture.h"
#include "common/apis/setting_api.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

class SettingApiTest : public test::WardApiFixture
{
};

TEST_F(SettingApiTest, LivekitMqttReplyComesBackUnchangedWithTheConfiguredServers)
{
    // The built-in route fills its reply from these two settings, so they have to be made before
    // the call.
    m_ward->setMqttServer(QStringLiteral("broker.ward.local"), 18883);
    m_ward->setLivekitServer(QStringLiteral("wss://media.ward.local"), 17880);
    const Json reply = test::await(SettingAPI::getLivekitMqtt());
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(
        json::dump(reply),
        R"({"code":0,"data":{"mqtturl":"broker.ward.local","mqttport":18883,"livekiturl":"wss://media.ward.local",)"
        R"("livekitport":17880},"message":"success"})");

    // A non-zero code in a 200 reply is no error for this call: the caller gets the JSON as it
    // came and has to look at the code itself.
    const Json refused = {{"code", 3}, {"message", "未配置"}};
    answer("GET", "/app/Setting/getLivekitMqtt", FakeReply::json(200, refused));
    EXPECT_EQ(test::await(SettingAPI::getLivekitMqtt(true)), refused);

    // The 502 throws with either argument. The flag decides about the toast alone: with true the
    // list stays empty, with false one entry is added.
    answer("GET", "/app/Setting/getLivekitMqtt", FakeReply::json(502, {{"message", "网关错误"}}));
    EXPECT_THROW(test::await(SettingAPI::getLivekitMqtt(true)), HttpFailure);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_THROW(test::await(SettingAPI::getLivekitMqtt(false)), HttpFailure);
    EXPECT_EQ(toasts().size(), 1);
}

TEST_F(SettingApiTest, ReadingsFallBackToDefaultsButTransportFailuresReachTheCaller)
{
    // The built-in replies give canEdit as true, which is what makes the false further down a sign
    // that the defaults were used.
    EXPECT_TRUE(test::await(SettingAPI::getAutoLogoutSetting()).canEdit);
    EXPECT_TRUE(test::await(SettingAPI::getPasswordLifecycleSetting()).canEdit);

    // The refusal carries a timeout of 60, but code 1 makes the reading drop the data as a whole:
    // the result is the default of 30 minutes with canEdit false.
    answer(
        "GET", "/Setting/system/auto-logout", FakeReply::json(200, {{"code", 1}, {"data", {{"timeoutMinutes", 60}}}}));
    answer("GET", "/Setting/system/password-lifecycle", FakeReply::json(200, {{"code", 500}}));
    const AutoLogoutSettingModel autoLogout = test::await(SettingAPI::getAutoLogoutSetting());
    EXPECT_EQ(autoLogout.timeoutMinutes, 30);
    EXPECT_FALSE(autoLogout.canEdit);
    EXPECT_EQ(test::await(SettingAPI::getPasswordLifecycleSetting()).passwordExpireDays, 90);

    // Defaults stand in for a refusal, not for a request that failed: this one must throw, or the
    // caller would take 30 minutes for the ward's real setting.
    answer("GET", "/Setting/system/auto-logout", tooLate(FakeReply::json(200, {{"code", 0}})));
    EXPECT_THROW(test::await(SettingAPI::getAutoLogoutSetting()), HttpFailure);
    EXPECT_TRUE(toasts().isEmpty()); // the readings are silent
}

TEST_F(SettingApiTest, ThresholdsAskForTheWardOnlyWhenNotGlobalAndCheckTheAnswer)
{
    // Without a ward the request has no query, and the model comes back with wardId 0.
    const VitalSignAlarmThresholdSettingModel global = test::await(SettingAPI::getVitalSignAlarmThresholdSetting());
    EXPECT_TRUE(lastRequest().query.isEmpty());
    EXPECT_EQ(global.wardId, 0);
    EXPECT_TRUE(global.loadedFromServer);

    const VitalSignAlarmThresholdSettingModel ward = test::await(SettingAPI::getVitalSignAlarmThresholdSetting(3));
    EXPECT_EQ(lastRequest().queryValue(QStringLiteral("wardId")), QStringLiteral("3"));
    EXPECT_EQ(ward.heartRateLower, 55);

    // The reply is a success but names ward 3 while ward 5 is asked for below. Accepting it would
    // put one ward's alarm limits under another ward's name.
    answer("GET",
           "/Setting/system/vital-sign-alarm-thresholds",
           FakeReply::json(200, {{"code", 0}, {"data", {{"wardId", 3}}}}));
    // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
        (void)test::await(SettingAPI::getVitalSignAlarmThresholdSetting(5, true));
        ADD_FAILURE() << "another ward's limits were accepted";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("服务端未返回匹配的科室阈值，请升级服务端"));
    }
    // The refusal has its text under "msg" instead of "message", and that text must still become
    // the message of the exception.
    answer("GET",
           "/Setting/system/vital-sign-alarm-thresholds",
           FakeReply::json(200, {{"code", 9}, {"msg", "科室不存在"}}));
    try {
        (void)test::await(SettingAPI::getVitalSignAlarmThresholdSetting(5));
        ADD_FAILURE() << "a refusal was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("科室不存在"));
    }
}

TEST_F(SettingApiTest, DeviceThresholdsTravelUnderTheEncodedSerial)
{
    // The handler is bound to a path pattern, so it answers whatever serial stands in the last
    // segment. Its code is the text "0", which this call has to accept as success.
    m_backend.onJson(
        QStringLiteral("GET"),
        QStringLiteral("/Setting/system/vital-sign-alarm-thresholds/device/{sn}"),
        [](const FakeRequest&) {
            return FakeReply::json(200, {{"code", "0"}, {"data", {{"wardId", 5}, {"heartRateLower", 50}}}});
        });
    const VitalSignAlarmThresholdSettingModel limits =
        test::await(SettingAPI::getDeviceVitalSignAlarmThresholdSetting(QStringLiteral("QV 24#01")));
    EXPECT_EQ(limits.wardId, 5);
    EXPECT_EQ(limits.heartRateLower, 50);
    // The space must travel as %20 and the # as %23. A bare # would start the URL's fragment and
    // cut the serial off after "QV 24".
    EXPECT_TRUE(lastRequest().rawTarget.endsWith(QStringLiteral("/device/QV%2024%2301")));
}

TEST_F(SettingApiTest, UpdatesSendTheirBodiesAndFailWithTheServersText)
{
    m_backend.onJson(
        QStringLiteral("PUT"), QStringLiteral("/Setting/system/vital-sign-alarm-thresholds"), [](const FakeRequest& r) {
            // Answers with ward 5 when the query names a ward and with 0 otherwise, so one handler
            // serves both the global and the ward save below.
            const Json wardId = r.queryValue(QStringLiteral("wardId")) ? Json(5) : Json(0);
            return FakeReply::json(200, {{"code", 0}, {"data", {{"wardId", wardId}, {"heartRateLower", 58}}}});
        });
    (void)test::await(
        SettingAPI::updateVitalSignAlarmThresholdSetting(0, true, 58, 110, 10, 24, QStringLiteral("夜班调整")));
    EXPECT_TRUE(lastRequest().query.isEmpty());
    // The global save sends neither a wardId in the query nor a useGlobalThresholds key in the
    // body.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"heartRateLower":58,"heartRateUpper":110,"respirationRateLower":10,"respirationRateUpper":24,)"
              R"("reason":"夜班调整"})");
    const auto saved = test::await(
        SettingAPI::updateVitalSignAlarmThresholdSetting(5, false, 58, 110, 10, 24, QStringLiteral("科室要求")));
    EXPECT_EQ(saved.heartRateLower, 58);
    EXPECT_EQ(lastRequest().queryValue(QStringLiteral("wardId")), QStringLiteral("5"));
    // A ward save puts the flag first in its body. The 28 characters are exactly the opening
    // brace, the quoted key, the colon and the word false.
    EXPECT_EQ(json::dump(lastRequest().json).substr(0, 28), R"({"useGlobalThresholds":false)");

    m_backend.onJson(QStringLiteral("PUT"), QStringLiteral("/Setting/system/auto-logout"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"data", {{"timeoutMinutes", 45}}}});
    });
    EXPECT_EQ(test::await(SettingAPI::updateAutoLogoutSetting(45, QStringLiteral("护理部要求"))).timeoutMinutes, 45);
    EXPECT_EQ(json::dump(lastRequest().json), R"({"timeoutMinutes":45,"reason":"护理部要求"})");

    struct Case
    {
        const char* name;
        Json reply;
        QString expected;
    };

    // The server's text is trimmed before it is used, and one that is blank after trimming gives
    // way to the fixed text, so the user is not shown an empty error.
    const std::vector<Case> cases = {
        {"message", {{"code", 400}, {"message", " 超出允许范围 "}}, QStringLiteral("超出允许范围")},
        {"blank message", {{"code", 400}, {"message", "  "}}, QStringLiteral("保存失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("PUT", "/Setting/system/password-lifecycle", FakeReply::json(200, c.reply));
        try {
            (void)test::await(SettingAPI::updatePasswordLifecycleSetting(90, 14, 60, 3, QStringLiteral("年度复核")));
            ADD_FAILURE() << "a refused save succeeded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.expected);
        }
    }
    // The last request is still the refused save of the final case. A refusal comes after the body
    // was sent, so the body can be checked here.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"passwordExpireDays":90,"passwordExpireWarningDays":14,"inactiveDisableDays":60,)"
              R"("passwordHistoryCount":3,"reason":"年度复核"})");
}

} // namespace
} // namespace qv
