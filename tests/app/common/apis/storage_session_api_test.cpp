/*
 * Checks the StorageSessionAPI calls against the sessions and files held by the fake ward. The
 * main path goes from a search to session models, from a session id to its download links, and
 * from a link to the bytes, whose size and digest must match what the link said. The last two
 * tests replace replies with broken ones and check what the caller catches and what the user sees.
 * Toasts add up within a test, so each expected count includes the earlier steps.
 */
#include "api_test_fixture.h"
#include "common/apis/storage_session_api.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

class StorageSessionApiTest : public test::WardApiFixture
{
};

// Builds a moment from wall clock values in the zone of the machine. The UTC texts expected in the
// range test therefore hold only where that zone is UTC+8 on those dates.
DateTime sessionApiLocal(int year, int month, int day, int hour, int minute)
{
    return DateTime::fromQDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone()));
}

// Keeps the order of the sessions, so comparing the result also checks how the server's list was
// ordered.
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
    // Nothing is left out of the body when the caller gives no ward, room or text: numbers go as
    // 0, texts as "" and the flag as false.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"pageIndex":0,"pageSize":10,"patientName":"张","patientNumber":"","wardId":0,"roomId":0,)"
              R"("deviceSn":"","onlyUnAnalyze":false})");
    EXPECT_EQ(page.total, 2);
    EXPECT_EQ(sessionIds(page.list), QStringList({QStringLiteral("S20250303-0101"), QStringLiteral("S20250305-0101")}));
    EXPECT_EQ(page.list[0].startTime, page.list[0].endTime.value() - 4 * 60); // seconds, as sent

    (void)test::await(
        StorageSessionAPI::getStorageSessions(1, 5, QString(), QStringLiteral("ZY"), QStringLiteral("QV"), 5, 501));
    // The fallback of 0 differs from both expected numbers, so a missing key fails the check too.
    EXPECT_EQ(lastRequest().json.value("wardId", 0), 5);
    EXPECT_EQ(lastRequest().json.value("roomId", 0), 501);

    // A success without a total counts as 0 and is not treated as malformed.
    answer(
        "POST", "/Storage/search-sessions", FakeReply::json(200, {{"code", 0}, {"data", {{"list", Json::array()}}}}));
    EXPECT_EQ(test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {})).total, 0);
    // Here the data claims a total of 9, but code 1 makes the call give an empty page. It does not
    // throw, so a caller can't tell this refusal from a search without hits.
    answer("POST", "/Storage/search-sessions", FakeReply::json(200, {{"code", 1}, {"data", {{"total", 9}}}}));
    const StorageSessionPage refused = test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {}));
    EXPECT_EQ(refused.total, 0);
    EXPECT_TRUE(refused.list.empty());
}

TEST_F(StorageSessionApiTest, PatientRangeCoversWholeLocalDaysSentAsUtc)
{
    // Shanghai is UTC+8: 3 March 00:00 local is 2 March 16:00 UTC.
    const std::vector<StorageSessionModel> sessions = test::await(StorageSessionAPI::getSessionsByPatient(
        1001, sessionApiLocal(2025, 3, 3, 15, 20), sessionApiLocal(2025, 3, 5, 8, 0)));
    // The times of day are dropped. The start of 3 March 15:20 goes back to that day's midnight,
    // and the end of 5 March 08:00 moves on to 6 March 00:00 local, which is 5 March 16:00 UTC.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"patientId":1001,"start":"2025-03-02T16:00:00.000Z","end":"2025-03-05T16:00:00.000Z"})");
    // The evening session of the last day is inside the range.
    EXPECT_EQ(sessionIds(sessions), QStringList({QStringLiteral("S20250303-0101"), QStringLiteral("S20250305-0101")}));

    EXPECT_EQ(test::await(StorageSessionAPI::getActiveDatesByPatient(1001)),
              QStringList({QStringLiteral("2025-03-03"), QStringLiteral("2025-03-05")}));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"patientId":1001})");
}

TEST_F(StorageSessionApiTest, DownloadLinksKeepTheServersOrderAndServeTheRecordedFiles)
{
    const std::vector<SessionDownloadUrlDto> links =
        test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S20250304-0201")));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"sessionId":"S20250304-0201"})");
    QStringList names;
    for (const SessionDownloadUrlDto& link : links) {
        names << link.fileName;
    }
    // The list is compared in order: ecgdata_1.bin has to stay ahead of ecgdata_2.bin, and the
    // indexes used below rely on these positions.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("ecgdata_1.bin"),
                           QStringLiteral("ecgdata_2.bin"),
                           QStringLiteral("poslist.bin"),
                           QStringLiteral("hrlist.bin"),
                           QStringLiteral("resplist.bin"),
                           QStringLiteral("status.bin"),
                           QStringLiteral("manifest.json")}));
    // ASSERT instead of EXPECT, since the lines below index into the list and would read past its
    // end if it were shorter.
    ASSERT_EQ(links.size(), 7u);
    EXPECT_EQ(links[0].kind, QStringLiteral("ecg"));
    EXPECT_EQ(links[1].partNo, 2);
    EXPECT_EQ(links[3].kind, QStringLiteral("hr"));
    // Two minutes of upload frames (5 a second, 6443 bytes each) in two files.
    EXPECT_EQ(links[0].size, 300 * 6443);
    EXPECT_EQ(links[3].objectKey, QStringLiteral("sessions/QV2401000201/S20250304-0201/hrlist.bin"));

    // Every link serves bytes of the listed size and digest.
    QTemporaryDir folder;
    // Two links are fetched as samples, hrlist.bin at index 3 and manifest.json at index 6.
    for (const SessionDownloadUrlDto& link : {links[3], links[6]}) {
        SCOPED_TRACE(link.fileName.toStdString());
        const QString path = folder.filePath(link.fileName);
        const HttpResponse response = test::await(m_http->download(link.url, path));
        EXPECT_EQ(response.status, 200);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes.size(), link.size);
        // toHex gives lowercase digits, so the digest in the link has to be lowercase as well.
        // Dereferencing sha256 requires that the link has one.
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), link.sha256->toLatin1());
    }

    // The metric call gives two links instead of the seven above, with the respiration file
    // second.
    const auto metrics = test::await(StorageSessionAPI::getMetricFileDownloadUrl(QStringLiteral("S20250304-0201")));
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[1].kind, QStringLiteral("resp"));
    // An unknown session id gives an empty list and no exception.
    EXPECT_TRUE(test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("不存在"))).empty());
}

TEST_F(StorageSessionApiTest, SessionRecordsNameTheirRealFilesAndSpan)
{
    const StorageSessionPage page = test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {}));
    ASSERT_EQ(page.list.size(), 4u);
    // Sets drop duplicates, so a size equal to the number of sessions proves that no two starts,
    // or lengths, are the same.
    std::set<std::int64_t> starts;
    std::set<std::int64_t> lengths;
    for (const StorageSessionModel& session : page.list) {
        SCOPED_TRACE(session.sessionId.toStdString());
        starts.insert(session.startTime.value());
        lengths.insert(session.endTime.value() - session.startTime.value());
        // The prefix key and the object keys name the session's own folder.
        EXPECT_EQ(EcgReviewFileOps::sessionFolderNameFromObjectKey(session.prefixKey), session.sessionId);
        EXPECT_EQ(session.hrFileName, QStringLiteral("hrlist.bin"));
        EXPECT_EQ(session.respFileName, QStringLiteral("resplist.bin"));

        const auto links = test::await(StorageSessionAPI::getFileDownloadUrl(session.sessionId));
        EXPECT_EQ(EcgReviewFileOps::sessionFolderNameFromDownloadUrls(links), session.sessionId);
        std::int64_t total = 0;
        for (const SessionDownloadUrlDto& link : links) {
            // A link without a size adds nothing, so the sum would miss that file's bytes when it
            // is compared with totalSize.
            total += link.size.value_or(0);
            if (link.fileName == QStringLiteral("manifest.json")) {
                EXPECT_EQ(link.size, session.manifestSize);
            }
            if (link.fileName == QStringLiteral("hrlist.bin")) {
                EXPECT_EQ(link.size, session.hrSize);
                EXPECT_EQ(link.sha256, session.hrSha256);
            }
        }
        // The total of the record covers all listed files, the manifest and the metric files
        // included.
        EXPECT_EQ(total, session.totalSize);
    }
    EXPECT_EQ(starts.size(), 4u) << "every session starts at its own time";
    EXPECT_EQ(lengths.size(), 4u) << "and lasts its own few minutes";
    // A std::set is sorted, so rbegin is the longest session. The limit is 600 seconds.
    EXPECT_LE(*lengths.rbegin(), 10 * 60);
}

TEST_F(StorageSessionApiTest, FailuresAndMalformedSuccessesReachTheCaller)
{
    // The entry gives its wardId as the text "3". Code 0 does not help: an entry that can't be
    // read fails the call instead of being skipped.
    answer("POST",
           "/uploads/sessions/search-by-patient",
           FakeReply::json(200, {{"code", 0}, {"data", {{{"sessionId", "S1"}, {"wardId", "3"}}}}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getSessionsByPatient(
                     1, sessionApiLocal(2025, 3, 3, 0, 0), sessionApiLocal(2025, 3, 3, 0, 0))),
                 HttpFailure);
    // One number among the dates fails the whole list. The good date before it is not returned on
    // its own.
    answer("POST",
           "/uploads/sessions/search-active-dates",
           FakeReply::json(200, {{"code", 0}, {"data", {"2025-03-03", 5}}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getActiveDatesByPatient(1)), HttpFailure);
    // A malformed success is told like any failed request.
    EXPECT_EQ(toasts(), QStringList(2, QStringLiteral("error: ") + unusableReplyMessage()));

    answer("POST", "/Storage/search-sessions", tooLate(FakeReply::json(200, {{"code", 0}})));
    EXPECT_THROW(test::await(StorageSessionAPI::getStorageSessions(0, 10, {}, {}, {})), HttpFailure);
    // The failed search adds one toast to the two above. In contrast to a refused search, it also
    // throws.
    EXPECT_EQ(toasts().size(), 3);
    patientAgain();

    // The metric links are optional for the report page: their failure shows nothing.
    answer("POST", "/uploads/files/metric-download-urls", FakeReply::json(500, {{"message", "存储服务不可用"}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getMetricFileDownloadUrl(QStringLiteral("S1"))), HttpFailure);
    EXPECT_EQ(toasts().size(), 3);
    // The same 500 on the full list is shown to the user, so the count goes from 3 to 4.
    answer("POST", "/uploads/files/download-urls", FakeReply::json(500, {{"message", "存储服务不可用"}}));
    EXPECT_THROW(test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S1"))), HttpFailure);
    EXPECT_EQ(toasts().size(), 4);
}

TEST_F(StorageSessionApiTest, APlainNotFoundOfTheMetricLinksKeepsItsStatus)
{
    // A server from before the metric links answers with a proxy's page in clear: the caller must
    // still see a 404 to fall back on the full list, and nothing is shown.
    answer("POST", "/uploads/files/metric-download-urls", FakeReply::text(404, "<html>Not Found</html>", "text/html"));
    // The exception is caught by hand because its status matters, not just its type.
    try {
        test::await(StorageSessionAPI::getMetricFileDownloadUrl(QStringLiteral("S1")));
        ADD_FAILURE() << "a 404 must fail";
    } catch (const HttpFailure& failure) {
        // The response is optional, as a request can fail without getting one. ASSERT ends the
        // test before the next line would dereference an empty value.
        ASSERT_TRUE(failure.response().has_value());
        EXPECT_EQ(failure.response()->status, 404);
    }
    EXPECT_TRUE(toasts().isEmpty());
}

} // namespace
} // namespace qv
