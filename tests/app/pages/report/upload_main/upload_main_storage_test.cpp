/*
 * Drives the session list of the storage view through its controller against a fake backend, and
 * checks paging, the loading display, overlapping loads, failures and filters. The fixture
 * constructor signs in and starts the page, so a test body begins with the first page of ten rows
 * already shown. From there a test calls the controller and compares the observable state with the
 * requests the backend has recorded. Requests are counted from a baseline taken just before a
 * step, because the start has already sent some. Replies set inside a test replace the default
 * data for the loads that follow.
 */
#include "reply_hold.h"
#include "upload_main_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using qv::test::await;
using qv::test::waitUntil;

const QString uploadStorageSessionsPath = QStringLiteral("/Storage/search-sessions");

// Runs a task the way a button does, without awaiting it; done is set when it ends.
void uploadStorageClick(QCoro::Task<> task, bool* done)
{
    // The lambda captures nothing and takes both values as parameters: parameters are moved into
    // the coroutine frame, while captures would die with the temporary lambda at the first
    // suspension. The caller's flag must outlive the task.
    [](QCoro::Task<> inner, bool* finished) -> QCoro::Task<> {
        // If the task throws, the exception leaves here and the flag stays false, so a caller
        // waiting for it times out.
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), done);
}

class UploadMainStorageTest : public test::UploadMainFixture
{
protected:
    UploadMainStorageTest()
    {
        signInAsSuperAdmin();
        start();
    }

    // Counts from zero: 29 rows in pages of ten give the indexes 0 to 2.
    [[nodiscard]] std::int64_t pageIndex() const
    {
        return state().storagePager.get().pageIndex;
    }
};

TEST_F(UploadMainStorageTest, TheWardsSessionsPageByTenAndTheEdgesOnlyReload)
{
    // The four sessions of the ward's data and its history of 25.
    EXPECT_EQ(state().storagePager.get().total, 29);
    // 29 rows by ten round up to three pages, the last of which holds the remaining 9.
    EXPECT_EQ(state().storagePager.get().pageCount, 3);
    EXPECT_EQ(state().storageSessions.get().size(), 10u);
    EXPECT_FALSE(state().isStorageLoading.get()) << "the first load shows no busy display";

    struct Step
    {
        int action;
        std::int64_t index;
        std::size_t rows;
    };

    // The rows run in order and each starts on the page the one before it left, so moving or
    // removing a row changes what the later ones expect. The final "previous", for instance, gets
    // to 1 only because "last" went to 2 just before.
    const std::vector<Step> steps = {
        {2, 1, 10}, // next
        {2, 2, 9},  // next: the last page
        {2, 2, 9},  // next on the last page: reloads only
        {0, 0, 10}, // first
        {1, 0, 10}, // previous on the first page: reloads only
        {3, 2, 9},  // last
        {1, 1, 10}, // previous
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        const int requests = requestCount(uploadStorageSessionsPath);
        await(m_controller->handlePageChange(step.action));
        EXPECT_EQ(pageIndex(), step.index);
        EXPECT_EQ(state().storageSessions.get().size(), step.rows);
        // One request per action, at the edges too: an edge must neither skip the reload nor send
        // an index outside 0 to 2.
        EXPECT_EQ(requestCount(uploadStorageSessionsPath), requests + 1);
        // The fallback of -1 makes a missing key fail instead of passing for page 0.
        EXPECT_EQ(requestsTo(uploadStorageSessionsPath).constLast().json.value("pageIndex", -1), step.index);
    }

    await(m_controller->onStoragePageJump(0));
    EXPECT_EQ(pageIndex(), 0);
    EXPECT_EQ(requestsTo(uploadStorageSessionsPath).constLast().json.value("pageSize", -1), 10);
}

TEST_F(UploadMainStorageTest, AFastReplyKeepsTheLoadingDisplayForTheMinimumAndASlowOneForItsOwnTime)
{
    m_controller->storageLoadingMinimum = 300ms;
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    // Started without awaiting, so that the next line can see the display switched on before the
    // call returns to the event loop.
    uploadStorageClick(m_controller->getStorageSessions(true), &done);
    EXPECT_TRUE(state().isStorageLoading.get());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The default reply comes far sooner than 300 ms, so the time measured here is the minimum and
    // not the request.
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_FALSE(state().isStorageLoading.get());

    // The delay is twice the minimum to tell two behaviours apart: counted from the start, the
    // minimum is over when the reply comes and the display ends near 600 ms; added after the
    // reply, it would end near 900 ms, a gap of 300 that the bound of 150 below rejects.
    answer("POST",
           "/Storage/search-sessions",
           qv::test::FakeReply::json(200, {{"code", 0}, {"data", {{"list", json::Json::array()}, {"total", 0}}}})
               .delayedBy(600ms));
    timer.restart();
    // Both begin at -1 so that a listener that never fires fails the test: without a clear, -1 is
    // below 600, and without new rows the gap would be at least 601.
    qint64 appliedAt = -1;
    qint64 clearedAt = -1;
    const Subscription applied = state().storageSessions.listen([&](const auto&) { appliedAt = timer.elapsed(); });
    const Subscription cleared = state().isStorageLoading.listen([&](bool loading) {
        if (!loading) {
            clearedAt = timer.elapsed();
        }
    });
    await(m_controller->getStorageSessions(true));
    EXPECT_GE(clearedAt, 600);
    // The minimum counts from the start: past it, the display ends with the reply.
    EXPECT_LT(clearedAt - appliedAt, 150);
    EXPECT_FALSE(state().isStorageLoading.get());
    // An empty result has no pages at all, not one empty page.
    EXPECT_EQ(state().storagePager.get().pageCount, 0);
    EXPECT_TRUE(state().storageSessions.get().empty());

    // A failed request waits out the minimum as well, then fails the caller.
    answer("POST", "/Storage/search-sessions", qv::test::FakeReply::json(500, {{"message", "服务器错误"}}));
    timer.restart();
    EXPECT_ANY_THROW(await(m_controller->getStorageSessions(true)));
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_FALSE(state().isStorageLoading.get());
}

TEST_F(UploadMainStorageTest, ASearchDuringABusyLoadGoesToTheFirstPageWithoutASecondLoad)
{
    // Leaves page 0 first, as the reset to the first page could not be seen from there.
    await(m_controller->handlePageChange(2));
    ASSERT_EQ(pageIndex(), 1);

    qv::test::ReplyHold hold;
    hold.hold();
    // The handler holds a reference to a local of this test, so no request may reach it after the
    // body has ended.
    m_backend.onJson(QStringLiteral("POST"), uploadStorageSessionsPath, [&hold](const qv::test::FakeRequest&) {
        hold.waitWhileHeld();
        return qv::test::FakeReply::json(200, {{"code", 0}, {"data", {{"list", json::Json::array()}, {"total", 29}}}});
    });
    const int requests = requestCount(uploadStorageSessionsPath);
    bool done = false;
    uploadStorageClick(m_controller->handlePageChange(2), &done);
    // Once the backend has counted the request, the load is surely in flight and held; only then
    // does the search below meet a busy controller.
    ASSERT_TRUE(waitUntil([&] { return requestCount(uploadStorageSessionsPath) == requests + 1; }));
    // The index moves when the request is sent, before its reply.
    EXPECT_EQ(pageIndex(), 2);

    // While busy, the search and the room change only update the state. The count after the
    // release is still one request above the baseline.
    m_controller->onStorageSearch();
    EXPECT_EQ(pageIndex(), 0);
    m_controller->onStorageRoomChanged(301);
    EXPECT_EQ(state().storageRoomId.get(), 301);
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(requestCount(uploadStorageSessionsPath), requests + 1);

    // A silent load runs beside a busy one.
    hold.hold();
    // done is still true from the first load, so the end of this one is read from isStorageLoading
    // in the last wait.
    uploadStorageClick(m_controller->getStorageSessions(true), &done);
    ASSERT_TRUE(waitUntil([&] { return requestCount(uploadStorageSessionsPath) == requests + 2; }));
    bool silentDone = false;
    uploadStorageClick(m_controller->getStorageSessions(false), &silentDone);
    EXPECT_TRUE(waitUntil([&] { return requestCount(uploadStorageSessionsPath) == requests + 3; }));
    hold.release();
    EXPECT_TRUE(waitUntil([&] { return silentDone && !state().isStorageLoading.get(); }));
}

TEST_F(UploadMainStorageTest, AFailedPageChangeSaysSoAndAFailedSearchSaysNothing)
{
    const auto shown = state().storageSessions.get().size();
    answer("POST", "/Storage/search-sessions", qv::test::FakeReply::json(500, {{"message", "服务器错误"}}));
    await(m_controller->handlePageChange(2));
    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("加载失败")});
    // The index stays on the page that was asked for although its load failed, while the rows of
    // the old page remain.
    EXPECT_EQ(pageIndex(), 1);
    EXPECT_EQ(state().storageSessions.get().size(), shown);
    EXPECT_FALSE(state().isStorageLoading.get());

    m_controller->onStorageSearch();
    // onStorageSearch() gives nothing to await, so its end is seen by the busy flag going down.
    ASSERT_TRUE(waitUntil([this] { return !state().isStorageLoading.get(); }));
    EXPECT_EQ(shownToasts().size(), 1);
    EXPECT_EQ(pageIndex(), 0);
}

TEST_F(UploadMainStorageTest, FiltersGoToTheServerAndResetClearsThem)
{
    m_controller->storagePatientNameController.set(QStringLiteral(" 张伟 "));
    m_controller->storagePatientNumberController.set(QStringLiteral("ZY2025030101"));
    m_controller->storageDeviceNumberController.set(QStringLiteral("QV2401000101 "));
    // The room change sends the load whose body is checked below; the text fields travel with it,
    // trimmed, so " 张伟 " arrives as "张伟".
    m_controller->onStorageRoomChanged(301);
    ASSERT_TRUE(waitUntil([this] { return !state().isStorageLoading.get(); }));
    const auto body = requestsTo(uploadStorageSessionsPath).constLast().json;
    EXPECT_EQ(body.value("patientName", std::string()), "张伟");
    EXPECT_EQ(body.value("patientNumber", std::string()), "ZY2025030101");
    EXPECT_EQ(body.value("deviceSn", std::string()), "QV2401000101");
    EXPECT_EQ(body.value("roomId", -1), 301);
    // Zero stands for no ward chosen and is still sent, hence the fallback of -1. The next line
    // falls back to true for the same reason.
    EXPECT_EQ(body.value("wardId", -1), 0);
    EXPECT_EQ(body.value("onlyUnAnalyze", true), false);
    EXPECT_EQ(state().storagePager.get().total, 2 + 5); // 张伟's own and his share of the history

    m_controller->onStorageWardChanged(5);
    EXPECT_EQ(state().storageRoomId.get(), 0) << "room 301 is no option in the respiratory ward";
    ASSERT_TRUE(waitUntil([this] { return !state().isStorageLoading.get(); }));

    await(m_controller->onResetStorageSearch());
    EXPECT_TRUE(m_controller->storagePatientNameController.get().isEmpty());
    EXPECT_EQ(state().storageWardId.get(), 0);
    EXPECT_EQ(state().storageRoomId.get(), 0);
    // Without a ward the room options are those of the whole list again, no longer just those of
    // ward 5.
    EXPECT_EQ(state().storageRooms.get().size(), 6u);
    EXPECT_EQ(state().storagePager.get().total, 29);
}

} // namespace
} // namespace qv::upload
