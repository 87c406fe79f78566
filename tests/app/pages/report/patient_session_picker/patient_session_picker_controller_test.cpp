/*
 * Drives the controller of a two-step dialog, first a patient and then that patient's recording
 * sessions, against a fake ward backend, and checks its state, the requests it sends and the value
 * it closes with. The fixture signs in to a ward, builds the controller and records its close,
 * warning and error calls instead of showing anything. Tests set inputs or call controller
 * methods, wait for the tasks or loading flags, then read the state. Fixture tests add ward data
 * before the load that should return it, and the session page has to finish loading today before
 * another range is asked for. The grouping and choice tests need no backend.
 */
#include "api_test_fixture.h"
#include "common/apis/storage_session_api.h"
#include "common/store/user_store.h"
#include "common/utils/date_util.h"
#include "pages/report/patient_session_picker/patient_session_picker_controller.h"
#include "pages/report/report_main/controller/patient_session_choice.h"
#include "registered_storage.h"
#include "reply_hold.h"
#include "scoped_clock.h"
#include "scoped_time_zone.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QElapsedTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>

namespace qv {
namespace {

using test::FakeReply;
using test::FakeRequest;

using json::Json;

// Defaults to noon so that callers can name a day without caring about the hour: the controller
// widens the times it is given to whole local days before it sends them.
DateTime localAt(const QDate& day, const QTime& time = QTime(12, 0))
{
    return DateTime::fromQDateTime(QDateTime(day, time, Qt::LocalTime));
}

// Takes both times as optionals because the grouping rules tell a missing start, a start of 0 and
// a missing creation time apart. Fields not set here keep their defaults.
StorageSessionModel
pickerSession(const QString& id, std::optional<std::int64_t> startTime, std::optional<DateTime> created)
{
    StorageSessionModel s;
    s.sessionId = id;
    s.startTime = startTime;
    s.createTime = created;
    return s;
}

// Reads the wall-clock time in the zone in force at the moment of the call, so a test that
// switches the time zone has to do so before calling this. The result is in seconds, not
// milliseconds.
std::int64_t unixAt(const QDate& day, const QTime& time)
{
    return QDateTime(day, time, Qt::LocalTime).toSecsSinceEpoch();
}

std::vector<QString> idsOf(const std::vector<StorageSessionModel>& sessions)
{
    std::vector<QString> ids;
    for (const StorageSessionModel& s : sessions) {
        ids.push_back(s.sessionId);
    }
    return ids;
}

// The picker's controller against the fake ward, signed in to the cardiology ward, with what it
// would show and the value it would close the dialog with recorded.
class PickerControllerTest : public test::WardApiFixture
{
protected:
    PickerControllerTest()
    {
        // The signed-in ward is in place before the controller is made; the searches are expected
        // to carry this ward id.
        UserStore& store = registry().put(std::make_shared<UserStore>());
        store.profile.editQuietly(
            [](UserLoginResponseEntity& profile) { profile.wardId = test::FakeWardData::cardiologyWardId; });
        m_controller = std::make_shared<PatientSessionPickerController>();
        // Removes the minimum display time of the loading state, so that awaiting a search costs
        // no more than its round trip. The test of that minimum sets it again for one search.
        m_controller->minLoadingDuration = std::chrono::milliseconds(0);
        // Hooks stand in for the dialog. Closing merely appends to a list, so the controller stays
        // usable after a confirm and a test can go on with the same object. The prefixes let one
        // list hold both kinds of message in the order they came.
        m_controller->setHooks({
            .close = [this](const QVariant& value) { m_closedWith.push_back(value); },
            .warning = [this](const QString& text) { m_shown << QStringLiteral("warning: ") + text; },
            .error = [this](const QString& text) { m_shown << QStringLiteral("error: ") + text; },
        });
    }

    // Takes out the store that the constructor registered. A destructor body runs before the
    // members are destroyed, so the fixture still holds the controller at this point.
    ~PickerControllerTest() override
    {
        registry().remove<UserStore>({}, true);
    }

    PatientSessionPickerState& state()
    {
        return m_controller->state();
    }

    // Needs at least one recorded search, as constLast must not be called on an empty list. The
    // body is returned by value, so it stays valid when later searches are recorded.
    Json lastSearch() const
    {
        return requestsTo(QStringLiteral("/Patient/search")).constLast().json;
    }

    // Both flags have to be clear because entering the session page starts two separate loads, the
    // active dates and the sessions. This works right after showSessionPage since the loads are
    // marked as running before that call returns. A failed ASSERT here leaves this helper but not
    // the test that called it.
    void waitForSessionPageLoads()
    {
        ASSERT_TRUE(
            test::waitUntil([&] { return !state().activeDatesLoading.get() && !state().sessionLoading.get(); }));
    }

    // Adds a session of one minute at a local wall-clock time. It must run before the load that is
    // meant to find it.
    void addSessionOf(std::int64_t patientId, const QString& id, const QDate& day, const QTime& at)
    {
        const std::int64_t start = unixAt(day, at);
        m_ward->addSession({{"sessionId", id.toStdString()},
                            {"deviceSN", "QV2401000101"},
                            {"patientId", patientId},
                            {"startTime", start},
                            {"endTime", start + 60}});
    }

    // Lets a test enter the session page directly, without a search or a tick; the session loads
    // are asked for by this id.
    PatientModel patientWithId(std::int64_t id)
    {
        PatientModel patient;
        patient.id = id;
        return patient;
    }

    // Declared ahead of the controller, so it exists before the constructor body creates the
    // controller, and it is destroyed after the fixture lets go of it.
    test::RegisteredStorage m_storage;
    std::shared_ptr<PatientSessionPickerController> m_controller;
    std::vector<QVariant> m_closedWith;
};

// Follows one controller through paging, filtering, reset and an empty result, so each part starts
// from the page index and inputs the part before it left behind.
TEST_F(PickerControllerTest, SearchesTheWardPageByPageNewestRecordingFirst)
{
    // 4 patients of the ward and 21 more with recordings up to 10 March: 25 in all.
    m_ward->addPatientsWithSessionDays(test::FakeWardData::cardiologyWardId, 21, QDate(2025, 3, 10));

    m_controller->minLoadingDuration = std::chrono::milliseconds(150);
    QElapsedTimer shown;
    bool sawLoading = false;
    qint64 loadingFor = 0;
    // Measures from the moment loading turns on to the moment it turns off. The callback writes to
    // the locals above by reference, so they are declared before the subscription and outlive it.
    const Subscription watch = state().patientLoading.listen([&](bool loading) {
        if (loading) {
            sawLoading = true;
            shown.start();
        } else {
            loadingFor = shown.elapsed();
        }
    });
    test::await(m_controller->onSearch());
    EXPECT_TRUE(sawLoading);
    // The bound is 10 ms below the configured 150 ms, which leaves room for timer rounding.
    EXPECT_GE(loadingFor, 140) << "a fast reply still shows the loading display its minimum time";
    m_controller->minLoadingDuration = std::chrono::milliseconds(0);

    // The page index in the request counts from 0. With 25 patients and 10 to a page there are 3
    // pages, of 10, 10 and 5.
    Json first = lastSearch();
    EXPECT_EQ(first["wardId"], test::FakeWardData::cardiologyWardId);
    EXPECT_EQ(first["pageIndex"], 0);
    EXPECT_EQ(first["pageSize"], 10);
    EXPECT_EQ(first["gender"], 0);
    EXPECT_EQ(first["orderByLatestExperiment"], true);
    EXPECT_EQ(state().pager.get().total, 25);
    EXPECT_EQ(state().pager.get().pageCount, 3);
    ASSERT_EQ(state().patientList.get().size(), 10u);
    EXPECT_EQ(state().patientList.get().front().latestExperimentTime.left(10), QStringLiteral("2025-03-10"));

    // Next, next: page 3; then "查询" with a new filter keeps the page index.
    test::await(m_controller->handlePageChange(2));
    test::await(m_controller->handlePageChange(2));
    test::await(m_controller->handlePageChange(2)); // already the last page
    EXPECT_EQ(lastSearch()["pageIndex"], 2);
    EXPECT_EQ(state().patientList.get().size(), 5u);
    // The blanks around both inputs must not reach the request: the ward is sent the trimmed text.
    m_controller->patientNumberInput.set(QStringLiteral("  ZY2025032  "));
    m_controller->patientNameInput.set(QStringLiteral(" 赵 "));
    test::await(m_controller->onSearch());
    Json filtered = lastSearch();
    EXPECT_EQ(filtered["pageIndex"], 2);
    EXPECT_EQ(filtered["patientNumber"], "ZY2025032");
    EXPECT_EQ(filtered["patientName"], "赵");

    // Nothing matches: no pages.
    m_controller->patientNameInput.set(QStringLiteral("无此人"));
    test::await(m_controller->onResetSearch());
    EXPECT_EQ(m_controller->patientNameInput.get(), QString());
    Json reset = lastSearch();
    EXPECT_EQ(reset["pageIndex"], 0);
    EXPECT_EQ(reset["patientNumber"], "");
    EXPECT_EQ(reset["patientName"], "");
    // A total of 0 gives 0 pages, not one empty page, and finding nobody is not reported as a
    // warning or an error.
    m_controller->patientNameInput.set(QStringLiteral("无此人"));
    test::await(m_controller->onSearch());
    EXPECT_EQ(state().pager.get().total, 0);
    EXPECT_EQ(state().pager.get().pageCount, 0);
    EXPECT_TRUE(state().patientList.get().empty());
    EXPECT_TRUE(m_shown.isEmpty());
}

TEST_F(PickerControllerTest, ASearchWhileOneRunsIsDropped)
{
    test::ReplyHold hold;
    hold.hold();
    // Atomic because the handler blocks while the test goes on, so the two run on different
    // threads.
    std::atomic<int> asked{0};
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/Patient/search"), [&](const FakeRequest&) {
        ++asked;
        hold.waitWhileHeld();
        return FakeReply::json(200, {{"code", 0}, {"data", {{"total", 0}, {"list", Json::array()}}}});
    });
    // Started but not awaited: a QCoro task runs at once up to its first suspension, so the search
    // is under way when the next two calls come. Its reply is held until release.
    QCoro::Task<> first = m_controller->onSearch();
    // The reply is still held here, so these calls can finish only by giving up their own search,
    // not by waiting for the running one. A count of 1 at the end shows that neither was queued
    // for later.
    test::await(m_controller->onSearch(), std::chrono::milliseconds(500)); // returns at once
    test::await(m_controller->onSearch(), std::chrono::milliseconds(500));
    // The release has to come before the first task is awaited, as its reply cannot be sent until
    // then.
    hold.release();
    test::await(std::move(first));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_FALSE(state().patientLoading.get());
}

TEST_F(PickerControllerTest, EachPatientsLatestRecordingIsItsNewestSession)
{
    // 张伟's evening of 8 March, recorded after the sessions the ward starts with.
    const QDateTime eighth(QDate(2025, 3, 8), QTime(21, 30), QTimeZone("Asia/Shanghai"));
    m_ward->addSession({{"sessionId", "S20250308-0101"},
                        {"deviceSN", "QV2401000101"},
                        {"patientId", 1001},
                        {"startTime", eighth.toSecsSinceEpoch()},
                        {"endTime", eighth.toSecsSinceEpoch() + 300}});
    // Four patients of the ward plus these five make nine, so all of them fit on the first page of
    // ten and one search lists them.
    const std::vector<std::int64_t> added =
        m_ward->addPatientsWithSessionDays(test::FakeWardData::cardiologyWardId, 5, QDate(2025, 3, 2));
    test::await(m_controller->onSearch());

    std::map<std::int64_t, PatientModel> listed;
    for (const PatientModel& patient : state().patientList.get()) {
        listed[patient.id] = patient;
    }
    // Checked before the lookups below, because operator[] on a map would insert an empty patient
    // for a missing id and hide the real cause of a failure.
    ASSERT_TRUE(listed.count(1001) && listed.count(1002) && listed.count(1003));
    EXPECT_EQ(state().patientList.get().front().id, 1001) << "the newest recording first";
    EXPECT_EQ(listed[1001].latestExperimentTime, QStringLiteral("2025-03-08 21:30:00"));
    // Two sessions from the ward's starting data and the one added above.
    EXPECT_EQ(listed[1001].dataSessionCount, 3);
    EXPECT_EQ(listed[1002].latestExperimentTime, QStringLiteral("2025-03-04 23:10:00"));
    EXPECT_EQ(listed[1002].dataSessionCount, 1);
    EXPECT_EQ(listed[1003].latestExperimentTime, QString()) << "李娜 has no recording";
    EXPECT_EQ(listed[1003].dataSessionCount, 0);
    std::set<std::int64_t> genders;
    for (const std::int64_t id : added) {
        ASSERT_TRUE(listed.count(id)) << id;
        genders.insert(listed[id].gender);
        // Comparing text works as comparing times here, since the format runs from year to second
        // with fixed widths.
        EXPECT_LE(listed[id].latestExperimentTime, QStringLiteral("2025-03-02 23:59:59")) << id;
    }
    EXPECT_EQ(genders, (std::set<std::int64_t>{1, 2})) << "the added patients are men and women";
}

TEST_F(PickerControllerTest, ChoosesAPatientThenTodaysSessionsAndReturnsThemInDayOrder)
{
    // 张伟 also has a session today and one two days ago.
    const QDate today = QDate::currentDate();
    addSessionOf(1001, QStringLiteral("T-TODAY"), today, QTime(8, 0));
    addSessionOf(1001, QStringLiteral("T-EARLIER"), today.addDays(-2), QTime(10, 0));
    test::await(m_controller->onSearch());

    m_controller->confirmSelectedPatient();
    EXPECT_EQ(m_shown, QStringList{QStringLiteral("warning: 请选择病人！")});
    EXPECT_EQ(state().currentPage.get(), PickerPage::patient);

    // Ticking acts like a radio button: 1001, then 1002, then 1001 again leaves one patient
    // ticked, and that one is carried to the session page.
    m_controller->checkPatient(1001, true);
    m_controller->checkPatient(1002, true);
    m_controller->checkPatient(1001, true);
    int checked = 0;
    for (const PatientModel& p : state().patientList.get()) {
        checked += p.isChecked ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    m_controller->confirmSelectedPatient();
    EXPECT_EQ(state().currentPage.get(), PickerPage::session);
    EXPECT_EQ(state().slideDirection.get(), SlideDirection::leftToRight);
    EXPECT_EQ(state().selectedPatient.get().id, 1001);
    waitForSessionPageLoads();

    // Today alone, sent as one whole local day.
    const Json sent = requestsTo(QStringLiteral("/uploads/sessions/search-by-patient")).constLast().json;
    EXPECT_EQ(sent["start"], dateutil::toUtcIsoString(localAt(today, QTime(0, 0))).toStdString());
    EXPECT_EQ(sent["end"], dateutil::toUtcIsoString(localAt(today.addDays(1), QTime(0, 0))).toStdString());
    EXPECT_EQ(state().rangeStart.get(), today);
    EXPECT_EQ(state().rangeEnd.get(), today);
    // The days stay in the order the ward sent them, so today comes before the day two days
    // earlier; they are not sorted.
    EXPECT_EQ(state().activeDates.get(),
              (std::vector<QDate>{QDate(2025, 3, 3), QDate(2025, 3, 5), today, today.addDays(-2)}));
    EXPECT_EQ(idsOf(state().sessionList.get()), std::vector<QString>{QStringLiteral("T-TODAY")});

    m_controller->confirmSelectedSessions();
    EXPECT_EQ(m_shown.constLast(), QStringLiteral("warning: 请先选择数据"));
    EXPECT_TRUE(m_closedWith.empty());

    // Two days ago to today; today ticked first.
    test::await(m_controller->getPatientSessions(localAt(today.addDays(-2)), localAt(today)));
    ASSERT_EQ(state().sessionGroups.get().size(), 2u);
    for (const StorageSessionGroup& group : state().sessionGroups.get()) {
        EXPECT_TRUE(m_controller->isSessionGroupExpanded(group.date));
    }
    m_controller->toggleSession(state().sessionGroups.get()[1].sessions[0]);
    m_controller->toggleSession(state().sessionGroups.get()[0].sessions[0]);
    m_controller->confirmSelectedSessions();
    ASSERT_EQ(m_closedWith.size(), 1u);
    const std::optional<PatientSessionChoice> choice = patientSessionChoiceFrom(m_closedWith.front());
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->patient.id, 1001);
    EXPECT_EQ(idsOf(choice->sessions), (std::vector<QString>{QStringLiteral("T-EARLIER"), QStringLiteral("T-TODAY")}));

    // Back and into the same patient again: an empty page, loading today afresh.
    m_controller->showPatientPage();
    EXPECT_EQ(state().currentPage.get(), PickerPage::patient);
    EXPECT_EQ(state().slideDirection.get(), SlideDirection::rightToLeft);
    // The tick on the patient page survives the way back, so confirming again needs no new tick.
    // The old selection must be gone at once, before the new loads have answered.
    m_controller->confirmSelectedPatient();
    EXPECT_TRUE(state().selectedSessionIds.get().empty());
    waitForSessionPageLoads();
    EXPECT_EQ(state().rangeStart.get(), today);
    EXPECT_TRUE(state().selectedSessionIds.get().empty());
}

// Patient 1001 has sessions on 3 and 5 March and none on the 4th. Widening the range keeps the
// selected id because its session is still listed; moving to the 4th drops it, so nothing out of
// sight stays selected.
TEST_F(PickerControllerTest, ASelectionStaysOnlyWhileItsSessionIsShown)
{
    m_controller->showSessionPage(patientWithId(1001));
    waitForSessionPageLoads();
    const auto load = [&](QDate from, QDate to) {
        test::await(m_controller->getPatientSessions(localAt(from), localAt(to)));
    };
    load(QDate(2025, 3, 3), QDate(2025, 3, 3));
    ASSERT_EQ(m_controller->visibleSessionCount(), 1);
    m_controller->selectAllSessions();
    EXPECT_TRUE(m_controller->areAllVisibleSessionsSelected());

    load(QDate(2025, 3, 3), QDate(2025, 3, 5));
    // One of two sessions is selected now, so the select-all state has to turn off although the
    // selection itself did not change.
    EXPECT_EQ(state().selectedSessionIds.get(), std::set<QString>{QStringLiteral("S20250303-0101")});
    EXPECT_EQ(m_controller->selectedVisibleSessionCount(), 1);
    EXPECT_FALSE(m_controller->areAllVisibleSessionsSelected());

    load(QDate(2025, 3, 4), QDate(2025, 3, 4));
    EXPECT_TRUE(state().selectedSessionIds.get().empty());
    EXPECT_EQ(m_controller->visibleSessionCount(), 0);
    EXPECT_FALSE(m_controller->areAllVisibleSessionsSelected()) << "nothing shown, nothing all selected";
}

// Feeds the records straight into setSessions, without a backend, to fix the rules for grouping,
// order, counting and selection. The input is deliberately out of order and mixes missing times,
// an empty id and a repeated id.
TEST(PickerSessionGroups, GroupByLocalDayAndSelectOnlyShownIds)
{
    test::RegisteredStorage storage;
    PatientSessionPickerController controller;
    const QDate march3(2025, 3, 3);
    const QDate march4(2025, 3, 4);
    const std::vector<StorageSessionModel> sessions = {
        pickerSession(QStringLiteral("late"), unixAt(march4, QTime(22, 0)), std::nullopt),
        // No start: grouped and ordered by its creation time.
        pickerSession(QStringLiteral("created"), 0, localAt(march3, QTime(23, 30))),
        pickerSession(QStringLiteral("early"), unixAt(march4, QTime(1, 0)), std::nullopt),
        // Neither time: in no group, not counted, never selectable.
        pickerSession(QStringLiteral("undated"), std::nullopt, std::nullopt),
        pickerSession(QString(), unixAt(march3, QTime(8, 0)), std::nullopt),
        pickerSession(QStringLiteral("twice"), unixAt(march4, QTime(12, 0)), std::nullopt),
        pickerSession(QStringLiteral("twice"), unixAt(march4, QTime(13, 0)), std::nullopt),
    };
    controller.setSessions(sessions);

    const std::vector<StorageSessionGroup>& groups = controller.state().sessionGroups.get();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(PatientSessionPickerController::sessionGroupKey(groups[0].date), QStringLiteral("2025-03-03"));
    EXPECT_EQ(PatientSessionPickerController::sessionGroupKey(groups[1].date), QStringLiteral("2025-03-04"));
    // On 3 March the session without an id comes first, at 08:00, and the one dated by its
    // creation time follows at 23:30. A start of 0 thus counts as no start; read as a time it
    // would fall at the Unix epoch.
    EXPECT_EQ(idsOf(groups[0].sessions), (std::vector<QString>{QString(), QStringLiteral("created")}));
    EXPECT_EQ(idsOf(groups[1].sessions),
              (std::vector<QString>{
                  QStringLiteral("early"), QStringLiteral("twice"), QStringLiteral("twice"), QStringLiteral("late")}));
    // Six records are grouped, but counting goes by distinct, non-empty id: created, early, twice
    // and late.
    EXPECT_EQ(controller.visibleSessionCount(), 4) << "the empty id and the undated session are not counted";

    controller.toggleSession(groups[0].sessions[0]); // the empty id
    controller.toggleSession(sessions[3]);           // undated: not shown
    EXPECT_TRUE(controller.state().selectedSessionIds.get().empty());

    // Ticked latest first; returned oldest day first, by time within a day, a repeated id once.
    controller.toggleSession(groups[1].sessions[3]);
    controller.toggleSession(groups[1].sessions[1]);
    controller.toggleSession(groups[0].sessions[1]);
    EXPECT_EQ(controller.selectedVisibleSessionCount(), 3);
    EXPECT_EQ(idsOf(controller.getSelectedSessions()),
              (std::vector<QString>{QStringLiteral("created"), QStringLiteral("twice"), QStringLiteral("late")}));

    controller.toggleSession(groups[1].sessions[2]); // the other "twice" record unticks both
    EXPECT_EQ(controller.selectedVisibleSessionCount(), 2);
    controller.selectAllSessions();
    EXPECT_TRUE(controller.areAllVisibleSessionsSelected());
    controller.clearSelectedSessions();
    EXPECT_EQ(controller.selectedVisibleSessionCount(), 0);

    // Collapsing a day keeps its selection and counts.
    controller.selectAllSessions();
    // Collapsing changes only what is expanded: the count stays at 4, which includes the three ids
    // of the collapsed day.
    controller.toggleSessionGroupExpanded(groups[1].date);
    EXPECT_FALSE(controller.isSessionGroupExpanded(groups[1].date));
    EXPECT_TRUE(controller.isSessionGroupExpanded(groups[0].date));
    EXPECT_EQ(controller.selectedVisibleSessionCount(), 4);

    // Only sessions without ids: nothing can be selected, so select-all stays unchecked.
    controller.setSessions({pickerSession(QString(), unixAt(march3, QTime(8, 0)), std::nullopt)});
    // With no selectable id there are 0 selected of 0, which must not pass for everything being
    // selected.
    controller.selectAllSessions();
    EXPECT_FALSE(controller.areAllVisibleSessionsSelected());
    EXPECT_TRUE(controller.getSelectedSessions().empty());
}

TEST_F(PickerControllerTest, ActiveDaysAreLocalDaysEachOnceAndUnreadableOnesDropped)
{
    // Five entries become three days: the one with a time on 5 March repeats a day already listed,
    // and the unreadable text is left out without failing the rest.
    m_backend.onJson(
        QStringLiteral("POST"), QStringLiteral("/uploads/sessions/search-active-dates"), [](const FakeRequest&) {
            return FakeReply::json(
                200,
                {{"code", 0},
                 {"data", {"2025-03-05", "2025-03-03T20:00:00Z", "not a day", "2025-03-05 08:00:00", "2025-03-02"}}});
        });
    m_controller->showSessionPage(patientWithId(1001));
    waitForSessionPageLoads();
    // 20:00 UTC on 3 March is 4 March here.
    EXPECT_EQ(state().activeDates.get(), (std::vector<QDate>{QDate(2025, 3, 5), QDate(2025, 3, 4), QDate(2025, 3, 2)}));
}

// The previous patient's replies arrive after the new patient's: the page keeps the new patient's.
TEST_F(PickerControllerTest, AnEarlierPatientsLateRepliesNeverReachTheNewPatientsPage)
{
    constexpr std::int64_t first = 1001;
    constexpr std::int64_t second = 1002;
    test::ReplyHold hold;
    hold.hold();
    std::atomic<int> firstAnswered{0};
    // Blocks only requests that carry the first patient's id; a request without a readable id
    // counts as 0 and passes. The counter rises after the hold ends, so it tells how many of the
    // old requests have been let through.
    const auto heldForFirst = [&](const FakeRequest& request, Json data) {
        if (json::lenientInt(json::member(request.json, "patientId")).value_or(0) == first) {
            hold.waitWhileHeld();
            ++firstAnswered;
        }
        return FakeReply::json(200, {{"code", 0}, {"data", std::move(data)}});
    };
    m_backend.onJson(
        QStringLiteral("POST"), QStringLiteral("/uploads/sessions/search-active-dates"), [&](const FakeRequest& r) {
            const bool isFirst = json::lenientInt(json::member(r.json, "patientId")).value_or(0) == first;
            return heldForFirst(r, Json::array({isFirst ? "2025-03-01" : "2025-03-02"}));
        });
    m_backend.onJson(
        QStringLiteral("POST"), QStringLiteral("/uploads/sessions/search-by-patient"), [&](const FakeRequest& r) {
            const bool isFirst = json::lenientInt(json::member(r.json, "patientId")).value_or(0) == first;
            // The current time as start gives the record a day to be grouped under; without a time
            // it could not be selected later on.
            Json record = {{"sessionId", isFirst ? "OLD" : "NEW"}, {"startTime", QDateTime::currentSecsSinceEpoch()}};
            return heldForFirst(r, Json::array({record}));
        });

    m_controller->showSessionPage(patientWithId(first));
    // Checked without waiting, to make sure the first patient's loads are really running before
    // the page is left.
    EXPECT_TRUE(state().activeDatesLoading.get());
    m_controller->showPatientPage();
    m_controller->showSessionPage(patientWithId(second));
    waitForSessionPageLoads(); // the new patient's loads clear the flags while the old ones still wait
    EXPECT_EQ(state().activeDates.get(), std::vector<QDate>{QDate(2025, 3, 2)});
    EXPECT_EQ(idsOf(state().sessionList.get()), std::vector<QString>{QStringLiteral("NEW")});
    // Selected before the old replies are let go, so the confirm at the end also shows that they
    // did not disturb the selection.
    m_controller->selectAllSessions();

    hold.release();
    // Two, because the first patient has one active-dates request and one session request waiting.
    ASSERT_TRUE(test::waitUntil([&] { return firstAnswered.load() == 2; }));
    // A round trip begun after the old replies were sent ends after they have been handled.
    test::await(StorageSessionAPI::getActiveDatesByPatient(second));
    EXPECT_EQ(state().selectedPatient.get().id, second);
    EXPECT_EQ(state().activeDates.get(), std::vector<QDate>{QDate(2025, 3, 2)});
    EXPECT_EQ(idsOf(state().sessionList.get()), std::vector<QString>{QStringLiteral("NEW")});
    EXPECT_FALSE(state().activeDatesLoading.get());
    EXPECT_FALSE(state().sessionLoading.get());
    m_controller->confirmSelectedSessions();
    ASSERT_EQ(m_closedWith.size(), 1u);
    EXPECT_EQ(idsOf(patientSessionChoiceFrom(m_closedWith.front())->sessions),
              std::vector<QString>{QStringLiteral("NEW")});
}

// A range's end day is whole also when the clocks change on it.
TEST_F(PickerControllerTest, TheLastHourOfAClockChangeDayIsFound)
{
    // Set before any local time is computed, since unixAt and localAt read the zone in force.
    const test::ScopedTimeZone berlin("Europe/Berlin");
    const QDate autumn(2024, 10, 27); // 25 hours long
    Json record = {{"sessionId", "LATE-EVENING"},
                   {"deviceSN", "QV2401000103"},
                   {"patientId", 1003},
                   {"startTime", unixAt(autumn, QTime(23, 30))},
                   {"endTime", unixAt(autumn, QTime(23, 31))}};
    m_ward->addSession(record);
    m_controller->showSessionPage(patientWithId(1003));
    waitForSessionPageLoads();
    // The day begins at 22:00 UTC on the 26th and ends at 23:00 UTC on the 27th. Start plus 24
    // hours would end the range at 22:00 UTC, and the session at 23:30 local time, which is 22:30
    // UTC, would be missed. The end therefore has to be the next local midnight.
    test::await(m_controller->getPatientSessions(localAt(autumn), localAt(autumn)));
    EXPECT_EQ(requestsTo(QStringLiteral("/uploads/sessions/search-by-patient")).constLast().json["end"],
              "2024-10-27T23:00:00.000Z");
    EXPECT_EQ(idsOf(state().sessionList.get()), std::vector<QString>{QStringLiteral("LATE-EVENING")});
}

// The picker's result travels as a QVariant, so reading it back has to cope with other content: an
// invalid value, as from a cancelled dialog, and a map with just the patient both give no choice
// instead of a half-filled one.
TEST(PatientSessionChoice, OnlyAMapWithBothKeysIsAChoice)
{
    PatientModel patient;
    patient.name = QStringLiteral("王芳");
    StorageSessionModel one;
    one.sessionId = QStringLiteral("S1");
    const auto choice = patientSessionChoiceFrom(patientSessionPickerResult(patient, {one}));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->patient, patient);
    EXPECT_EQ(choice->sessions, std::vector<StorageSessionModel>{one});
    EXPECT_FALSE(patientSessionChoiceFrom(QVariant()).has_value());
    EXPECT_FALSE(
        patientSessionChoiceFrom(QVariantMap{{QStringLiteral("patient"), QVariant::fromValue(patient)}}).has_value());
}

} // namespace
} // namespace qv
