/*
 * Checks how the setting records turn server replies into usable limits and how they build save
 * bodies. fromMap reads the data part and gives an empty optional when limits contradict each
 * other. The reply functions decide what that means: fromReply falls back to the defaults, while
 * the update, ward and device forms throw. failureOf turns the outcome of a call into text, so
 * error messages are matched in full, prefix included.
 */
#include "common/entities/settings/setting_records.h"
#include "entity_test_util.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::failureOf;
using test::jsonOf;
using test::keysOf;

// Puts data into the reply as raw JSON, so the caller passes a complete value such as {} and not a
// bare word.
json::Json success(const std::string& data)
{
    return jsonOf(R"({"code": 0, "data": )" + data + "}");
}

TEST(AutoLogoutSetting, KeepsInRangeValuesAndOtherwiseFallsBackToThirty)
{
    struct Case
    {
        const char* name;
        const char* data;
        std::int64_t timeout;
        std::int64_t min;
        std::int64_t max;
    };

    // An absent timeout takes the server default, but one out of range goes to 30 even when that
    // default is 60. The 30 is then fitted to the limits: with 40 to 90 a timeout of 20 ends as
    // 40, and with 5 to 20 a timeout of 25 ends as 20. Equal limits, 10 and 10, are valid.
    const std::vector<Case> cases = {
        {"nothing given", R"({})", 30, 5, 90},
        {"above the maximum", R"({"minMinutes": 5, "maxMinutes": 90, "timeoutMinutes": 120})", 30, 5, 90},
        {"numeric text", R"({"timeoutMinutes": "45"})", 45, 5, 90},
        {"fraction truncated", R"({"timeoutMinutes": 45.9})", 45, 5, 90},
        {"unreadable text", R"({"timeoutMinutes": "soon"})", 30, 5, 90},
        {"server default seeds an absent value", R"({"defaultMinutes": 60})", 60, 5, 90},
        {"server default out of range", R"({"defaultMinutes": 200})", 30, 5, 90},
        {"out of range is 30, not the server default", R"({"defaultMinutes": 60, "timeoutMinutes": 120})", 30, 5, 90},
        {"30 raised to the minimum", R"({"minMinutes": 40, "maxMinutes": 90, "timeoutMinutes": 20})", 40, 40, 90},
        {"30 lowered to the maximum", R"({"minMinutes": 5, "maxMinutes": 20, "timeoutMinutes": 25})", 20, 5, 20},
        {"limits as text", R"({"minMinutes": "10", "maxMinutes": "10", "timeoutMinutes": 10})", 10, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = AutoLogoutSettingModel::fromMap(jsonOf(c.data));
        // fromMap returns an optional, so the test has to stop here before an empty one is
        // dereferenced.
        ASSERT_TRUE(s);
        EXPECT_EQ(s->timeoutMinutes, c.timeout);
        EXPECT_EQ(s->minMinutes, c.min);
        EXPECT_EQ(s->maxMinutes, c.max);
    }
    // canEdit needs a JSON true; the text "true" leaves editing off, although the minutes do
    // accept numeric text.
    EXPECT_FALSE(AutoLogoutSettingModel::fromMap(jsonOf(R"({"canEdit": "true"})"))->canEdit);
    EXPECT_TRUE(AutoLogoutSettingModel::fromMap(jsonOf(R"({"canEdit": true})"))->canEdit);
}

TEST(AutoLogoutSetting, RepliesThatAreNoSuccessOrContradictThemselvesGiveTheDefault)
{
    // The minimum 90 lies above the maximum 5. The timeout 45 and canEdit are fine on their own,
    // so the checks below can show that nothing of such a reply is kept.
    const char* inverted = R"({"minMinutes": 90, "maxMinutes": 5, "timeoutMinutes": 45, "canEdit": true})";
    EXPECT_FALSE(AutoLogoutSettingModel::fromMap(jsonOf(inverted)));

    // Covers contradictory limits, error codes as number and as text, and a reply that is not a
    // map. None of them throws.
    for (const auto& reply : {success(inverted),
                              jsonOf(R"({"code": 1, "data": {"timeoutMinutes": 45}})"),
                              jsonOf(R"({"code": "1"})"),
                              jsonOf(R"([])")}) {
        SCOPED_TRACE(reply.dump());
        const auto s = AutoLogoutSettingModel::fromReply(reply);
        EXPECT_EQ(s.timeoutMinutes, 30);
        EXPECT_EQ(s.minMinutes, 5);
        EXPECT_EQ(s.maxMinutes, 90);
        EXPECT_FALSE(s.canEdit);
    }
    // The code may come as text: "0" counts as success, so the 45 is used.
    EXPECT_EQ(
        AutoLogoutSettingModel::fromReply(jsonOf(R"({"code": "0", "data": {"timeoutMinutes": 45}})")).timeoutMinutes,
        45);
    // A successful code is not enough: data that is a list gives the defaults too.
    EXPECT_EQ(AutoLogoutSettingModel::fromReply(jsonOf(R"({"code": 0, "data": [45]})")).timeoutMinutes, 30);

    // The same data that quietly gives defaults when loading is an error after saving, so the user
    // is not told that a save worked.
    EXPECT_EQ(failureOf([&] { (void)AutoLogoutSettingModel::fromUpdateReply(success(inverted)); }),
              "Exception: 保存失败");
    // The server's own message is preferred over the fixed one, with the blanks around it removed.
    EXPECT_EQ(
        failureOf([] { (void)AutoLogoutSettingModel::fromUpdateReply(jsonOf(R"({"code": 1, "msg": " 无权限 "})")); }),
        "Exception: 无权限");
    EXPECT_EQ(keysOf(AutoLogoutSettingModel::updateBody(45, QStringLiteral("值班调整"))),
              (std::vector<std::string>{"timeoutMinutes", "reason"}));
}

TEST(PasswordLifecycleSetting, AppliesRangesDefaultsAndTheWarningBeforeExpiry)
{
    struct Case
    {
        const char* name;
        const char* data;
        std::int64_t expire;
        std::int64_t warning;
        std::int64_t inactive;
        std::int64_t history;
    };

    // A warning must come before expiry. Warning 30 with expiry 30 gives the default 14, not 29.
    // With expiry 10 even 14 is too late, so it becomes 10 - 1 = 9. A server default that is
    // itself out of range, such as 0 inactive days, gives way to the built-in 60.
    const std::vector<Case> cases = {
        {"nothing given", R"({})", 90, 14, 60, 3},
        {"warning equal to expiry", R"({"passwordExpireDays": 30, "passwordExpireWarningDays": 30})", 30, 14, 60, 3},
        {"warning lowered to expiry - 1",
         R"({"passwordExpireDays": 10, "passwordExpireWarningDays": 12})",
         10,
         9,
         60,
         3},
        {"history above maximum gives the default", R"({"passwordHistoryCount": 30})", 90, 14, 60, 3},
        {"out-of-range default gives the built-in one", R"({"defaultInactiveDisableDays": 0})", 90, 14, 60, 3},
        {"server default seeds an absent value", R"({"defaultInactiveDisableDays": 30})", 90, 14, 30, 3},
        {"numeric text", R"({"passwordExpireDays": "120", "passwordExpireWarningDays": "7"})", 120, 7, 60, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = PasswordLifecycleSettingModel::fromMap(jsonOf(c.data));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->passwordExpireDays, c.expire);
        EXPECT_EQ(s->passwordExpireWarningDays, c.warning);
        EXPECT_EQ(s->inactiveDisableDays, c.inactive);
        EXPECT_EQ(s->passwordHistoryCount, c.history);
    }

    // In the second case no warning can be at least 20 days and still come before an expiry of 10
    // days, so the data is refused, not adjusted. The reply form then gives expiry 90, the
    // default, and not the 10 that was sent.
    for (const char* refused : {R"({"minPasswordHistoryCount": 10, "maxPasswordHistoryCount": 5})",
                                R"({"minPasswordExpireWarningDays": 20, "passwordExpireDays": 10})"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(PasswordLifecycleSettingModel::fromMap(jsonOf(refused)));
        EXPECT_EQ(PasswordLifecycleSettingModel::fromReply(success(refused)).passwordExpireDays, 90);
    }
    EXPECT_EQ(keysOf(PasswordLifecycleSettingModel::updateBody(90, 14, 60, 3, QStringLiteral("r"))),
              (std::vector<std::string>{"passwordExpireDays",
                                        "passwordExpireWarningDays",
                                        "inactiveDisableDays",
                                        "passwordHistoryCount",
                                        "reason"}));
}

TEST(VitalSignAlarmThresholdSetting, ReadsLimitsAndRefusesContradictoryOnes)
{
    // Numeric text and fractions are accepted here: "150" gives 150 and 10.9 gives 10.
    // respirationRateUpper is absent, so the sent default of 25 fills it.
    const auto s = VitalSignAlarmThresholdSettingModel::fromMap(
        jsonOf(R"({"heartRateLower": 20, "heartRateUpper": "150", "respirationRateLower": 10.9,
                   "defaultRespirationRateUpper": 25, "wardId": "5", "useGlobalThresholds": true})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->heartRateLower, 60); // 20 is below the minimum 30: the default
    EXPECT_EQ(s->heartRateUpper, 150);
    EXPECT_EQ(s->respirationRateLower, 10);
    EXPECT_EQ(s->respirationRateUpper, 25);
    EXPECT_EQ(s->defaultRespirationRateUpper, 25);
    EXPECT_EQ(s->wardId, 5);
    EXPECT_TRUE(s->useGlobalThresholds);
    EXPECT_TRUE(s->loadedFromServer);

    // The second case sends just a minimum, which is refused against the built-in maximum. In the
    // third, the raised maximum lets 120 count as a valid lower limit, so the refusal comes from
    // 120 being above 110.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"minimum above maximum", R"({"minHeartRateLower": 100, "maxHeartRateLower": 30})"},
        {"respiration minimum above maximum", R"({"minRespirationRateUpper": "40"})"},
        {"lower limit above upper limit",
         R"({"maxHeartRateLower": 150, "heartRateLower": 120, "heartRateUpper": 110})"},
    };
    // Runs the same data through each reply form, since each must report the contradiction with
    // its own message.
    for (const auto& [name, data] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(VitalSignAlarmThresholdSettingModel::fromMap(jsonOf(data)));
        EXPECT_EQ(failureOf([&] { (void)VitalSignAlarmThresholdSettingModel::fromWardReply(success(data), 0); }),
                  "Exception: 加载科室报警阈值失败");
        EXPECT_EQ(failureOf([&] { (void)VitalSignAlarmThresholdSettingModel::fromUpdateReply(success(data), 0); }),
                  "Exception: 保存失败");
        EXPECT_EQ(failureOf([&] { (void)VitalSignAlarmThresholdSettingModel::fromDeviceReply(success(data)); }),
                  "Bad state: 无法确认设备所属科室阈值");
    }
    // Equal limits leave one valid reading: not contradictory.
    EXPECT_TRUE(VitalSignAlarmThresholdSettingModel::fromMap(jsonOf(
        R"({"maxHeartRateLower": 120, "heartRateLower": 110, "heartRateUpper": 110, "minHeartRateUpper": 100})")));
}

TEST(VitalSignAlarmThresholdSetting, ChecksProductAndWardOfEveryReply)
{
    using Model = VitalSignAlarmThresholdSettingModel;

    struct Case
    {
        const char* name;
        // The call is stored and not run while the table is built, so a throw happens inside
        // failureOf and belongs to its row.
        std::function<void()> call;
        std::string failure;
    };

    // Ward 0 asks for the global limits, and a reply without a ward matches it. A negative ward is
    // refused even when both sides say -1. A blank message hides a filled msg, and the fixed text
    // is used. fromDeviceReply gets no ward to compare with, so it requires the reply to name a
    // real one: 0 fails and 2 passes.
    const std::vector<Case> cases = {
        {"global asked, ward absent", [] { (void)Model::fromWardReply(success("{}"), 0); }, "<no error>"},
        {"global asked, no data", [] { (void)Model::fromWardReply(jsonOf(R"({"code": "0"})"), 0); }, "<no error>"},
        {"ward 5 answered by ward 3",
         [] { (void)Model::fromWardReply(success(R"({"wardId": 3})"), 5); },
         "Bad state: 服务端未返回匹配的科室阈值，请升级服务端"},
        {"negative ward",
         [] { (void)Model::fromWardReply(success(R"({"wardId": -1})"), -1); },
         "Bad state: 服务端未返回匹配的科室阈值，请升级服务端"},
        {"child product even when the ward matches",
         [] { (void)Model::fromWardReply(success(R"({"wardId": 5, "korlithChild": true})"), 5); },
         "Bad state: 服务端未返回匹配的产品阈值，请升级服务端"},
        {"no success, message under msg",
         [] { (void)Model::fromWardReply(jsonOf(R"({"code": 1, "msg": "科室不存在"})"), 5); },
         "Exception: 科室不存在"},
        {"no success, blank message",
         [] { (void)Model::fromWardReply(jsonOf(R"({"code": 1, "message": "  ", "msg": "unused"})"), 5); },
         "Exception: 加载科室报警阈值失败"},
        {"update answered by another ward",
         [] { (void)Model::fromUpdateReply(success(R"({"wardId": 3})"), 5); },
         "Bad state: 服务端返回的科室不匹配"},
        {"device without ward",
         [] { (void)Model::fromDeviceReply(success(R"({"wardId": 0})")); },
         "Bad state: 设备没有有效的科室阈值"},
        {"device reply no success",
         [] { (void)Model::fromDeviceReply(jsonOf(R"({"code": 500})")); },
         "Bad state: 无法确认设备所属科室阈值"},
        {"device of a child product",
         [] { (void)Model::fromDeviceReply(success(R"({"wardId": 2, "korlithChild": true})")); },
         "Bad state: 服务端未返回匹配的产品阈值，请升级服务端"},
        {"device of ward 2", [] { (void)Model::fromDeviceReply(success(R"({"wardId": 2})")); }, "<no error>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.call), c.failure);
    }
}

TEST(VitalSignAlarmThresholdSetting, FlagsOnlyValidValuesOutsideServerLimits)
{
    // Limits that were not loaded from the server flag nothing, even for readings as far out as
    // 500.
    const VitalSignAlarmThresholdSettingModel builtIn;
    for (std::int64_t value : {0, 2, 59, 500}) {
        EXPECT_FALSE(builtIn.isHeartRateOutOfRange(value));
        EXPECT_FALSE(builtIn.isRespirationRateOutOfRange(value));
    }
    // An empty map is enough to count as loaded, so the default limits now apply.
    const auto loaded = *VitalSignAlarmThresholdSettingModel::fromMap(jsonOf("{}"));

    struct Case
    {
        std::optional<std::int64_t> value;
        bool heartOut;
        bool respOut;
    };

    // The limits themselves are still in range: a heart rate of 60 or 100 is not flagged but 101
    // is, and a respiration rate of 12 or 20 is not but 21 is. A missing value and 1 are no valid
    // readings and are not flagged; 2 already is.
    for (const auto& c : std::vector<Case>{{std::nullopt, false, false},
                                           {1, false, false},
                                           {2, true, true},
                                           {12, true, false},
                                           {20, true, false},
                                           {21, true, true},
                                           {60, false, true},
                                           {100, false, true},
                                           {101, true, true}}) {
        // In the trace, -1 stands for a missing value.
        SCOPED_TRACE(c.value.value_or(-1));
        EXPECT_EQ(loaded.isHeartRateOutOfRange(c.value), c.heartOut);
        EXPECT_EQ(loaded.isRespirationRateOutOfRange(c.value), c.respOut);
    }
}

TEST(VitalSignAlarmThresholdSetting, BuildsTheSaveBodyAndDevicePath)
{
    // For ward 0 useGlobalThresholds is left out, even though true is passed, because these are
    // the global limits.
    EXPECT_EQ(keysOf(VitalSignAlarmThresholdSettingModel::updateBody(0, true, 50, 120, 10, 24, QStringLiteral("r"))),
              (std::vector<std::string>{
                  "heartRateLower", "heartRateUpper", "respirationRateLower", "respirationRateUpper", "reason"}));
    // For a real ward the key is written even when false, and comes first.
    EXPECT_EQ(keysOf(VitalSignAlarmThresholdSettingModel::updateBody(3, false, 50, 120, 10, 24, QStringLiteral("r"))),
              (std::vector<std::string>{"useGlobalThresholds",
                                        "heartRateLower",
                                        "heartRateUpper",
                                        "respirationRateLower",
                                        "respirationRateUpper",
                                        "reason"}));
    // Space, slash and question mark are percent-encoded, so the device text stays one path
    // segment. Dots, parentheses and the exclamation mark remain as they are.
    EXPECT_EQ(VitalSignAlarmThresholdSettingModel::devicePath(QStringLiteral("A B/../c?d(1)!")),
              QStringLiteral("/Setting/system/vital-sign-alarm-thresholds/device/A%20B%2F..%2Fc%3Fd(1)!"));
}

} // namespace
} // namespace qv
