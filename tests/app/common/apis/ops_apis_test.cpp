/*
 * Runs the audit, exception-log, firmware and live-stream calls against a fake backend and checks
 * both the request that left and the value or exception that came back. A test uses answer() to
 * set the reply for a method and path, or leaves the fixture's default reply in place, then drives
 * the call to its end with test::await. lastRequest() changes with each new request, so its checks
 * must directly follow the call they belong to. Toasts add up over a test, which is how silent
 * failures are told from announced ones.
 */
#include "api_test_fixture.h"
#include "common/apis/audit_api.h"
#include "common/apis/exception_log_api.h"
#include "common/apis/firmware_api.h"
#include "common/apis/livekit_api.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

// Adds nothing to the ward fixture; it only gives these tests a suite name of their own.
class OpsApiTest : public test::WardApiFixture
{
};

// Builds a wall-clock time in the system's zone. The expected bodies below hold UTC text, so they
// match only where that zone is eight hours ahead: local midnight on 5 March must leave as
// 2025-03-04T16:00:00.000Z.
DateTime opsLocal(int year, int month, int day, int hour, int minute)
{
    return DateTime::fromQDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone()));
}

TEST_F(OpsApiTest, AuditSearchSendsOnlyWhatWasGivenAndIsEmptyOnAnyFailure)
{
    AuditLogQuery query;
    // A key of blanks counts as not given, so the expected body has no actionKey at all.
    query.actionKey = QStringLiteral("  ");
    query.category = QStringLiteral("api");
    query.skip = 20;
    query.take = 10;
    query.start = opsLocal(2025, 3, 5, 0, 0);
    // Zero is a given value here, not an unset one, and must reach the server. The same holds for
    // success = false below; dropping either as falsy would widen the search.
    query.operatorUserId = 0;
    query.resourceType = QStringLiteral("SystemSetting");
    query.success = false;
    // A page as the server sends it, whatever the ward's own log holds.
    answer("POST",
           "/Audit/search",
           FakeReply::json(200,
                           {{"code", 0},
                            {"data",
                             {{"total", 2},
                              {"items",
                               Json::array({{{"occurredAt", "2025-03-05T02:15:00Z"},
                                             {"actionKey", "SystemSetting.Update"},
                                             {"actionName", "修改系统设置"},
                                             {"success", true},
                                             {"category", "api"}},
                                            {{"occurredAt", "2025-03-05T03:20:00Z"},
                                             {"actionKey", "Client.SessionDownload"},
                                             {"actionName", "下载会话文件"},
                                             {"success", false},
                                             {"category", "client"}}})}}}}));
    const AuditLogQueryResultDto result = test::await(AuditLogAPI::logs(query));
    // The body is compared as text, so the order of the keys counts as well as their values. The
    // end time was never set and therefore has no key, not even a null one.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"take":10,"skip":20,"start":"2025-03-04T16:00:00.000Z","operatorUserId":0,)"
              R"("resourceType":"SystemSetting","category":"api","success":false})");
    EXPECT_EQ(result.total, 2);
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0].actionName, QStringLiteral("修改系统设置"));
    EXPECT_FALSE(result.items[1].success);

    // No reply was set for this path yet, so the two keys come from the fixture's default data.
    // This must run before the loop below replaces that reply.
    EXPECT_EQ(test::await(AuditLogAPI::actionKeys()).size(), 2u);

    // The first reply is refused only by its code and still carries a total of 5; the result must
    // show 0, so data under a non-zero code is not read. The second fails by HTTP status.
    for (const FakeReply& reply : {FakeReply::json(200, {{"code", 2}, {"data", {{"total", 5}}}}),
                                   FakeReply::json(500, {{"message", "审计服务不可用"}})}) {
        answer("POST", "/Audit/search", reply);
        answer("GET", "/Audit/actionkeys", reply);
        const AuditLogQueryResultDto empty = test::await(AuditLogAPI::logs(query));
        EXPECT_EQ(empty.total, 0);
        EXPECT_TRUE(empty.items.empty());
        EXPECT_TRUE(test::await(AuditLogAPI::actionKeys()).empty());
    }
    // Only the 500 reply has a message, and that text is what the user sees, behind the "error: "
    // prefix.
    EXPECT_TRUE(toasts().contains(QStringLiteral("error: 审计服务不可用")));
}

TEST_F(OpsApiTest, ClientEventsAreRedactedSilentAndNeverFail)
{
    const Json details = {{"patientName", "张伟"}, {"fileCount", 4}};
    // The action key and the action name are both padded with blanks on purpose, since the call
    // treats them differently.
    EXPECT_TRUE(test::await(AuditLogAPI::recordClientEvent(QStringLiteral(" Client.SessionDownload "),
                                                           QStringLiteral("  "),
                                                           details,
                                                           QString(),
                                                           QStringLiteral("S20250303-0101"),
                                                           QStringLiteral("StorageSession"),
                                                           true)));
    const Json sent = lastRequest().json;
    // The action key leaves exactly as passed, blanks included, while the blank action name and
    // the null error message lose their keys.
    EXPECT_EQ(sent.value("actionKey", ""), " Client.SessionDownload ");
    EXPECT_FALSE(sent.contains("actionName"));
    EXPECT_FALSE(sent.contains("errorMessage"));
    // Redaction works inside the details: the patient's name must not leave as written, but the
    // harmless count of 4 stays readable.
    EXPECT_NE(sent.at("details").value("patientName", ""), "张伟");
    EXPECT_EQ(sent.at("details").value("fileCount", 0), 4);

    (void)test::await(
        AuditLogAPI::recordClientEvent(QStringLiteral("Client.PdfExport"), {}, Json::object(), {}, {}, {}, false));
    // An empty details object is left out rather than sent as {}.
    EXPECT_FALSE(lastRequest().json.contains("details"));

    // A refusal in the body and a failed status both come back as false. Neither may throw,
    // because logging an event must not break the action being logged.
    answer("POST", "/Audit/client-event", FakeReply::json(200, {{"code", 1}}));
    EXPECT_FALSE(
        test::await(AuditLogAPI::recordClientEvent(QStringLiteral("A"), {}, Json::object(), {}, {}, {}, true)));
    answer("POST", "/Audit/client-event", FakeReply::json(503, {{"message", "忙"}}));
    EXPECT_FALSE(
        test::await(AuditLogAPI::recordClientEvent(QStringLiteral("A"), {}, Json::object(), {}, {}, {}, true)));
    // Covers the whole test so far, the 503 with its message included.
    EXPECT_TRUE(toasts().isEmpty());

    // Without this the wait below would be met at once by the events already recorded above.
    m_backend.clearRequests();
    AuditLogAPI::recordClientEventBestEffort(
        QStringLiteral("Client.PreviewStart"), {}, Json::object(), {}, {}, {}, true);
    // Nothing is awaited for the best-effort call, so the test polls until the request shows up at
    // the backend.
    EXPECT_TRUE(test::waitUntil([&] { return !requestsTo(QStringLiteral("/Audit/client-event")).isEmpty(); }));
}

TEST_F(OpsApiTest, ExceptionLogReadsAndActions)
{
    // Replies as the server sends them, whatever the ward's own log holds.
    answer("POST",
           "/ExceptionLog/search",
           FakeReply::json(200,
                           {{"code", 0},
                            {"data",
                             {{"total", 2},
                              {"items",
                               Json::array({{{"id", 71},
                                             {"deviceSn", "QV2401000103"},
                                             {"occurredAt", "2025-03-05T14:02:00Z"},
                                             {"exceptionType", "OfflineTooLong"},
                                             {"content", "设备离线超过10分钟"},
                                             {"handleStatus", 0}},
                                            {{"id", 72},
                                             {"deviceSn", "QV2401000202"},
                                             {"occurredAt", "2025-03-05T16:45:00Z"},
                                             {"exceptionType", "LowBattery"},
                                             {"content", "电量低于10%"},
                                             {"handleStatus", 1},
                                             {"handleNote", "已更换电池"}}})}}}}));
    answer("GET",
           "/ExceptionLog/stats",
           FakeReply::json(
               200, {{"code", 0}, {"data", {{"todayCount", 2}, {"unhandledCount", 1}, {"todayAffectedDevices", 2}}}}));
    // The path is a template that also serves /ExceptionLog/handle-secure/71. Success rests on
    // code 0 alone; the data is null.
    answer("POST", "/ExceptionLog/handle-secure/{id}", FakeReply::json(200, {{"code", 0}, {"data", nullptr}}));
    const ExceptionLogListResult list =
        test::await(ExceptionAPI::listExceptionLogs(opsLocal(2025, 3, 5, 0, 0), opsLocal(2025, 3, 6, 0, 0), false));
    // The caller passes only the time range and the handled flag; take 500 and skip 0 are filled
    // in by the call.
    EXPECT_EQ(
        json::dump(lastRequest().json),
        R"({"start":"2025-03-04T16:00:00.000Z","end":"2025-03-05T16:00:00.000Z","take":500,"skip":0,"handled":false})");
    // The second item is already handled although the request asked for handled = false. Both are
    // returned, so the server's selection is not filtered again on the client.
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[1].handleNote, QStringLiteral("已更换电池"));
    EXPECT_EQ(test::await(ExceptionAPI::stats()).value_or(ExceptionLogStatsModel{}).unhandledCount, 1);

    // The first argument is the new handle status, the second the log's id, which goes into the
    // path and not into the body. The note is trimmed before it leaves.
    EXPECT_TRUE(test::await(ExceptionAPI::handleExceptionLog(1, 71, QStringLiteral(" 已联系护士站 "))));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/ExceptionLog/handle-secure/71"));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"handleStatus":1,"note":"已联系护士站"})");

    EXPECT_TRUE(test::await(ExceptionAPI::submitExceptionLog(QStringLiteral("配网失败"),
                                                             QStringLiteral(" QV2401000202 "),
                                                             QStringLiteral("timeout"),
                                                             opsLocal(2025, 3, 5, 9, 30))));
    const Json submitted = lastRequest().json;
    EXPECT_NE(submitted.value("deviceSn", ""), "QV2401000202"); // the serial leaves masked
    // The caller never passes this type; the call sets it itself. The time 09:30 local becomes
    // 01:30 UTC.
    EXPECT_EQ(submitted.value("exceptionType", ""), "BluetoothProvisioningFailure");
    EXPECT_EQ(submitted.value("occurredAt", ""), "2025-03-05T01:30:00.000Z");

    const FakeReply down = FakeReply::json(500, {{"message", "异常日志服务不可用"}});
    for (const char* path : {"/ExceptionLog/search", "/ExceptionLog/handle-secure/{id}", "/app/ExceptionLog/submit"}) {
        answer("POST", path, down);
    }
    // Code 0 with a list where an object is expected: the request succeeds, but there are no
    // figures to read.
    answer("GET", "/ExceptionLog/stats", FakeReply::json(200, {{"code", 0}, {"data", Json::array()}}));
    EXPECT_TRUE(test::await(ExceptionAPI::listExceptionLogs(opsLocal(2025, 3, 5, 0, 0), opsLocal(2025, 3, 6, 0, 0)))
                    .items.empty());
    EXPECT_FALSE(test::await(ExceptionAPI::stats()).has_value()); // not a count of zero
    EXPECT_FALSE(test::await(ExceptionAPI::handleExceptionLog(1, 71, {})));
    // The count is taken before and after the report, so the second check shows that the failing
    // submit added no toast.
    EXPECT_EQ(toasts().size(), 2); // the provisioning report below is silent
    EXPECT_FALSE(test::await(ExceptionAPI::submitExceptionLog({}, {}, {}, opsLocal(2025, 3, 5, 9, 30))));
    EXPECT_EQ(toasts().size(), 2);
}

TEST_F(OpsApiTest, LatestFirmwareAndItsFailures)
{
    const FirmwareReleaseInfo release = test::await(FirmwareAPI::getLatestReleaseInfo());
    EXPECT_EQ(release.version, QStringLiteral("1.4.2"));
    EXPECT_EQ(release.fileSize, 524288);
    // The caller gives no arguments; both query values are fixed by the call, and the list
    // comparison also pins their order.
    EXPECT_EQ(lastRequest().query,
              (QList<QPair<QString, QString>>{{QStringLiteral("productType"), QStringLiteral("1")},
                                              {QStringLiteral("productCode"), QStringLiteral("FW")}}));

    struct Case
    {
        const char* name;
        FakeReply reply;
        // Chooses the expected exception type: true for the dedicated "no published release" one,
        // false for the general one.
        bool noRelease;
        QString text; // the failure's text form
    };

    // The dedicated exception needs code 400 together with the known text, which is trimmed first.
    // The same text under code 500 becomes a general failure, with the outer message put in front
    // of the inner one. A version of just "V" counts as missing.
    const std::vector<Case> cases = {
        {"refused in the body",
         FakeReply::json(200, {{"code", 400}, {"message", " 未找到已发布版本 "}}),
         true,
         QStringLiteral("Exception: 未找到已发布版本")},
        {"refused by status",
         FakeReply::json(400, {{"code", 400}, {"message", "未找到已发布版本"}}),
         true,
         QStringLiteral("Exception: 未找到已发布版本")},
        {"same text, other code",
         FakeReply::json(200, {{"code", 500}, {"message", "未找到已发布版本"}}),
         false,
         QStringLiteral("Exception: 获取最新固件版本失败: Exception: 未找到已发布版本")},
        {"bare V",
         FakeReply::json(200, {{"code", 0}, {"data", {{"version", "V"}}}}),
         false,
         QStringLiteral("Exception: 获取最新固件版本失败: Exception: 接口返回中缺少必要的版本信息")},
        {"late answer",
         tooLate(FakeReply::json(200, {{"code", 0}})),
         false,
         QStringLiteral("Exception: 获取最新固件版本失败: 响应超时")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET", "/app/VersionRelease/latest", c.reply);
        // The branch that runs tells which type arrived, so the dedicated handler has to stand
        // before the general one.
        try {
            (void)test::await(FirmwareAPI::getLatestReleaseInfo());
            // Without this line a call that returned normally would reach neither handler and the
            // case would pass.
            ADD_FAILURE() << "no failure";
        } catch (const NoPublishedFirmwareReleaseException& e) {
            EXPECT_TRUE(c.noRelease);
            EXPECT_EQ(e.text(), c.text);
        } catch (const Exception& e) {
            EXPECT_FALSE(c.noRelease);
            EXPECT_EQ(e.text(), c.text);
        }
    }
    // The firmware call leaves reporting to its caller, even for the reply with status 400.
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(OpsApiTest, LiveStreamTokenIsTheReplyAndItsFailureReachesTheCaller)
{
    const Json reply = test::await(LivekitAPI::getToken(QStringLiteral(" QV2401000101 ")));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"deviceId":"QV2401000101"})");
    // The whole reply is handed back, envelope included, so the token is read below data and the
    // caller must check the code itself.
    EXPECT_EQ(reply.at("data").value("token", ""), "receiver-QV2401000101");
    // A null device id does not throw; it yields a reply with code 1.
    EXPECT_EQ(test::await(LivekitAPI::getToken(QString())).value("code", 0), 1);

    // Unlike a refusal in the body, an answer that comes too late is thrown to the caller.
    answer("POST", "/livekit/livekit-receiver", tooLate(FakeReply::json(200, {{"code", 0}})));
    EXPECT_THROW(test::await(LivekitAPI::getToken(QStringLiteral("QV2401000101"))), HttpFailure);
}

} // namespace
} // namespace qv
