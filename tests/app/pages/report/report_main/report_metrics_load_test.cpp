/*
 * Loads report metrics through a real controller against a fake ward backend and compares the
 * published state with figures worked out from the recorder that describes each session. A test
 * adds sessions, which registers them with the backend and keeps their recipes, then sets faults
 * or canned answers, runs the load to its end and reads state, requests and files on disk. Faults,
 * listeners and cleared request logs have to be in place before the load starts. The last test
 * needs no backend, as it checks the choice of files by itself.
 */
#include "api_test_fixture.h"
#include "common/apis/http_types.h"
#include "common/utils/storage_paths.h"
#include "fixtures/recorded_ward_sessions.h"
#include "fixtures/session_recorder.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "registered_storage.h"
#include "report_metrics_test_peer.h"
#include "scripted_replay_cache_controller.h"
#include "toolkit/detach.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace {

using MetricsPeer = ReportMetricsTestPeer;
using test::FakeReply;
using test::FakeRequest;
using MetricsFault = test::FakeWardData::ObjectFault;

// Both the backend record and the prefix key in addSession use this serial, so the two name the
// same device.
constexpr const char* kMetricsDevice = "QVMT000001";
constexpr std::int64_t kStart = 1'741'200'000;

// What one recorded session contributes, worked out from the recorder's own figures.
struct Expected
{
    std::vector<double> hr;
    std::vector<double> resp;
    std::int64_t motionCount = 0;
    std::int64_t motionSeconds = 0;
};

// Repeats the filtering and sampling rules on the recorder's raw figures, so the expected values
// do not come from the parser under test. Rates must lie strictly between 0 and 300.
Expected expectedOf(const test::SessionRecorder& recorder)
{
    Expected e;
    for (int r = 0; r < recorder.hrRecordCount(); ++r) {
        const double rate = recorder.heartRateOfRecord(r);
        if (rate > 0 && rate < 300) {
            e.hr.push_back(rate);
        }
        // Movement is taken from each fifth record and stands for 10 seconds: 12 records give r =
        // 4 and r = 9, so two samples and 20 seconds. A tail of fewer than five records adds
        // nothing.
        if (r % 5 == 4) {
            e.motionCount += recorder.movementOfRecord(r);
            e.motionSeconds += 10;
        }
    }
    for (const auto& [ts, value] : recorder.respPoints()) {
        // 99 is left out although it lies inside the range, matching the respiration rule checked
        // in the math tests.
        if (value > 0 && value < 120 && value != 99) {
            e.resp.push_back(value);
        }
    }
    return e;
}

// Needs at least one value; an empty list would divide zero by zero and give NaN, which fails
// EXPECT_NEAR.
double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values) {
        sum += v;
    }
    return sum / static_cast<double>(values.size());
}

class ReportMetricsLoadTest : public test::WardApiFixture
{
protected:
    ReportMetricsLoadTest()
    {
        // Edition and data root are overridden before the controller exists, so that neither its
        // construction nor onInit sees the real ones.
        Global::overrideEditionForTesting(AppEdition::full);
        StoragePaths::setDataRootForTesting(m_root.path());
        m_controller = std::make_unique<ReportMainController>(std::make_unique<test::ScriptedReplayCacheController>());
        m_controller->onInit();
    }

    ~ReportMetricsLoadTest() override
    {
        // Teardown runs backwards: the controller is closed and destroyed while the test data root
        // still holds, and only then are the overrides lifted for the next test.
        m_controller->onClose();
        m_controller.reset();
        StoragePaths::setDataRootForTesting(std::nullopt);
        Global::overrideEditionForTesting(std::nullopt);
    }

    // Registers the session with the backend and returns the model a user's choice would hold.
    // Times are in seconds, so three minutes end at start + 180. Tests with two sessions pass a
    // later start to keep their spans apart.
    StorageSessionModel addSession(const QString& id, int minutes, std::int64_t start = kStart)
    {
        const json::Json record = {{"sessionId", id.toStdString()},
                                   {"deviceSN", kMetricsDevice},
                                   {"patientId", 1001},
                                   {"sessionName", "夜间监测"},
                                   {"startTime", start},
                                   {"endTime", start + 60 * minutes}};
        m_ward->addSession(record);
        // Kept by id so that expected() can rebuild the recorder from the same record the backend
        // was given.
        m_recipes[id] = test::recordedSessionFiles(record)->recipe;
        StorageSessionModel session;
        session.sessionId = id;
        session.sessionName = QStringLiteral("夜间监测");
        session.prefixKey = test::recordedSessionPrefixKey(QString::fromLatin1(kMetricsDevice), id);
        session.startTime = start;
        session.endTime = start + 60 * minutes;
        return session;
    }

    // Throws std::out_of_range for an id that was not passed to addSession first.
    Expected expected(const QString& id) const
    {
        return expectedOf(test::SessionRecorder(m_recipes.at(id)));
    }

    QString copyDir(const QString& id) const
    {
        return m_root.filePath(QStringLiteral("downloads/") + id);
    }

    QString plainDir(const QString& id) const
    {
        return m_root.filePath(QStringLiteral("downloads/.plain/") + id);
    }

    // Counts file downloads alone; API calls such as the link lists use other paths and do not add
    // to it.
    int objectGets() const
    {
        int count = 0;
        for (const FakeRequest& r : m_backend.requests()) {
            count += r.method == QStringLiteral("GET") && r.path.startsWith(QStringLiteral("/files/")) ? 1 : 0;
        }
        return count;
    }

    // Returns only when the load has finished, so state can be read directly afterwards; the wait
    // is limited to 30 seconds.
    void load(std::vector<StorageSessionModel> sessions)
    {
        test::await(MetricsPeer::loadMetrics(*m_controller, std::move(sessions)), std::chrono::seconds(30));
    }

    const IndicatorReportMetrics& metrics() const
    {
        return m_controller->state().metrics.get();
    }

    // Declared first and therefore destroyed last, so the directory outlasts the storage and the
    // controller that work in it.
    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
    std::unique_ptr<ReportMainController> m_controller;
    std::map<QString, test::SessionRecipe> m_recipes;
};

TEST_F(ReportMetricsLoadTest, NoSessionGivesTheEmptyValueWithoutAsking)
{
    // A non-empty value is planted first; without it, a load that never touched the metrics would
    // pass as well.
    m_controller->state().metrics.set(IndicatorReportMetrics{.motionCount = 3});
    m_backend.clearRequests();
    load({});
    EXPECT_EQ(metrics(), IndicatorReportMetrics{});
    EXPECT_FALSE(m_controller->state().metricsLoading.get());
    EXPECT_TRUE(m_backend.requests().isEmpty());
}

TEST_F(ReportMetricsLoadTest, AnOldServersPlainNotFoundFallsBackToTheFullList)
{
    const StorageSessionModel old = addSession(QStringLiteral("S-old"), 1);
    const StorageSessionModel current = addSession(QStringLiteral("S-new"), 1, kStart + 3600);
    // Only this session's metric link request is answered as not found, which leaves the other one
    // to show that the fallback is decided per session.
    m_ward->setMetricLinksMissing(QStringLiteral("S-old"));

    std::vector<bool> loading;
    // Listening begins before the load so that the first change to true is recorded too.
    const Subscription watch = m_controller->state().metricsLoading.listen([&](bool v) { loading.push_back(v); });
    load({old, current});

    // Both sessions are asked for on the metric route first, and just the one that was refused
    // goes on to the full list.
    EXPECT_EQ(requestsTo(QStringLiteral("/uploads/files/metric-download-urls")).size(), 2);
    const auto fullLists = requestsTo(QStringLiteral("/uploads/files/download-urls"));
    ASSERT_EQ(fullLists.size(), 1);
    EXPECT_EQ(fullLists[0].json.value("sessionId", ""), "S-old");
    // Only the two metric files of each session travel, and each leaves its encrypted copy.
    EXPECT_EQ(objectGets(), 4);
    for (const QString& id : {QStringLiteral("S-old"), QStringLiteral("S-new")}) {
        EXPECT_TRUE(QFileInfo::exists(QDir(copyDir(id)).filePath(QStringLiteral("hrlist.bin.qvc"))));
        EXPECT_TRUE(QFileInfo::exists(QDir(copyDir(id)).filePath(QStringLiteral("resplist.bin.qvc"))));
        // The plain working copy goes with the load's lease.
        EXPECT_FALSE(QFileInfo::exists(QDir(plainDir(id)).filePath(QStringLiteral("hrlist.bin"))));
    }

    const Expected a = expected(QStringLiteral("S-old"));
    const Expected b = expected(QStringLiteral("S-new"));
    // The averages are taken over the pooled values of both sessions, not as a mean of two session
    // means, which would differ when the sessions hold unequal numbers of values.
    std::vector<double> hr = a.hr;
    hr.insert(hr.end(), b.hr.begin(), b.hr.end());
    std::vector<double> resp = a.resp;
    resp.insert(resp.end(), b.resp.begin(), b.resp.end());
    const IndicatorReportMetrics& m = metrics();
    ASSERT_TRUE(m.hrStat.avg && m.respStat.avg);
    EXPECT_NEAR(*m.hrStat.avg, mean(hr), 1e-9);
    EXPECT_NEAR(*m.respStat.avg, mean(resp), 1e-9);
    EXPECT_EQ(m.motionCount, a.motionCount + b.motionCount);
    ASSERT_TRUE(m.motionPerMinute);
    // The rate divides by the sampled time, not by the session length: 10 seconds for each
    // movement sample, summed over both sessions and turned into minutes.
    EXPECT_NEAR(*m.motionPerMinute,
                static_cast<double>(a.motionCount + b.motionCount) / ((a.motionSeconds + b.motionSeconds) / 60.0),
                1e-9);
    // Both on the bed the whole minute: bed time is the duration.
    EXPECT_EQ(m.onBedSeconds, 120);
    EXPECT_EQ(m.offBedSeconds, 0);
    EXPECT_EQ(m.durationSeconds, 120);
    // Exactly one rise and one fall: the flag spans the whole load and does not flicker between
    // sessions.
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_FALSE(m_controller->state().downloading.get());
    EXPECT_FALSE(m_controller->state().downloadError.get().has_value());
}

TEST_F(ReportMetricsLoadTest, AnEmptyListStillReadsTheEncryptedCopiesHeld)
{
    const StorageSessionModel session = addSession(QStringLiteral("S-held"), 3);
    // The encrypted copies are put where a download would have left them, so the load can find
    // them without any link.
    test::await(
        test::SessionRecorder(m_recipes.at(QStringLiteral("S-held"))).writeEncrypted(copyDir(session.sessionId)));
    // A successful answer with no entries differs from a not-found: it must not trigger the
    // request for the full list.
    answer("POST",
           "/uploads/files/metric-download-urls",
           FakeReply::json(200, {{"code", 0}, {"data", json::Json::array()}}));
    m_backend.clearRequests();

    load({session});

    EXPECT_EQ(objectGets(), 0);
    EXPECT_TRUE(requestsTo(QStringLiteral("/uploads/files/download-urls")).isEmpty());
    const Expected e = expected(QStringLiteral("S-held"));
    const IndicatorReportMetrics& m = metrics();
    ASSERT_TRUE(m.hrStat.avg);
    EXPECT_NEAR(*m.hrStat.avg, mean(e.hr), 1e-9);
    EXPECT_EQ(m.hrStat.variability, 0.0); // one rate, the gaps without one left out
    ASSERT_TRUE(m.respStat.avg);
    EXPECT_NEAR(*m.respStat.avg, mean(e.resp), 1e-9);
    EXPECT_EQ(m.motionCount, e.motionCount);
    // Three minutes with the patient off the bed from 126 s to 153 s.
    EXPECT_EQ(m.onBedSeconds, 153);
    EXPECT_EQ(m.offBedSeconds, 27);
    EXPECT_EQ(m.durationSeconds, 180);
    EXPECT_FALSE(QDir(plainDir(session.sessionId)).exists(QStringLiteral("hrlist.bin")));
}

// Crashes in the test process as it stands; to be looked into before it is enabled.
TEST_F(ReportMetricsLoadTest, ANewChoiceCancelsTheLoadThatIsDownloading)
{
    const StorageSessionModel first = addSession(QStringLiteral("S-slow"), 1);
    const StorageSessionModel second = addSession(QStringLiteral("S-quick"), 1, kStart + 7200);
    m_ward->setSlowObjectChunks(64, std::chrono::milliseconds(50));
    m_ward->setObjectFault(QStringLiteral("S-slow"), QStringLiteral("hrlist.bin"), MetricsFault::slowChunks);

    bool firstDone = false;
    const std::vector<StorageSessionModel> firstChoice{first};
    // The lambda is kept in a named variable because its captures live in the closure object,
    // which the suspended coroutine still uses after the call has returned.
    auto firstLoad = [&]() -> QCoro::Task<> {
        co_await MetricsPeer::loadMetrics(*m_controller, firstChoice);
        firstDone = true;
    };
    detach(firstLoad());
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->state().downloading.get(); }));
    // Holding a share of the token lets the test inspect it after the controller has let go of its
    // own.
    const std::shared_ptr<HttpCancelToken> firstToken = MetricsPeer::metricToken(*m_controller);
    ASSERT_TRUE(firstToken);

    std::vector<IndicatorReportMetrics> published;
    const Subscription watch =
        m_controller->state().metrics.listen([&](const IndicatorReportMetrics& m) { published.push_back(m); });
    load({second});
    ASSERT_TRUE(test::waitUntil([&] { return firstDone; }));

    EXPECT_TRUE(firstToken->isCancelled());
    EXPECT_EQ(firstToken->reason(), QStringLiteral("start report metrics preload"));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_NEAR(*published[0].hrStat.avg, mean(expected(QStringLiteral("S-quick")).hr), 1e-9);
    EXPECT_EQ(published[0].durationSeconds, 60);
    EXPECT_FALSE(m_controller->state().metricsLoading.get());
    EXPECT_FALSE(m_controller->state().downloading.get());
    EXPECT_EQ(MetricsPeer::metricToken(*m_controller), nullptr);
}

TEST_F(ReportMetricsLoadTest, ADownloadFailureIsShownAndTheLoadGoesOn)
{
    const StorageSessionModel broken = addSession(QStringLiteral("S-broken"), 1);
    const StorageSessionModel fine = addSession(QStringLiteral("S-fine"), 1, kStart + 600);
    // Only the heart-rate file fails; the link request for this session still succeeds.
    m_ward->setObjectFault(QStringLiteral("S-broken"), QStringLiteral("hrlist.bin"), MetricsFault::serverError);

    std::vector<SessionDownloadProgress> progress;
    const Subscription watch =
        m_controller->state().downloadProgress.listen([&](const std::optional<SessionDownloadProgress>& p) {
            // Keeps just the updates whose text starts with the metric file label, since the
            // optional may be empty or carry other text.
            if (p && p->currentFile && p->currentFile->startsWith(QStringLiteral("指标文件"))) {
                progress.push_back(*p);
            }
        });
    // The broken session last: a later session's download clears the text again.
    load({fine, broken});

    ASSERT_TRUE(m_controller->state().downloadError.get().has_value());
    EXPECT_FALSE(m_controller->state().downloadError.get()->isEmpty());
    // Counted in sessions: the second of two reads 2/2.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].currentFile, QStringLiteral("指标文件 1/2"));
    EXPECT_EQ(progress[1].currentFile, QStringLiteral("指标文件 2/2"));
    EXPECT_EQ(progress[1].totalCount, 2);
    const IndicatorReportMetrics& m = metrics();
    ASSERT_TRUE(m.hrStat.avg);
    EXPECT_NEAR(*m.hrStat.avg, mean(expected(QStringLiteral("S-fine")).hr), 1e-9);
    // The broken session still counts with its span; the fine one brings bed time, which wins.
    EXPECT_EQ(m.durationSeconds, 60);
    EXPECT_FALSE(m_controller->state().downloading.get());
}

// Four entries cover the ways to match: by kind, by neither, by file name in capitals with no
// kind, and by a padded kind whose link is only spaces. The respiration entry is given first to
// show that the result is reordered.
TEST(ReportMetricFiles, OnlyLinkedHeartRateAndRespirationFilesAreTakenHeartRateFirst)
{
    const auto entry = [](QString kind, QString name, QString url) {
        SessionDownloadUrlDto e;
        e.kind = std::move(kind);
        e.fileName = std::move(name);
        e.url = std::move(url);
        return e;
    };
    const std::vector<SessionDownloadUrlDto> chosen = MetricsPeer::select(
        {entry(QStringLiteral("resp"), QStringLiteral("resplist.bin"), QStringLiteral("https://a/r")),
         entry(QStringLiteral("ecg"), QStringLiteral("ecgdata_1.bin"), QStringLiteral("https://a/e")),
         entry(QString(), QStringLiteral("HRLIST.BIN"), QStringLiteral("https://a/h")),
         entry(QStringLiteral(" HR "), QStringLiteral("x.bin"), QStringLiteral("  "))});
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].url, QStringLiteral("https://a/h"));
    EXPECT_EQ(chosen[1].url, QStringLiteral("https://a/r"));
}

} // namespace
} // namespace qv
