/*
 * Checks how stored session records, pages, groups, download links and progress pass between JSON
 * and C++ values, and which maps the session requests are built from. Input goes through jsonOf
 * into a reading function, and output comes back through toMap, with the key order compared as a
 * list. Reading is strict about JSON types but forgiving about times it cannot read. Several
 * expected values hold only when the process runs at UTC+8, so that zone must be in force before
 * the tests start.
 */
#include "common/entities/session/storage_session_records.h"
#include "common/utils/date_util.h"
#include "entity_test_util.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::jsonOf;
using test::keysOf;

// Qt::LocalTime ties the value to the zone of the process, so the same arguments name another
// instant on a machine set to another zone.
DateTime recordsLocal(int year, int month, int day, int hour, int minute)
{
    return DateTime::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

TEST(StorageSessionModel, IsStrictAboutTypesButNotAboutTimes)
{
    // Each text holds one wrongly typed field, so a throw can only come from that field. Even 1.0
    // is refused for totalSize: the kind of JSON number counts, not whether its value is whole.
    const std::vector<std::pair<const char*, const char*>> failing = {
        {"wardId as text", R"({"wardId": "3"})"},
        {"totalSize as 1.0", R"({"totalSize": 1.0})"},
        {"expectedParts as fraction", R"({"expectedParts": 2.5})"},
        {"sessionId as number", R"({"sessionId": 12})"},
        {"finalSha256 as number", R"({"finalSha256": 1})"},
        {"hasStatus as number", R"({"hasStatus": 1})"},
    };
    for (const auto& [name, text] : failing) {
        SCOPED_TRACE(name);
        EXPECT_ANY_THROW((void)StorageSessionModel::fromMap(jsonOf(text)));
    }

    // Null and absent keys are accepted where a wrong type is not. A null wardId becomes 0, while
    // a null manifestSize stays nullopt, so an unknown size can be told from a size of zero.
    const auto s = StorageSessionModel::fromMap(jsonOf(R"({"wardId": null, "startTime": 1700000000,
        "endTime": 1700003600, "birthDay": "not a date", "createTime": "2024-03-05T00:30:00Z",
        "updateTime": 5, "manifestSize": null})"));
    EXPECT_EQ(s.wardId, 0);
    EXPECT_EQ(s.startTime, std::optional<std::int64_t>(1700000000));
    EXPECT_EQ(s.endTime, std::optional<std::int64_t>(1700003600));
    // An unreadable birthday is dropped on its own and the rest of the record survives. The bare
    // number given as updateTime is treated the same way, although startTime and endTime do take
    // numbers.
    EXPECT_EQ(s.birthDay, std::nullopt);
    ASSERT_TRUE(s.createTime);
    // 00:30 UTC plus eight hours is 08:30 on the same day. Reading turns this time into local
    // time, which is why isUtc is false afterwards.
    EXPECT_EQ(dateutil::formatTime(*s.createTime), QStringLiteral("2024-03-05 08:30:00"));
    EXPECT_FALSE(s.createTime->isUtc());
    EXPECT_EQ(s.updateTime, std::nullopt);
    EXPECT_EQ(s.manifestSize, std::nullopt);

    // A birthday keeps the zone it was written in, so the calendar date does not move.
    const auto born = StorageSessionModel::fromMap(jsonOf(R"({"birthDay": "1990-01-01T00:00:00Z"})"));
    ASSERT_TRUE(born.birthDay);
    // This check carries the weight at UTC+8: a conversion to local time would give 08:00 on the
    // same date, and the date check alone would not notice.
    EXPECT_TRUE(born.birthDay->isUtc());
    EXPECT_EQ(dateutil::formatPattern(*born.birthDay, QStringLiteral("yyyy-MM-dd")), QStringLiteral("1990-01-01"));
}

TEST(StorageSessionModel, MapFormHasTheThirtyEightKeysAndReadsBack)
{
    // The half second in createTime is there to show that fractions survive the trip through the
    // map.
    const auto s = StorageSessionModel::fromMap(jsonOf(R"({"sessionId": "S1", "wardId": 2, "hrSize": 10,
        "birthDay": "1990-03-05", "createTime": "2024-03-05T00:30:00.5Z", "startTime": 1700000000})"));
    const auto map = s.toMap();
    // The vectors are compared element by element, so a field that is added, dropped or moved in
    // toMap fails here.
    EXPECT_EQ(keysOf(map),
              (std::vector<std::string>{
                  "isChecked",      "isCached",      "sessionId",    "wardId",       "wardName",       "roomId",
                  "roomNumber",     "roomName",      "deviceId",     "deviceSN",     "sessionName",    "patientId",
                  "patientNumber",  "patientName",   "gender",       "birthDay",     "totalSize",      "partSize",
                  "expectedParts",  "prefixKey",     "finalSha256",  "manifestSize", "manifestSha256", "hasStatus",
                  "statusFileName", "statusSize",    "statusSha256", "hrFileName",   "hrSize",         "hrSha256",
                  "respFileName",   "respSize",      "startTime",    "endTime",      "respSha256",     "createTime",
                  "updateTime",     "analysisStatus"}));
    // The text is local time without a zone mark. Reading it back gives the same instant only
    // while the process stays in the same zone.
    EXPECT_EQ(map["createTime"], "2024-03-05T08:30:00.500");
    EXPECT_EQ(map["birthDay"], "1990-03-05T00:00:00.000");
    const auto back = StorageSessionModel::fromMap(map);
    EXPECT_EQ(back.createTime, s.createTime);
    EXPECT_EQ(back.birthDay, s.birthDay);
    // Comparing the whole second map also covers the fields that are not compared one by one
    // above.
    EXPECT_EQ(back.toMap(), map);
}

TEST(StorageSessionModel, ListsFailWholeOnOneBadElement)
{
    EXPECT_EQ(StorageSessionModel::listFromJson(jsonOf(R"([{"sessionId": "a"}, {"sessionId": "b"}])")).size(), 2u);
    // Four ways to fail: an object where a list is due, a number among objects, an element with a
    // wrongly typed field, and null. No shortened list comes back, even when the first element was
    // good.
    for (const char* text : {R"({"sessionId": "a"})", R"([{"sessionId": "a"}, 3])", R"([{"wardId": "3"}])", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW((void)StorageSessionModel::listFromJson(jsonOf(text)));
    }

    // A missing total is read as 0 and is not worked out from the list, which has one entry here.
    // The list itself is required, as the next check shows.
    const auto page = StorageSessionPage::fromData(jsonOf(R"({"list": [{"sessionId": "a"}]})"));
    EXPECT_EQ(page.total, 0);
    EXPECT_EQ(page.list.size(), 1u);
    EXPECT_ANY_THROW((void)StorageSessionPage::fromData(jsonOf(R"({"total": 3})")));
    EXPECT_ANY_THROW((void)StorageSessionPage::fromData(jsonOf(R"({"total": "3", "list": []})")));

    // The dates keep the order they arrive in; nothing sorts 05-01 ahead of 05-03.
    EXPECT_EQ(sessionrequest::activeDatesFromJson(jsonOf(R"(["2024-05-03", "2024-05-01"])")),
              (QStringList{QStringLiteral("2024-05-03"), QStringLiteral("2024-05-01")}));
    EXPECT_ANY_THROW((void)sessionrequest::activeDatesFromJson(jsonOf(R"(["2024-05-03", 20240501])")));
}

TEST(SessionDownloadUrlDto, ReadsLinksWithTheirDefaults)
{
    // The first link lacks url and size, the second lacks fileName; neither gap is an error.
    const auto links = SessionDownloadUrlDto::listFromJson(
        jsonOf(R"([{"kind": "hr", "fileName": "hr.bin"}, {"kind": "resp", "url": "https://o/x", "size": 12}])"));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].url, QString());
    // An absent size stays nullopt instead of 0, so it is not mistaken for an empty file.
    EXPECT_EQ(links[0].size, std::nullopt);
    EXPECT_EQ(links[1].size, std::optional<std::int64_t>(12));
    // Keys are written even for values the input did not have, such as objectKey and partNo here.
    EXPECT_EQ(keysOf(links[1].toMap()),
              (std::vector<std::string>{"kind", "fileName", "objectKey", "url", "partNo", "size", "sha256"}));
    EXPECT_ANY_THROW((void)SessionDownloadUrlDto::fromMap(jsonOf(R"({"size": "12"})")));
}

TEST(StorageSessionGroup, WritesTheDayAsFlooredMilliseconds)
{
    StorageSessionGroup group;
    // Half a millisecond before the epoch floors to -1, where plain integer division would cut it
    // to 0. On the positive side 1500 microseconds give 1, so nothing is rounded up either.
    group.date = DateTime::fromMicrosSinceEpoch(-500);
    EXPECT_EQ(group.toMap()["date"], -1);
    group.date = DateTime::fromMicrosSinceEpoch(1'500);
    group.sessions.resize(2);
    const auto map = group.toMap();
    EXPECT_EQ(map["date"], 1);
    EXPECT_EQ(map["sessions"].size(), 2u);
}

TEST(SessionDownloadProgress, MapFormKeepsFieldOrder)
{
    // The values are matched to the fields by position, so a field inserted into the struct would
    // shift those behind it.
    const SessionDownloadProgress p{
        QStringLiteral("S1"), QStringLiteral("hr.bin"), 5, -1, 0.5, 1, 3, 0.25, std::nullopt, std::nullopt};
    const auto map = p.toMap();
    EXPECT_EQ(keysOf(map),
              (std::vector<std::string>{"sessionId",
                                        "currentFile",
                                        "currentReceived",
                                        "currentTotal",
                                        "currentPercent",
                                        "finishedCount",
                                        "totalCount",
                                        "overallPercent",
                                        "savedPath",
                                        "error"}));
    // A total of -1 is passed on as it is, while an unset path is written as null, so its key
    // stays in the map.
    EXPECT_EQ(map["currentTotal"], -1);
    EXPECT_TRUE(map["savedPath"].is_null());
}

TEST(SessionRequests, SearchDefaultsAndWholeLocalDaysAsUtc)
{
    const auto search = sessionrequest::searchSessions(2, 20, QStringLiteral(" 张 "), QString(), QStringLiteral("SN"));
    EXPECT_EQ(
        keysOf(search),
        (std::vector<std::string>{
            "pageIndex", "pageSize", "patientName", "patientNumber", "wardId", "roomId", "deviceSn", "onlyUnAnalyze"}));
    // Filters the caller leaves out are sent as 0 or false, not dropped from the map.
    EXPECT_EQ(search["wardId"], 0);
    EXPECT_EQ(search["roomId"], 0);
    EXPECT_EQ(search["patientName"], " 张 "); // texts go as given
    EXPECT_EQ(search["onlyUnAnalyze"], false);

    // Asia/Shanghai: local midnight is 16:00 UTC of the day before.
    const auto byPatient =
        sessionrequest::sessionsByPatient(7, recordsLocal(2024, 5, 3, 15, 20), recordsLocal(2024, 5, 5, 8, 0));
    EXPECT_EQ(keysOf(byPatient), (std::vector<std::string>{"patientId", "start", "end"}));
    EXPECT_EQ(byPatient["start"], "2024-05-02T16:00:00.000Z");
    // The end is the midnight after the last day, so 5 May counts whole: 6 May 00:00 local is
    // 16:00 UTC on the 5th. The hours passed in, 15:20 and 8:00, play no part.
    EXPECT_EQ(byPatient["end"], "2024-05-05T16:00:00.000Z");

    // Just after local midnight is still the same local day, though UTC is on the day before.
    const auto early =
        sessionrequest::sessionsByPatient(7, recordsLocal(2024, 5, 3, 0, 10), recordsLocal(2024, 5, 3, 0, 10));
    EXPECT_EQ(early["start"], "2024-05-02T16:00:00.000Z");
    // Equal start and end still span one full day, from 3 May to 4 May at local midnight.
    EXPECT_EQ(early["end"], "2024-05-03T16:00:00.000Z");
}

} // namespace
} // namespace qv
