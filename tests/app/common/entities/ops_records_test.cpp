/*
 * Checks how audit, exception-log and firmware-release data is read from JSON and how request
 * bodies are written. The reading tests feed in wrong types and shapes to fix which ones are
 * converted, skipped, defaulted or refused. The request tests compare the key list in order, so
 * they depend on the JSON object keeping insertion order, and they check trimming and masking.
 * Expected times assume a local zone eight hours ahead of UTC; elsewhere the time expectations
 * fail.
 */
#include "common/entities/ops/audit_records.h"
#include "common/entities/ops/exception_log_records.h"
#include "common/entities/ops/firmware_release.h"
#include "common/utils/date_util.h"
#include "entity_test_util.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::failureOf;
using test::jsonOf;
using test::keysOf;

// The success flag accepts a boolean, a non-zero number, or the text "true" in either case or "1".
// Text is not trimmed, so " true" is false, and 0.5 is true because it is not cut to an integer
// first. Other values give false instead of an error.
TEST(AuditLogListItemDto, NeverFailsOnAValue)
{
    struct Case
    {
        const char* success;
        bool expected;
    };

    for (const auto& c : std::vector<Case>{{"true", true},
                                           {R"("TRUE")", true},
                                           {R"("1")", true},
                                           {"-2", true},
                                           {"0.5", true},
                                           {"0", false},
                                           {R"("yes")", false},
                                           {R"(" true")", false},
                                           {"null", false},
                                           {"{}", false}}) {
        SCOPED_TRACE(c.success);
        // The case text is pasted in as raw JSON, so a string value has to bring its own quotes.
        const auto item = AuditLogListItemDto::fromMap(jsonOf(std::string(R"({"success": )") + c.success + "}"));
        EXPECT_EQ(item.success, c.expected);
    }

    // Numbers and text convert both ways: "42" becomes the id 42, and 7 becomes the key "7". The
    // time is trimmed before parsing, and 00:30 UTC is shown as 08:30 local time.
    const auto item = AuditLogListItemDto::fromMap(jsonOf(R"({"operatorUserId": "42", "actionKey": 7,
        "entityKey": 1.5, "occurredAt": " 2024-03-05T00:30:00Z ", "detailsJson": null})"));
    EXPECT_EQ(item.operatorUserId, 42);
    EXPECT_EQ(item.actionKey, QStringLiteral("7"));
    EXPECT_EQ(item.entityKey, QStringLiteral("1.5"));
    // QString equality treats null and empty alike, so this only says that a JSON null leaves no
    // text.
    EXPECT_EQ(item.detailsJson, QString());
    ASSERT_TRUE(item.occurredAt);
    EXPECT_EQ(dateutil::formatTime(*item.occurredAt), QStringLiteral("2024-03-05 08:30:00"));

    // An unreadable id falls back to 0, while a blank time stays unset, so callers can tell it
    // from a real one.
    const auto odd = AuditLogListItemDto::fromMap(jsonOf(R"({"operatorUserId": "abc", "occurredAt": "  "})"));
    EXPECT_EQ(odd.operatorUserId, 0);
    EXPECT_EQ(odd.occurredAt, std::nullopt);
}

TEST(AuditLogQueryResultDto, SkipsStrayItemsAndGivesEmptyOnABadShape)
{
    // The total is cut from 12.7 to 12 and is not lowered to match the items: the stray 3 is
    // dropped, yet the total still says 12.
    const auto result =
        AuditLogQueryResultDto::fromData(jsonOf(R"({"total": 12.7, "items": [{"actionKey": "a"}, 3]})"));
    EXPECT_EQ(result.total, 12);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].actionKey, QStringLiteral("a"));

    // The outer shape is strict where the item values are lenient. A total given as text empties
    // the whole result even though its item list is fine.
    for (const char* data : {"null", R"({"total": "5", "items": [{}]})", R"({"total": 5, "items": {}})"}) {
        SCOPED_TRACE(data);
        const auto empty = AuditLogQueryResultDto::fromData(jsonOf(data));
        EXPECT_EQ(empty.total, 0);
        EXPECT_TRUE(empty.items.empty());
    }
    EXPECT_EQ(
        AuditActionKeyItemDto::listFromData(jsonOf(R"([{"actionKey": "k", "actionNameZh": "登录"}, "x"])")).size(), 1u);
}

TEST(AuditRequests, SearchSendsOnlyWhatIsGiven)
{
    AuditLogQuery query;
    query.actionKey = QStringLiteral("   ");
    query.skip = 20;
    query.take = 10;
    // Zero and false are real filter values here. They must appear in the body, so the query has
    // to tell "set" from "truthy"; only the blank action key is left out.
    query.operatorUserId = 0;
    query.success = false;
    query.category = QStringLiteral(" api ");
    const auto sparse = query.toBody();
    // The order is the body's own, not the order of the assignments above.
    EXPECT_EQ(keysOf(sparse), (std::vector<std::string>{"take", "skip", "operatorUserId", "category", "success"}));
    EXPECT_EQ(sparse["category"], "api");
    EXPECT_EQ(sparse["success"], false);

    // The same query goes on, so the values set earlier are still part of the full body.
    query.actionKey = QStringLiteral(" login ");
    query.start = DateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(8, 30), Qt::LocalTime));
    query.end = query.start->addSecs(3600);
    query.operatorUserName = QStringLiteral("u");
    query.resourceType = QStringLiteral("SystemSetting");
    query.resourceId = QStringLiteral("auto-logout");
    const auto full = query.toBody();
    EXPECT_EQ(keysOf(full),
              (std::vector<std::string>{"take",
                                        "skip",
                                        "actionKey",
                                        "start",
                                        "end",
                                        "operatorUserId",
                                        "operatorUserName",
                                        "resourceType",
                                        "resourceId",
                                        "category",
                                        "success"}));
    EXPECT_EQ(full["actionKey"], "login");
    // 08:30 local time is sent as 00:30 UTC with milliseconds.
    EXPECT_EQ(full["start"], "2024-03-05T00:30:00.000Z");
}

TEST(AuditRequests, ClientEventIsRedactedAndSparse)
{
    // A blank name, empty details and empty texts are left out, while success is sent even in the
    // smallest event. The action key is passed on untrimmed.
    const auto bare = auditClientEventBody(
        QStringLiteral(" key "), QStringLiteral("  "), jsonOf("{}"), QString(), QString(), QString(), true);
    EXPECT_EQ(keysOf(bare), (std::vector<std::string>{"actionKey", "success"}));
    EXPECT_EQ(bare["actionKey"], " key ");

    // After the details the arguments are error message, resource id and resource type, three
    // strings in a row that are easy to swap. The body lists them in a different order.
    const auto full = auditClientEventBody(
        QStringLiteral("download"),
        QStringLiteral("下载"),
        jsonOf(
            R"({"patientName": "张三", "deviceSn": "SN-00001234", "url": "https://o.example/a/b?Signature=s&x=1", "count": 2})"),
        QStringLiteral(" failed token=abc; at /tmp/x.bin "),
        QStringLiteral(" 9 "),
        QStringLiteral("Session"),
        false);
    EXPECT_EQ(keysOf(full),
              (std::vector<std::string>{
                  "actionKey", "actionName", "resourceType", "resourceId", "success", "errorMessage", "details"}));
    EXPECT_EQ(full["resourceId"], "9");
    // Only the token's value and the local path are replaced; the words around them stay readable.
    EXPECT_EQ(full["errorMessage"], "failed token=<redacted>; at <local-path>");
    EXPECT_EQ(full["details"]["patientName"], "***");
    // The last four characters of the serial stay visible so that a device can still be
    // recognised.
    EXPECT_EQ(full["details"]["deviceSn"], "DEV-****1234");
    // The host and the harmless parameter survive, while the path and the signature value are
    // replaced.
    EXPECT_EQ(full["details"]["url"], "https://o.example/<redacted>?Signature=<redacted>&x=1");
    EXPECT_EQ(full["details"]["count"], 2);
}

TEST(ExceptionLogRecords, ReadForgivinglyAndStampMissingTimesWithNow)
{
    const FakeClock clock(DateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::LocalTime)));
    // The fixed clock is declared before the scope that installs it, so it is still alive when
    // that scope ends.
    const test::ScopedClock clockScope(clock);
    const auto result = ExceptionLogListResult::fromData(jsonOf(R"({"total": 2, "items": [
        {"id": "7", "deviceSn": 123, "handleStatus": 1.9, "occurredAt": "2024-03-04 10:00:00", "handledAt": "x"},
        {"id": 8, "occurredAt": "yesterday"}]})"));
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0].id, 7);
    EXPECT_EQ(result.items[0].deviceSn, QStringLiteral("123"));
    EXPECT_EQ(result.items[0].handleStatus, 1);
    EXPECT_EQ(dateutil::formatTime(result.items[0].occurredAt), QStringLiteral("2024-03-04 10:00:00"));
    // "yesterday" cannot be parsed, so the entry gets the current time. The fake clock makes that
    // value exact; audit entries stay unset in the blank-time case instead.
    EXPECT_EQ(result.items[1].occurredAt, clock.now());
    EXPECT_EQ(result.items[1].content, QString());

    // The first input gives its total as text, the second has no total and a non-object entry, and
    // the third has an object where the list belongs. None of them keeps an item, not even the
    // valid empty object.
    for (const char* data : {R"({"total": "2", "items": [{}]})", R"({"items": [{}, 1]})", R"({"items": {}})"}) {
        SCOPED_TRACE(data);
        EXPECT_TRUE(ExceptionLogListResult::fromData(jsonOf(data)).items.empty());
    }

    // Counters accept numeric text and cut fractions, so "7" and 7.9 both give 7; other text gives
    // 0.
    const auto stats = ExceptionLogStatsModel::fromData(
        jsonOf(R"({"todayCount": "7", "unhandledCount": 7.9, "todayAffectedDevices": "x"})"));
    EXPECT_EQ(stats.todayCount, 7);
    EXPECT_EQ(stats.unhandledCount, 7);
    EXPECT_EQ(stats.todayAffectedDevices, 0);
    EXPECT_EQ(ExceptionLogStatsModel::fromData(jsonOf("[1]")).todayCount, 0);
}

TEST(ExceptionLogRequests, BodiesInOrderWithTheSerialMasked)
{
    const DateTime start = DateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime));
    const auto search = exceptionrequest::search(start, start.addSecs(86400));
    EXPECT_EQ(keysOf(search), (std::vector<std::string>{"start", "end", "take", "skip"}));
    // Local midnight on 5 March is 16:00 UTC on the day before, so the date in the body differs
    // from the one passed in.
    EXPECT_EQ(search["start"], "2024-03-04T16:00:00.000Z");
    EXPECT_EQ(search["take"], 500);
    // The handled filter is sent only when the caller gives it; without it the key is absent, not
    // false.
    EXPECT_EQ(keysOf(exceptionrequest::search(start, start, true)),
              (std::vector<std::string>{"start", "end", "take", "skip", "handled"}));

    EXPECT_EQ(keysOf(exceptionrequest::handle(1, QStringLiteral("  "))), (std::vector<std::string>{"handleStatus"}));
    EXPECT_EQ(exceptionrequest::handle(1, QStringLiteral(" 已处理 "))["note"], "已处理");

    // The content comes first in the call but last in the body, and the exception type is filled
    // in by the function itself. The serial is trimmed before masking, otherwise its trailing
    // space would be among the last four characters kept.
    const auto submit = exceptionrequest::submit(QStringLiteral("Wi-Fi password=secret1 rejected"),
                                                 QStringLiteral(" QV-2024-0042 "),
                                                 QStringLiteral(" timeout "),
                                                 start);
    EXPECT_EQ(keysOf(submit),
              (std::vector<std::string>{"deviceSn", "occurredAt", "exceptionType", "exceptionValue", "content"}));
    EXPECT_EQ(submit["deviceSn"], "DEV-****0042");
    EXPECT_EQ(submit["exceptionType"], "BluetoothProvisioningFailure");
    EXPECT_EQ(submit["exceptionValue"], "timeout");
    EXPECT_EQ(submit["content"], "Wi-Fi password=<redacted> rejected");
}

TEST(FirmwareRelease, ReadsTheLatestReplyOrFailsWithTheDocumentedTexts)
{
    struct Case
    {
        const char* name;
        const char* reply;
        const char* version; // empty: a failure is expected
        std::string failure;
        bool noPublished = false;
    };

    // Only a numeric 0 counts as success, while 400 is recognised as a number or as text. Code 400
    // together with the "no published release" message gives its own exception type with the
    // trimmed message and no prefix. Other failures are wrapped, which is why "Exception:" appears
    // twice in their text. The version is trimmed before a leading v is dropped, so a lone "V"
    // leaves nothing and counts as missing.
    const std::vector<Case> cases = {
        {"leading v dropped", R"({"code": 0, "data": {"version": " v1.2.3 "}})", "1.2.3", ""},
        {"only V",
         R"({"code": 0, "data": {"version": "V"}})",
         "",
         "Exception: 获取最新固件版本失败: Exception: 接口返回中缺少必要的版本信息"},
        {"Version not read",
         R"({"code": 0, "data": {"Version": "1.0"}})",
         "",
         "Exception: 获取最新固件版本失败: Exception: 接口返回中缺少必要的版本信息"},
        {"data not an object",
         R"({"code": 0, "data": "1.0"})",
         "",
         "Exception: 获取最新固件版本失败: Exception: 接口返回中缺少必要的版本信息"},
        {"code as text is no success",
         R"({"code": "0", "data": {"version": "1.0"}})",
         "",
         "Exception: 获取最新固件版本失败: Exception: 接口返回失败"},
        {"no published release",
         R"({"code": 400, "message": " 未找到已发布版本: FW "})",
         "",
         "Exception: 未找到已发布版本: FW",
         true},
        {"same text with another code",
         R"({"code": 500, "message": "未找到已发布版本"})",
         "",
         "Exception: 获取最新固件版本失败: Exception: 未找到已发布版本"},
        {"code 400 as text",
         R"({"code": "400", "message": "未找到已发布版本"})",
         "",
         "Exception: 未找到已发布版本",
         true},
        {"not an object", R"([400])", "", "Exception: 获取最新固件版本失败: Exception: 接口返回失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool noPublished = false;
        std::string failure;
        // A throw skips the version check and a normal return leaves failure empty, so the
        // comparison after the handlers catches a case that ends the wrong way.
        try {
            const auto info = firmwarerelease::fromLatestReply(jsonOf(c.reply));
            EXPECT_EQ(info.version, QString::fromUtf8(c.version));
        } catch (const NoPublishedFirmwareReleaseException& e) {
            noPublished = true;
            failure = e.what();
        } catch (const Exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(noPublished, c.noPublished);
    }

    EXPECT_THROW(firmwarerelease::throwRequestFailure(400, QStringLiteral("未找到已发布版本")),
                 NoPublishedFirmwareReleaseException);
    // The message arrives here as plain text rather than as a caught exception, so it gets the
    // prefix without a second "Exception:".
    EXPECT_EQ(failureOf([] { firmwarerelease::throwRequestFailure(502, QStringLiteral("网关错误")); }),
              "Exception: 获取最新固件版本失败: 网关错误");
}

TEST(FirmwareRelease, ReadsFieldsUnderEitherFirstLetterCase)
{
    // A null under "downloadUrl" does not block the value under "DownloadUrl", which is then
    // trimmed. Numeric text becomes a number, 3.9 is cut to 3, and the number 2 is accepted as
    // version text.
    const auto info = FirmwareReleaseInfo::fromMap(jsonOf(R"({"version": 2, "DownloadUrl": " https://o/fw.bin ",
        "FileSize": "1024", "downloadUrl": null, "rollbackIndex": 3.9, "checksum": {"a": 1}, "objectKey": "k"})"));
    EXPECT_EQ(info.version, QStringLiteral("2"));
    EXPECT_EQ(info.downloadUrl, QStringLiteral("https://o/fw.bin"));
    EXPECT_EQ(info.fileSize, 1024);
    EXPECT_EQ(info.rollbackIndex, 3);
    EXPECT_EQ(info.objectKey, QStringLiteral("k"));
    // An object cannot be turned into version text, so the field ends up empty without a throw.
    EXPECT_EQ(FirmwareReleaseInfo::fromMap(jsonOf(R"({"version": {"v": 1}})")).version, QString());
}

} // namespace
} // namespace qv
