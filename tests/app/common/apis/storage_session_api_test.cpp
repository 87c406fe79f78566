#include "api_test_fixture.h"
#include "common/apis/storage_session_api.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

class StorageSessionApiTest : public test::WardApiFixture
{
};

DateTime local(int year, int month, int day, int hour, int minute)
{
    return DateTime::fromQDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone()));
}

QStringList sessionIds(const std::vector<StorageSessionModel>& sessions)
{
    QStringList ids;
    for (const StorageSessionModel& session : sessions) {
        ids << session.sessionId;
    }
    return ids;
}

TEST_F(StorageSessionApiTest, ServerSessionsArePagedWithDefaultsSentAsZero)
{
    const StorageSessionPage page =
        test::await(StorageSessionAPI::getStorageSessions(0, 10, QStringLiteral("张"), QString(), QString()));
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"pageIndex":0,"pageSize":10,"patientName":"张","patientNumber":"","wardId":0,"roomId":0,)"
              R"("deviceSn":"","onlyUnAnalyze":false})");
    EXPECT_EQ(page.total, 2);
    EXPECT_EQ(sessionIds(page.list), QStringList({QStringLiteral("S20250303-0101"), QStringLiteral("S20250305-0101")}));
    EXPECT_EQ(page.list[0].startTime, page.list[0].endTime.value() - 480 * 60); // seconds, as sent

    (void)test::await(
        StorageSessionAPI::getStorageSessions(1, 5, QString(), QStringLiteral("ZY"), QStringLiteral("QV"), 5, 501));
    EXPECT_EQ(lastRequest().json.value("wardId", 0), 5);
    EXPECT_EQ(lastRequest().json.value("roomId", 0), 501);

    answer(
        "POST", "/Storage/search-sessions", FakeReply::json(200, {{"code", 0}, {"data", {{"list", Json::array()}}}}));
    EXPECT_EQ(test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {})).total, 0);
    answer("POST", "/Storage/search-sessions", FakeReply::json(200, {{"code", 1}, {"data", {{"total", 9}}}}));
    const StorageSessionPage refused = test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {}));
    EXPECT_EQ(refused.total, 0);
    EXPECT_TRUE(refused.list.empty());
}

TEST_F(StorageSessionApiTest, PatientRangeCoversWholeLocalDaysSentAsUtc)
{
    // Shanghai is UTC+8: 3 March 00:00 local is 2 March 16:00 UTC.
    const std::vector<StorageSessionModel> sessions =
        test::await(StorageSessionAPI::getSessionsByPatient(1001, local(2025, 3, 3, 15, 20), local(2025, 3, 5, 8, 0)));
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"patientId":1001,"start":"2025-03-02T16:00:00.000Z","end":"2025-03-05T16:00:00.000Z"})");
    // The evening session of the last day is inside the range.
    EXPECT_EQ(sessionIds(sessions), QStringList({QStringLiteral("S20250303-0101"), QStringLiteral("S20250305-0101")}));

    EXPECT_EQ(test::await(StorageSessionAPI::getActiveDatesByPatient(1001)),
              QStringList({QStringLiteral("2025-03-03"), QStringLiteral("2025-03-05")}));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"patientId":1001})");
}

TEST_F(StorageSessionApiTest, DownloadLinksKeepTheServersOrder)
{
    const std::vector<SessionDownloadUrlDto> links =
        test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S20250304-0201")));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"sessionId":"S20250304-0201"})");
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].kind, QStringLiteral("status"));
    EXPECT_EQ(links[2].kind, QStringLiteral("hr"));
    EXPECT_EQ(links[2].size, 20480);

    const auto metrics = test::await(StorageSessionAPI::getMetricFileDownloadUrl(QStringLiteral("S20250304-0201")));
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[1].kind, QStringLiteral("resp"));
    EXPECT_TRUE(test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("不存在"))).empty());
}

TEST_F(StorageSessionApiTest, FailuresAndMalformedSuccessesReachTheCaller)
{
    answer("POST",
           "/uploads/sessions/search-by-patient",
           FakeReply::json(200, {{"code", 0}, {"data", {{{"sessionId", "S1"}, {"wardId", "3"}}}}}));
    EXPECT_THROW(
        test::await(StorageSessionAPI::getSessionsByPatient(1, local(2025, 3, 3, 0, 0), local(2025, 3, 3, 0, 0))),
        json::JsonTypeError);
    answer("POST",
           "/uploads/sessions/search-active-dates",
           FakeReply::json(200, {{"code", 0}, {"data", {"2025-03-03", 5}}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getActiveDatesByPatient(1)), json::JsonTypeError);

    answer("POST", "/Storage/search-sessions", tooLate(FakeReply::json(200, {{"code", 0}})));
    EXPECT_THROW(test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {})), HttpFailure);
    EXPECT_EQ(toasts().size(), 1);
    patientAgain();

    // The metric links are optional for the report page: their failure shows nothing.
    answer("POST", "/uploads/files/metric-download-urls", FakeReply::json(500, {{"message", "存储服务不可用"}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getMetricFileDownloadUrl(QStringLiteral("S1"))), HttpFailure);
    EXPECT_EQ(toasts().size(), 1);
    answer("POST", "/uploads/files/download-urls", FakeReply::json(500, {{"message", "存储服务不可用"}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S1"))), HttpFailure);
    EXPECT_EQ(toasts().size(), 2);
}

} // namespace
} // namespace qv
