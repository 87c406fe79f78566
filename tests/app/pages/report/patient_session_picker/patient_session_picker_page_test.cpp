/*
 * Clicks through the real picker dialog, opened over a shown window against the fake ward, and
 * checks what its widgets display and what the dialog returns. The fixture adds the sessions and
 * the signed-in ward first; a test then calls open, which creates the page and waits for the first
 * patients. After that, mouse clicks change the controller's state, and the tests wait for the
 * page switch and the loads before they look at widgets again. Widgets are found by object name,
 * mostly among the visible ones. A separate test checks the dialog's size for several screens.
 */
#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/table/lite_pager.h"
#include "pages/report/patient_session_picker/patient_session_picker_controller.h"
#include "pages/report/patient_session_picker/patient_session_picker_page.h"
#include "pages/report/patient_session_picker/widgets/range_picker_calendar.h"
#include "pages/report/patient_session_picker/widgets/session_widget.h"
#include "pages/report/patient_session_picker/widgets/switch_frame_widget.h"
#include "pages/report/report_main/controller/patient_session_choice.h"
#include "registered_storage.h"
#include "reply_hold.h"
#include "save_picture.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeReply;
using test::FakeRequest;

QDate pickerPageMarch(int day)
{
    return {2025, 3, day};
}

// The picker dialog over a window, against the fake ward; 张伟 has sessions today and two days ago.
class PickerDialogTest : public test::WardApiFixture
{
protected:
    PickerDialogTest()
    {
        // One session at 09:00 on each of two days with an empty day between them, so the tests
        // can pick ranges that hold one or both.
        for (const auto& [id, day] : {std::pair(QStringLiteral("T-TODAY"), m_today),
                                      std::pair(QStringLiteral("T-EARLIER"), m_today.addDays(-2))}) {
            const std::int64_t start = QDateTime(day, QTime(9, 0), Qt::LocalTime).toSecsSinceEpoch();
            m_ward->addSession({{"sessionId", id.toStdString()},
                                {"deviceSN", "QV2401000101"},
                                {"patientId", 1001},
                                {"startTime", start},
                                {"endTime", start + 60}});
        }
        UserStore& store = registry().put(std::make_shared<UserStore>());
        store.profile.editQuietly(
            [](UserLoginResponseEntity& profile) { profile.wardId = test::FakeWardData::cardiologyWardId; });
        m_window.resize(1600, 1000);
        // The window has to be shown, because a widget counts as visible only when all its parents
        // are, and findAll goes by that.
        m_window.show();
    }

    ~PickerDialogTest() override
    {
        registry().remove<UserStore>({}, true);
    }

    // Opens the picker and waits for its first page of patients.
    void open()
    {
        // The page is handed to the dialog below, and the fixture keeps a plain pointer that it
        // never deletes. The pointer must not be used once the dialog has closed.
        m_page = new PatientSessionPickerPage;
        // Both durations are shortened before the dialog opens, so that the first search already
        // runs without the minimum loading time.
        m_page->controller().minLoadingDuration = std::chrono::milliseconds(0);
        m_page->frame()->setSwitchDuration(std::chrono::milliseconds(20));
        m_dialog = AppModalDialog::open(&m_window, m_page, {.barrierDismissible = false});
        ASSERT_NE(m_dialog, nullptr);
        // The registered controller and the page's own must be one object; otherwise a widget that
        // looks it up in the registry would act on another state than the one checked here.
        ASSERT_EQ(&registry().find<PatientSessionPickerController>(), &m_page->controller());
        ASSERT_TRUE(test::waitUntil([&] { return !state().patientList.get().empty(); }));
    }

    // Valid only after open, as the page pointer is null until then.
    PatientSessionPickerState& state()
    {
        return m_page->controller().state();
    }

    // Also finds hidden widgets, so a null result means that the widget does not exist, not merely
    // that it is out of sight.
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return m_page->findChild<T*>(name);
    }

    // Leaves out hidden matches, such as the rows of a replaced panel, so the sizes of the lists
    // are what a user would count.
    template <typename T = QWidget>
    QList<T*> findAll(const QString& name) const
    {
        QList<T*> shown;
        for (T* widget : m_page->findChildren<T*>(name)) {
            if (widget->isVisible()) {
                shown << widget;
            }
        }
        return shown;
    }

    // Sends press and release to the widget's centre directly. A null widget fails the test but
    // returns only from this helper.
    void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    void waitForSwitch()
    {
        ASSERT_TRUE(test::waitUntil([&] { return !m_page->frame()->isSwitching(); }));
    }

    void waitForSessionLoads()
    {
        // The flags alone are not enough: the loads may be done before the sliding page has built
        // its panel, so the panel must exist as well.
        ASSERT_TRUE(test::waitUntil([&] {
            return !state().sessionLoading.get() && !state().activeDatesLoading.get()
                   && find(QStringLiteral("sessionPanelContent")) != nullptr;
        }));
        // Runs events already posted, such as layout requests, so that the new rows are in place
        // before the next click or count.
        QApplication::processEvents();
    }

    // The text of the shown label of that name (a replaced panel may linger hidden until deleted).
    QString text(const QString& name) const
    {
        const QList<QLabel*> labels = findAll<QLabel>(name);
        return labels.isEmpty() ? QString() : labels.constLast()->text();
    }

    // Read once per test, so the days of the added sessions and the days tapped in the calendar
    // come from the same date.
    const QDate m_today = QDate::currentDate();
    test::RegisteredStorage m_storage;
    QWidget m_window;
    PatientSessionPickerPage* m_page = nullptr;
    AppModalDialog* m_dialog = nullptr;
};

TEST_F(PickerDialogTest, PicksAPatientThenARangeAndReturnsTheTickedSessions)
{
    open();
    EXPECT_NE(find(QStringLiteral("patientWidget")), nullptr);
    EXPECT_EQ(find(QStringLiteral("sessionWidget")), nullptr);
    ASSERT_TRUE(test::savePicture(m_window, QStringLiteral("picker_patient_page.png")));

    // "确认" without a patient stays; a tapped row checks 张伟, the first of the page.
    click(find(QStringLiteral("pickerConfirmButton")));
    EXPECT_NE(find(QStringLiteral("patientWidget")), nullptr);
    const QList<QWidget*> rows = findAll(QStringLiteral("patientRow"));
    ASSERT_FALSE(rows.isEmpty());
    click(rows.front());
    ASSERT_TRUE(state().patientList.get().front().isChecked);
    // The confirm button's lock has to pass: tap after it.
    ASSERT_TRUE(test::waitUntil([&] {
        click(find(QStringLiteral("pickerConfirmButton")));
        return state().currentPage.get() == PickerPage::session;
    }));
    waitForSwitch();
    waitForSessionLoads();
    EXPECT_EQ(find(QStringLiteral("patientWidget")), nullptr);

    // Today alone: its one session without a day header.
    EXPECT_EQ(text(QStringLiteral("sessionRangeTitle")), SessionWidget::formatDate(m_today));
    EXPECT_EQ(text(QStringLiteral("sessionSummary")), QStringLiteral("当天共1条Session数据，可选择并用于数据回放"));
    EXPECT_EQ(findAll(QStringLiteral("sessionRow")).size(), 1);
    EXPECT_TRUE(findAll(QStringLiteral("sessionDayHeader")).isEmpty());
    auto* calendar = find<RangePickerCalendar>(QStringLiteral("rangePickerCalendar"));
    ASSERT_NE(calendar, nullptr);
    EXPECT_FALSE(calendar->rangeStart().has_value()) << "the calendar shows no picked range on entry";
    EXPECT_TRUE(calendar->hasDot(m_today));

    // Yesterday to tomorrow holds today's session only: that day's header is shown.
    const auto tapDay = [&](int offset) {
        // Each tap waits for its loads, so the next one meets a finished page. Two taps make a
        // range and the third starts a new one: -1 and 1, then -2 and 0.
        const QDate day = m_today.addDays(offset);
        QTest::mouseClick(calendar, Qt::LeftButton, {}, calendar->dayRect(day).center().toPoint());
        waitForSessionLoads();
    };
    tapDay(-1);
    tapDay(1);
    EXPECT_EQ(text(QStringLiteral("sessionRangeTitle")),
              SessionWidget::formatDate(m_today.addDays(-1)) + QStringLiteral("-")
                  + SessionWidget::formatDate(m_today.addDays(1)) + QStringLiteral("的数据"));
    // The header depends on the range, not on the number of days found: one session shows none for
    // a single day but one for a range of three.
    EXPECT_EQ(findAll(QStringLiteral("sessionDayHeader")).size(), 1);

    // Two days ago to today: two days; the later one ticked first.
    tapDay(-2);
    tapDay(0);
    EXPECT_EQ(text(QStringLiteral("sessionSummary")), QStringLiteral("共2天，2条Session，可选择并用于数据回放"));
    // Rows run from the oldest day to the newest, so the last one is today's. They are looked up
    // again after the first tick, as that tick may have rebuilt them.
    QList<QWidget*> sessionRows = findAll(QStringLiteral("sessionRow"));
    ASSERT_EQ(sessionRows.size(), 2);
    click(sessionRows.back());
    click(findAll(QStringLiteral("sessionRow")).front());
    EXPECT_EQ(text(QStringLiteral("sessionSelectedPill")), QStringLiteral("已选2条"));
    ASSERT_TRUE(test::savePicture(m_window, QStringLiteral("picker_session_page.png")));

    // A collapsed day hides its rows and keeps the count.
    click(findAll(QStringLiteral("sessionDayHeader")).front());
    EXPECT_EQ(findAll(QStringLiteral("sessionRow")).size(), 1);
    EXPECT_EQ(text(QStringLiteral("sessionSelectedPill")), QStringLiteral("已选2条"));

    // The result is asked for while the dialog is still open and awaited after it has closed. The
    // loop stops clicking as soon as the dialog reports closed.
    QCoro::Task<QVariant> closing = m_dialog->result();
    ASSERT_TRUE(test::waitUntil([&] {
        click(find(QStringLiteral("pickerConfirmButton")));
        return m_dialog->isClosed();
    }));
    const std::optional<PatientSessionChoice> choice = patientSessionChoiceFrom(test::await(std::move(closing)));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->patient.name, QStringLiteral("张伟"));
    ASSERT_EQ(choice->sessions.size(), 2u);
    EXPECT_EQ(choice->sessions[0].sessionId, QStringLiteral("T-EARLIER"));
    EXPECT_EQ(choice->sessions[1].sessionId, QStringLiteral("T-TODAY"));
    EXPECT_TRUE(test::waitUntil([] { return !registry().isRegistered<PatientSessionPickerController>(); }))
        << "the controller goes with its dialog";
}

TEST_F(PickerDialogTest, CancelGoesBackFromTheSessionsAndClosesFromThePatients)
{
    open();
    // Ticks the first patient in the state instead of clicking its row. No confirm has been
    // clicked before, so there is no lock to wait for and one click is enough.
    state().patientList.update([](auto& patients) { patients.front().isChecked = true; });
    click(find(QStringLiteral("pickerConfirmButton")));
    ASSERT_EQ(state().currentPage.get(), PickerPage::session);
    waitForSwitch();
    waitForSessionLoads();
    click(find(QStringLiteral("pickerCancelButton")));
    EXPECT_EQ(state().currentPage.get(), PickerPage::patient);
    waitForSwitch();
    EXPECT_NE(find(QStringLiteral("patientWidget")), nullptr);
    EXPECT_TRUE(state().patientList.get().front().isChecked) << "the patient page is as it was left";
    EXPECT_FALSE(m_dialog->isClosed());

    // On the patient page the same button closes the dialog. The invalid value it gives is what
    // tells a cancel from a choice.
    QCoro::Task<QVariant> closing = m_dialog->result();
    click(find(QStringLiteral("pickerCancelButton")));
    EXPECT_FALSE(test::await(std::move(closing)).isValid());
}

TEST_F(PickerDialogTest, ThePagerHidesWhileASearchRuns)
{
    m_ward->addPatientsWithSessionDays(test::FakeWardData::cardiologyWardId, 21, pickerPageMarch(10));
    open();
    auto* pager = find<LitePager>(QStringLiteral("patientPager"));
    ASSERT_NE(pager, nullptr);
    EXPECT_TRUE(pager->isVisible());
    EXPECT_EQ(pager->summary()->text(), QStringLiteral("共 25 条  每页 10 条"));

    test::ReplyHold hold;
    hold.hold();
    // Replaced only after open, which waits for a patient list that is not empty and would never
    // get one from this reply.
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/Patient/search"), [&](const FakeRequest&) {
        hold.waitWhileHeld();
        return FakeReply::json(200, {{"code", 0}, {"data", {{"total", 0}, {"list", json::Json::array()}}}});
    });
    click(find(QStringLiteral("patientSearchButton")));
    // Checked while the reply is held, so the loading state cannot end between the click and these
    // checks.
    EXPECT_TRUE(state().patientLoading.get());
    EXPECT_FALSE(pager->isVisible());
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] { return !state().patientLoading.get(); }));
    // The pager comes back even for an empty result: its summary says 0 and it offers no pages.
    EXPECT_TRUE(pager->isVisible());
    EXPECT_EQ(pager->summary()->text(), QStringLiteral("共 0 条  每页 10 条"));
    EXPECT_TRUE(pager->shownPages().empty());
    EXPECT_NE(findAll(QStringLiteral("patientEmptyView")).size(), 0);
}

TEST(PickerDialogSize, StaysInsideSmallScreensAndStopsGrowingOnLargeOnes)
{
    struct Case
    {
        const char* name;
        QSizeF screen;
        QSize expected;
    };

    // The expected size is the smaller of the limit and the screen less the gap, for each side on
    // its own. On 1024 by 600 the width is min(960, 1024 - 48 = 976) = 960 and the height min(640,
    // 600 - 48) = 552. On 800 by 600 the width gives way too, to 752.
    const std::vector<Case> cases = {
        // Scale 0.4: the gap is its minimum 48, the limits their minimum 960 by 640.
        {"small", {1024, 600}, {960, 552}},
        {"narrower than the minimum", {800, 600}, {752, 552}},
        {"design size", {2560, 1600}, {1800, 1200}},
        // Scale 2: 1800 by 1200 scaled.
        {"very large", {5120, 3200}, {3600, 2400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size depends on the global scale as well as on the argument, so both get the same
        // screen.
        AppScale::setScreenSize(c.screen);
        EXPECT_EQ(PatientSessionPickerPage::pickerSize(c.screen), c.expected);
    }
    // The scale is shared by the whole process; clearing it keeps the last, very large screen from
    // affecting tests that run later.
    AppScale::setScreenSize(std::nullopt);
}

} // namespace
} // namespace qv
