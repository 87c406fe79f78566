/*
 * Tests the report page's frame: its patient button, module switcher, action buttons and the
 * replay layout with its sliding drawer. Each test calls start(), which builds the page over a
 * scripted review cache, and then works from two sides. Some steps write straight into the
 * controller's state and check what the widgets show; others send taps, drags or hover events and
 * check what reaches that state. Animations are shortened or set to a chosen time by hand, so
 * widths can be compared exactly. start() has to come first, because choose(), showReplay() and
 * state() go through the pointers it fills in.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/view/report_main_page.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel_widget.h"
#include "pages/report/report_main/widgets/frame/frame_buttons.h"
#include "pages/report/report_main/widgets/frame/frame_placeholder.h"
#include "pages/report/report_main/widgets/frame/frame_widget.h"
#include "pages/report/report_main/widgets/frame/module_switcher.h"
#include "pages/report/report_main/widgets/frame/replay_layout.h"
#include "pages/report/report_main/widgets/frame/staged_report_panel.h"
#include "pages/report/report_main/widgets/patitent_info/patient_info_widget.h"
#include "save_picture.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// Sessions made here differ only in id and name. They share one span of 600 seconds, the same span
// that is later given to the scripted review cache as its timeline.
StorageSessionModel frameWidgetSession(const QString& id)
{
    StorageSessionModel s;
    s.sessionId = id;
    s.sessionName = id + QStringLiteral(" 夜间监测");
    s.startTime = 1'741'200'000;
    s.endTime = 1'741'200'000 + 600;
    return s;
}

// Patients made here share the id 1001, so the tests tell them apart by name and number alone. An
// empty QString stands for a missing name or number.
PatientModel frameWidgetPatient(const QString& name, const QString& number)
{
    PatientModel p;
    p.id = 1001;
    p.name = name;
    p.patientNumber = number;
    return p;
}

// One mouse event at a position that need not be a whole pixel.
void frameWidgetSendMouse(
    QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The position is given in widget coordinates and again mapped to the screen, so a handler
    // that measures movement in either sees the same fractional step. QTest's mouse functions take
    // whole-pixel points, which could not tell a step of 5.0 from one of 5.1.
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press, one move per step (each step one drag update), and the release where it ended.
void drag(QWidget* widget, const std::vector<double>& steps)
{
    // The centre is taken from a QRectF because QRect::center() yields whole pixels. With no
    // steps, press and release fall on the same point, which makes a tap.
    QPointF at = QRectF(widget->rect()).center();
    frameWidgetSendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    for (const double step : steps) {
        at += QPointF(step, 0);
        // A move names no button of its own; the held left button is carried in the last argument.
        // The release below does the reverse: it names the left button and reports none still
        // held.
        frameWidgetSendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    frameWidgetSendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// The report page at the design size (one unit is one pixel), its controller holding a review
// cache that the test drives.
class FrameWidgetTest : public ::testing::Test
{
protected:
    void start(AppEdition edition, QSizeF screen = QSizeF(2560, 1600))
    {
        // Edition and screen size are set before the controller and the page exist, so both are
        // built under them. Changing either after this point would test a page made for other
        // values.
        Global::overrideEditionForTesting(edition);
        AppScale::setScreenSize(screen);
        auto scripted = std::make_unique<test::ScriptedReplayCacheController>();
        // The plain pointer has to be taken before the move in the next line, which leaves the
        // unique_ptr empty. The controller owns the cache from then on.
        review = scripted.get();
        // The registry gets this controller before the page is built, because the tests rely on
        // the page taking it up together with its scripted cache.
        registry().put(std::make_shared<ReportMainController>(std::move(scripted)));
        page = std::make_unique<ReportMainPage>();
        page->resize(2560, 1600);
        page->show();
        frame = page->frameWidget();
        controller = &page->controller();
        // One millisecond each, so the waits for the thumb and the labels end almost at once while
        // the animations still run.
        frame->moduleSwitcher()->setDurations(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    }

    void TearDown() override
    {
        // The page goes first, while the edition and screen size it was built with still hold. The
        // overrides are global, so leaving them set would carry over into the next test.
        page.reset();
        AppScale::setScreenSize(std::nullopt);
        Global::overrideEditionForTesting(std::nullopt);
    }

    ReportMainState& state() const
    {
        return controller->state();
    }

    // Puts a patient and two sessions straight into the state, as a finished choice would, without
    // opening the picker. No replay session is set, so the replay module still starts with its
    // placeholder.
    void choose(const QString& name = QStringLiteral("张伟"), const QString& number = QStringLiteral("ZY2025030101"))
    {
        state().selectedPatient.set(frameWidgetPatient(name, number));
        state().selectedSessions.set(
            {frameWidgetSession(QStringLiteral("S1")), frameWidgetSession(QStringLiteral("S2"))});
    }

    // The replay layout shown, its drawer animations settled.
    ReplayLayout* showReplay()
    {
        state().module_.set(ReportModule::replay);
        ReplayLayout* layout = frame->replayLayout();
        // These checks are the non-fatal kind because gtest's ASSERT macros cannot be used in a
        // function that returns a value. Callers that go on to use the layout therefore assert on
        // the returned pointer themselves.
        EXPECT_NE(layout, nullptr);
        EXPECT_EQ(frame->moduleBody(), layout);
        return layout;
    }

    static void settle(ReplayLayout* layout)
    {
        // Only closing is animated; opening takes effect at once. Setting the time to the full
        // duration ends a running close immediately, and when nothing runs the call does nothing,
        // so it can follow a change in either direction.
        QVariantAnimation* closing = layout->closeAnimation();
        if (closing->state() == QAbstractAnimation::Running) {
            closing->setCurrentTime(closing->duration());
        }
    }

    // Borrowed pointers, apart from page: the cache belongs to the controller, and frame and
    // controller are obtained through the page. None of them may be used before start() or after
    // TearDown() has reset the page.
    test::ScriptedReplayCacheController* review = nullptr;
    std::unique_ptr<ReportMainPage> page;
    FrameWidget* frame = nullptr;
    ReportMainController* controller = nullptr;
};

TEST_F(FrameWidgetTest, TheSimpleEditionOffersOneSegmentAndShowsTheStagedReportEvenInReplay)
{
    start(AppEdition::simple);
    EXPECT_EQ(frame->moduleBody(), frame->noPatientPlaceholder());
    EXPECT_EQ(frame->noPatientPlaceholder()->title(), QStringLiteral("暂未选择病人"));
    EXPECT_EQ(frame->noPatientPlaceholder()->hint(), QStringLiteral("请先点击上方“点此选择病人”"));
    EXPECT_FALSE(frame->noPatientPlaceholder()->illustration().isNull()) << "the upload page's picture is reused";
    // Without a patient there is neither a module to switch nor a report to make or clear, so both
    // groups stay hidden until choose() below.
    EXPECT_FALSE(frame->moduleSwitcher()->isVisible());
    EXPECT_FALSE(frame->actionGroup()->isVisible());
    EXPECT_EQ(frame->patientButtonFace()->text(), QStringLiteral("点此选择病人"));
    EXPECT_EQ(frame->patientButton()->size(), QSize(480, 68));
    ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_frame_no_patient.png")));

    choose();
    state().module_.set(ReportModule::replay); // has no segment in this edition
    ReportModuleSwitcher* switcher = frame->moduleSwitcher();
    EXPECT_TRUE(switcher->isVisible());
    EXPECT_EQ(switcher->size(), QSize(220, 64));
    EXPECT_EQ(switcher->modules(), std::vector<ReportModule>{ReportModule::stagedReport});
    EXPECT_EQ(switcher->selectedIndex(), 0) << "an unknown module highlights the first segment";
    // One segment fills the switcher inside its margins: 220 - 2 * 6 = 208 wide and 64 - 2 * 5 =
    // 54 high.
    EXPECT_EQ(switcher->thumbRect(), QRectF(6, 5, 208, 54));
    EXPECT_EQ(switcher->labelEmphasis(0), 1.0);
    EXPECT_EQ(frame->moduleBody(), frame->stagedReportPanel());
    // The state says replay, yet the layout for it is not even created in this edition; the staged
    // report stands in for it.
    EXPECT_EQ(frame->replayLayout(), nullptr);
    EXPECT_TRUE(frame->actionGroup()->isVisible());
    EXPECT_EQ(frame->generateButton()->size(), QSize(250, 64));
    EXPECT_EQ(frame->clearButton()->size(), QSize(176, 64));
    ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_frame_simple_staged.png")));
}

TEST_F(FrameWidgetTest, TheFullEditionSlidesBetweenTwoSegmentsAndKeepsItsReplayChildren)
{
    start(AppEdition::full);
    choose();
    state().module_.set(ReportModule::stagedReport);
    ReportModuleSwitcher* switcher = frame->moduleSwitcher();
    // The width divides into 6 + 203 + 12 + 203 + 6 = 430, so the thumb rests at x = 6 for the
    // first segment and at x = 6 + 203 + 12 = 221 for the second.
    EXPECT_EQ(switcher->size(), QSize(430, 64));
    // The page opened on replay: the thumb slides back to the first segment.
    EXPECT_TRUE(test::waitUntil([&] { return switcher->thumbRect() == QRectF(6, 5, 203, 54); }));
    EXPECT_EQ(frame->moduleBody(), frame->stagedReportPanel());
    ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_frame_full_staged.png")));

    QTest::mouseClick(switcher->segment(1), Qt::LeftButton);
    EXPECT_EQ(state().module_.get(), ReportModule::replay);
    // The thumb and the label emphasis are both animated, so the wait asks for the end values of
    // all three. Checking the thumb alone could catch the labels half-way.
    ASSERT_TRUE(test::waitUntil([&] {
        return switcher->thumbRect() == QRectF(221, 5, 203, 54) && switcher->labelEmphasis(1) == 1.0
               && switcher->labelEmphasis(0) == 0.0;
    }));
    ReplayLayout* layout = frame->replayLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(frame->moduleBody(), layout);

    // No session yet: the open drawer beside "待选择数据".
    EXPECT_EQ(layout->drawerWidth(), 480);
    EXPECT_TRUE(layout->patientInfo()->isVisible());
    EXPECT_TRUE(layout->closeHandle()->isVisible());
    EXPECT_FALSE(layout->openHandle()->isVisible());
    EXPECT_EQ(layout->closeHandle()->width(), 28);
    EXPECT_TRUE(layout->noSessionPlaceholder()->isVisible());
    EXPECT_EQ(layout->noSessionPlaceholder()->title(), QStringLiteral("待选择数据"));
    EXPECT_EQ(layout->noSessionPlaceholder()->hint(), QStringLiteral("请在左侧数据详情中点击选择回放数据"));
    // The review panel is created on demand: it stays null until a session is there to replay.
    EXPECT_EQ(layout->reviewPanel(), nullptr);
    ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_frame_replay_drawer_open.png")));

    // A session set for replay shows the review; the drawer's panel is the one made before.
    PatientInfoWidget* info = layout->patientInfo();
    state().currentReplaySession.set(frameWidgetSession(QStringLiteral("S2")));
    ASSERT_NE(layout->reviewPanel(), nullptr);
    EXPECT_TRUE(layout->reviewPanel()->isVisible());
    EXPECT_FALSE(layout->noSessionPlaceholder()->isVisible());
    // Kept, like info above, to compare addresses later: switching modules must bring back these
    // same widgets and not rebuild them.
    QWidget* panel = layout->reviewPanel();

    state().replayDrawerOpen.set(false);
    // Without this jump to the end the drawer would still be partly open, and the width and handle
    // checks below would depend on timing.
    settle(layout);
    EXPECT_EQ(layout->drawerWidth(), 0);
    EXPECT_FALSE(layout->closeHandle()->isVisible());
    EXPECT_TRUE(layout->openHandle()->isVisible());
    EXPECT_EQ(layout->openHandle()->x(), -10) << "the tab stands 10 units left of the row";
    EXPECT_EQ(layout->reviewArea()->x(), 0);
    ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_frame_replay_drawer_closed.png")));

    // Away to the staged report and back: the same children, the drawer as it was left.
    state().module_.set(ReportModule::stagedReport);
    state().module_.set(ReportModule::replay);
    EXPECT_EQ(frame->replayLayout(), layout);
    EXPECT_EQ(layout->patientInfo(), info);
    EXPECT_EQ(layout->reviewPanel(), panel);
    EXPECT_EQ(layout->drawerWidth(), 0);

    // Cleared: the review holds nothing, so the placeholder is back for the next choice.
    state().currentReplaySession.set(std::nullopt);
    EXPECT_TRUE(layout->noSessionPlaceholder()->isVisible());
    // A session the review still holds counts as well.
    review->setSessionQuietly(QStringLiteral("S1"));
    // currentReplaySession is still empty at this point, so the panel can only be shown because
    // the cache itself holds S1. Either source is enough.
    state().selectedPatient.refresh();
    EXPECT_TRUE(layout->reviewPanel()->isVisible());

    // The review is the station's own panel over whatever cache the page holds: this scripted one
    // gives it a timeline, and the panel seeds its selection for the session.
    auto* reviewPanel = panel->findChild<EcgReviewPanel*>();
    ASSERT_NE(reviewPanel, nullptr);
    EXPECT_NE(reviewPanel->topPanel(), nullptr);
    EXPECT_NE(reviewPanel->detailView(), nullptr);
    // The timeline matches the 600 seconds of frameWidgetSession(). The selection is checked only
    // after notifyChanged(), since that call tells the panel that the cache has changed.
    review->setTimeline(1'741'200'000, 1'741'200'600);
    review->notifyChanged();
    EXPECT_EQ(reviewPanel->seededSessionId(), std::optional<QString>(QStringLiteral("S1")));
    EXPECT_NE(reviewPanel->selection().value(), nullptr);
}

TEST_F(FrameWidgetTest, ThePatientButtonShowsNameTwoBlanksAndNumber)
{
    start(AppEdition::full);

    struct Case
    {
        const char* name;
        std::optional<PatientModel> patient;
        QString text;
    };

    // The two parts fall back separately: a missing number becomes "--", while a missing name
    // becomes the usual prompt with the number still behind it. With no patient there is the
    // prompt alone and no blanks after it.
    const std::vector<Case> cases = {
        {"none", std::nullopt, QStringLiteral("点此选择病人")},
        {"name and number",
         frameWidgetPatient(QStringLiteral("张伟"), QStringLiteral("ZY01")),
         QStringLiteral("张伟  ZY01")},
        {"empty number", frameWidgetPatient(QStringLiteral("王芳"), QString()), QStringLiteral("王芳  --")},
        {"no name", frameWidgetPatient(QString(), QStringLiteral("ZY02")), QStringLiteral("点此选择病人  ZY02")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().selectedPatient.set(c.patient);
        EXPECT_EQ(frame->patientButtonFace()->text(), c.text);
        EXPECT_EQ(frame->patientButtonText(), c.text);
    }
    // A long name is cut on its one line.
    state().selectedPatient.set(frameWidgetPatient(QString(40, QChar(0x5F20)), QStringLiteral("ZY03")));
    // text() holds the whole string, while shownText() is what fits on the line; U+2026 is the
    // ellipsis that marks the cut.
    EXPECT_TRUE(frame->patientButtonFace()->shownText().endsWith(QChar(0x2026)));
}

TEST_F(FrameWidgetTest, WhileAReportIsMadeBothActionButtonsIgnoreTaps)
{
    start(AppEdition::full);
    choose();
    state().module_.set(ReportModule::stagedReport);
    // The flag is set by hand, so the busy look can be checked for as long as needed without a
    // real export running.
    state().exportingPdf.set(true);
    EXPECT_TRUE(frame->generateFace()->isBusy());
    EXPECT_EQ(frame->generateFace()->text(), QStringLiteral("生成中..."));
    EXPECT_FALSE(frame->clearFace()->isActive());
    ASSERT_TRUE(test::savePicture(*frame->actionGroup(), QStringLiteral("report_frame_exporting_buttons.png")));

    for (DebouncedInkWell* button : {frame->generateButton(), frame->clearButton()}) {
        // Press and release are sent separately because isPressed() has to be read in between;
        // after a full click it would be false for a working button too.
        QTest::mousePress(button, Qt::LeftButton);
        EXPECT_FALSE(button->isPressed()) << "a button without a tap action takes no press";
        QTest::mouseRelease(button, Qt::LeftButton);
    }
    EXPECT_TRUE(state().selectedPatient.get().has_value());
    EXPECT_TRUE(state().exportingPdf.get());

    state().exportingPdf.set(false);
    EXPECT_EQ(frame->generateFace()->text(), QStringLiteral("生成报告"));
    EXPECT_TRUE(frame->clearFace()->isActive());
    // The same button that ignored the press now clears patient, sessions and module in one tap,
    // which shows that the block ended with the export.
    QTest::mouseClick(frame->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(state().selectedPatient.get().has_value());
    EXPECT_TRUE(state().selectedSessions.get().empty());
    EXPECT_EQ(state().module_.get(), ReportModule::replay) << "the full edition's own module again";
    EXPECT_EQ(frame->moduleBody(), frame->noPatientPlaceholder());
    EXPECT_FALSE(frame->actionGroup()->isVisible());
    EXPECT_FALSE(frame->moduleSwitcher()->isVisible());
}

// The review still held the replayed session while the header was rebuilt for the cleared choice:
// "生成报告" stayed and exported a report of nobody.
TEST_F(FrameWidgetTest, ClearingAReplayedSessionLeavesNeitherSwitcherNorActions)
{
    start(AppEdition::full);
    choose();
    showReplay();
    // The session is set in both places, in the cache and in the page state, because either one
    // alone already counts as a replayed session. Clearing has to empty the cache as well, or the
    // header would still find S1 there.
    review->setSession(frameWidgetSession(QStringLiteral("S1")));
    state().currentReplaySession.set(frameWidgetSession(QStringLiteral("S1")));
    ASSERT_TRUE(frame->actionGroup()->isVisible());

    QTest::mouseClick(frame->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(review->session().has_value());
    EXPECT_EQ(frame->moduleBody(), frame->noPatientPlaceholder());
    EXPECT_FALSE(frame->actionGroup()->isVisible());
    EXPECT_FALSE(frame->moduleSwitcher()->isVisible());
    EXPECT_EQ(frame->patientButtonFace()->text(), QStringLiteral("点此选择病人"));
}

TEST_F(FrameWidgetTest, TwoTapsOnThePatientButtonWithin600MsOpenThePickerOnce)
{
    start(AppEdition::full);
    FakeClock clock;
    // Replaces the clock of this button only, so the test moves its time forward by hand and needs
    // no real waiting.
    frame->patientButton()->setClock(&clock);
    int opened = 0;
    controller->setPatientSessionPicker([&opened] {
        ++opened;
        return new QLabel(QStringLiteral("picker"));
    });
    const auto closeAll = [&] {
        for (AppModalDialog* dialog : AppModalDialog::openDialogs(page.get())) {
            dialog->close();
        }
    };

    QTest::mouseClick(frame->patientButton(), Qt::LeftButton);
    clock.advance(std::chrono::milliseconds(300));
    QTest::mouseClick(frame->patientButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(AppModalDialog::openDialogs(page.get()).size(), 1);
    // The dialog is closed before the next tap, so an open dialog cannot be what stops the tap at
    // 599 ms; only the time limit is left to do so.
    closeAll();
    clock.advance(std::chrono::milliseconds(299));
    QTest::mouseClick(frame->patientButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1) << "599 ms after the first tap";
    // The ignored taps at 300 and 599 ms do not restart the wait. If they did, this tap would come
    // only 2 ms after the last one and would be ignored too.
    clock.advance(std::chrono::milliseconds(2));
    QTest::mouseClick(frame->patientButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 2) << "601 ms after it";
    closeAll();
}

TEST_F(FrameWidgetTest, ADrawerHandleMovesOnlyForOneUpdateBeyondFivePixels)
{
    start(AppEdition::full);
    choose();
    ReplayLayout* layout = showReplay();
    ASSERT_NE(layout, nullptr);

    struct Case
    {
        const char* name;
        bool startOpen;
        std::vector<double> steps; // empty: a tap
        bool endOpen;
    };

    // The limit of five pixels is exclusive and applies to each update by itself, so two steps of
    // 5.0 do nothing although they add up to 10. Direction counts: the open handle needs a move to
    // the right, the close handle one to the left. A drag that falls short is not taken for a tap
    // either, since 5.0 right leaves the drawer shut while a plain tap opens it.
    const std::vector<Case> cases = {
        {"open handle, 5.0 right", false, {5.0}, false},
        {"open handle, 5.1 right", false, {5.1}, true},
        {"open handle, 5.0 then 5.0 right", false, {5.0, 5.0}, false},
        {"open handle, 5.1 left", false, {-5.1}, false},
        {"open handle, tap", false, {}, true},
        {"close handle, -5.0", true, {-5.0}, true},
        {"close handle, -5.1", true, {-5.1}, false},
        {"close handle, 5.1 right", true, {5.1}, true},
        {"close handle, tap", true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own start, because the case before may have left the drawer either
        // way. settle() then finishes a close that this line may have begun, so the right handle
        // is visible.
        state().replayDrawerOpen.set(c.startOpen);
        settle(layout);
        // The two handles are different classes, so one side is cast to QWidget* to give the
        // conditional expression a common type.
        QWidget* handle = c.startOpen ? static_cast<QWidget*>(layout->closeHandle()) : layout->openHandle();
        ASSERT_TRUE(handle->isVisible());
        drag(handle, c.steps);
        EXPECT_EQ(state().replayDrawerOpen.get(), c.endOpen);
        EXPECT_FALSE(state().replayDrawerHandlePressed.get());
    }
}

TEST_F(FrameWidgetTest, TheOpenHandleFollowsHoverAndPressInThePageState)
{
    start(AppEdition::full);
    choose();
    ReplayLayout* layout = showReplay();
    ASSERT_NE(layout, nullptr);
    state().replayDrawerOpen.set(false);
    settle(layout);
    ReplayDrawerOpenHandle* handle = layout->openHandle();
    handle->setLookDuration(std::chrono::milliseconds(1));

    // Hover is sent as an event straight to the handle, so the result does not depend on where the
    // real pointer is. The state flag changes at once, while the look follows by animation and has
    // to be waited for.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), handle->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(handle, &enter);
    EXPECT_TRUE(state().replayDrawerHandleHovered.get());
    EXPECT_TRUE(test::waitUntil([&] { return handle->hoverLook() == 1.0; }));
    frameWidgetSendMouse(handle, QEvent::MouseButtonPress, QPointF(10, 40), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(state().replayDrawerHandlePressed.get());
    EXPECT_TRUE(test::waitUntil([&] { return handle->pressLook() == 1.0; }));
    ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_frame_open_handle_pressed.png")));

    // The pointer leaves before the release: neither look stays, and nothing opens.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(handle, &leave);
    EXPECT_FALSE(state().replayDrawerHandleHovered.get());
    EXPECT_FALSE(state().replayDrawerHandlePressed.get());
    // The release still reaches the handle because it is sent to it directly. As the leave has
    // already ended the press, it must not count as a tap, which would open the drawer.
    frameWidgetSendMouse(handle, QEvent::MouseButtonRelease, QPointF(200, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(state().replayDrawerOpen.get());
}

TEST_F(FrameWidgetTest, AClosingDrawerDropsItsPanelBelow240AndReopensAtFullWidth)
{
    start(AppEdition::full);
    choose();
    ReplayLayout* layout = showReplay();
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->fullDrawerWidth(), 480);

    state().replayDrawerOpen.set(false);
    QVariantAnimation* closing = layout->closeAnimation();
    ASSERT_EQ(closing->state(), QAbstractAnimation::Running);
    EXPECT_EQ(closing->duration(), 220);
    // Paused, the animation no longer moves with real time, so each width below belongs exactly to
    // the time set in the loop.
    closing->pause();
    bool sawNarrowWithoutPanel = false;
    int previous = 481;
    for (int ms = 0; ms <= 220; ms += 10) {
        closing->setCurrentTime(ms);
        const int width = layout->drawerWidth();
        SCOPED_TRACE(ms);
        EXPECT_LE(width, previous) << "the drawer only shrinks";
        previous = width;
        EXPECT_EQ(layout->patientInfo()->isVisible(), width >= 240);
        // Records that the samples really hit a width between 1 and 239. If the drawer jumped from
        // wide to zero, the visibility check above would pass without testing the narrow stretch.
        sawNarrowWithoutPanel = sawNarrowWithoutPanel || (width > 0 && width < 240);
        // Half the time is 110 of 220 ms. With 0.5 cubed = 0.125 of the way done, 480 * 0.875 =
        // 420 units are left.
        if (ms == 110) {
            // Ease-in: slow at first, so half the time leaves most of the width.
            EXPECT_EQ(width, qRound(480 * (1 - 0.125)));
        }
    }
    EXPECT_TRUE(sawNarrowWithoutPanel);
    EXPECT_EQ(layout->drawerWidth(), 0);

    // Half-way through a close, the open handle brings it back whole at once.
    state().replayDrawerOpen.set(true);
    // The open one line earlier is needed because the drawer was fully shut: only from the open
    // position does this start a new close to interrupt.
    state().replayDrawerOpen.set(false);
    layout->closeAnimation()->pause();
    layout->closeAnimation()->setCurrentTime(200);
    ASSERT_LT(layout->drawerWidth(), 240);
    state().replayDrawerOpen.set(true);
    EXPECT_EQ(layout->drawerWidth(), 480);
    EXPECT_NE(layout->closeAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_TRUE(layout->patientInfo()->isVisible());
    EXPECT_EQ(layout->patientInfo()->width(), 480);
}

// A 1440 by 900 screen at 125 % is 1152 logical pixels wide: the drawer opens to 216, less than the
// panel's usual least width, and must still show the patient and the sessions to choose from.
TEST_F(FrameWidgetTest, OnASmallScreenTheOpenDrawerShowsItsPanelAndDropsItOnceItCloses)
{
    // The scale is 1152 / 2560 = 0.45, so the full drawer width of 480 units becomes 480 * 0.45 =
    // 216 pixels.
    start(AppEdition::full, QSizeF(1152, 720));
    // start() gives the page the design size whatever the screen is, so the small size has to be
    // set again here.
    page->resize(1152, 720);
    choose();
    ReplayLayout* layout = showReplay();
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->fullDrawerWidth(), 216);
    ASSERT_EQ(layout->drawerWidth(), 216);
    EXPECT_TRUE(layout->patientInfo()->isVisible());
    EXPECT_EQ(layout->patientInfo()->width(), 216);

    state().replayDrawerOpen.set(false);
    QVariantAnimation* closing = layout->closeAnimation();
    closing->pause();
    // The open drawer is already below 240, so that limit alone cannot decide here: the panel
    // shows at the full 216 and must go as soon as the close has made the drawer narrower.
    closing->setCurrentTime(110);
    ASSERT_LT(layout->drawerWidth(), 216);
    EXPECT_FALSE(layout->patientInfo()->isVisible());
    closing->setCurrentTime(220);
    EXPECT_EQ(layout->drawerWidth(), 0);
    EXPECT_FALSE(layout->patientInfo()->isVisible());

    state().replayDrawerOpen.set(true);
    EXPECT_TRUE(layout->patientInfo()->isVisible());
}

TEST_F(FrameWidgetTest, TheOverlaysAreBoundAfterTheFirstFrame)
{
    start(AppEdition::full);
    EXPECT_EQ(controller->sessionSwitchOverlay(), nullptr) << "not inside the build";
    // The page is shown and still has no overlay when start() returns; it appears only while this
    // wait lets time pass. Code that needs the overlay right after building the page has to wait
    // in the same way.
    ASSERT_TRUE(test::waitUntil([&] { return controller->sessionSwitchOverlay() != nullptr; }));
    EXPECT_NE(controller->downloadOverlay(), nullptr);
}

} // namespace
} // namespace qv
