/*
 * Drives the report page inside the real application frame and checks how the page's life steers
 * its controller: entering page 3 starts the marked switch, leaving it suspends, and destroying
 * the frame closes the controller, its tokens and an open picker. The fixture builds the root
 * view, routes it to the application page and takes raw pointers to the frame, the page and the
 * controller from it. Input is sent to the window rather than to single widgets, so the overlay
 * tests see where clicks and keys really end. Two tests at the end need no frame and check the
 * overlay's percent text and its disposal.
 */
#include "app_root.h"
#include "application_frame_stand_ins.h"
#include "common/apis/http_types.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "global/global.h"
#include "pages/application/application_controller.h"
#include "pages/application/application_page.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/report_page_hooks.h"
#include "pages/report/report_main/view/report_main_page.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "report_main_controller_test_peer.h"
#include "save_picture.h"
#include "signed_in_station.h"
#include "splash_played.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using ReportPagePeer = ReportMainControllerTestPeer;

// The id is also the start of the name, and `checked` sets the mark that entering the report page
// acts on.
StorageSessionModel reportPageSession(const QString& id, bool checked = false)
{
    StorageSessionModel s;
    s.sessionId = id;
    s.sessionName = id + QStringLiteral(" 夜间监测");
    s.isChecked = checked;
    return s;
}

// Records which widgets receive mouse presses and key presses anywhere in the application.
class InputProbe : public QObject
{
public:
    // A filter on the application object sees an event before its receiver does, so a press is
    // recorded even if the receiver ignores it.
    InputProbe()
    {
        qApp->installEventFilter(this);
    }

    ~InputProbe() override
    {
        qApp->removeEventFilter(this);
    }

    // True for the area itself or a widget inside it in the same window. Receivers deleted since
    // the event have become null in their QPointer and are passed over.
    [[nodiscard]] bool reached(const QWidget* area) const
    {
        for (const QPointer<QObject>& receiver : m_receivers) {
            auto* widget = qobject_cast<QWidget*>(receiver.data());
            if (widget != nullptr && (widget == area || area->isAncestorOf(widget))) {
                return true;
            }
        }
        return false;
    }

    // Guards the negative check: without it, "the page was not reached" would also hold if no
    // input had been delivered at all. Receivers deleted since still count here.
    [[nodiscard]] bool reachedAnything() const
    {
        return !m_receivers.isEmpty();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Input sent to a window handle passes through the QWindow object first. That object
            // is not a widget, so it is left out and the list holds the widgets the event was then
            // handed to.
            if (watched->isWidgetType()) {
                m_receivers << watched;
            }
            break;
        default:
            break;
        }
        // Returning true would swallow the event and change the very routing that is being
        // observed.
        return false;
    }

private:
    QList<QPointer<QObject>> m_receivers;
};

// The root view on "/application" at 1280 × 720, signed in, full edition, with the report page
// installed as page 3.
class ReportPageFrameTest : public ::testing::Test
{
protected:
    // Edition, page hooks, screen size and sign-in are in place before MyApp is constructed and
    // routed, so what the root view builds can already rely on them.
    void SetUp() override
    {
        Global::overrideEditionForTesting(AppEdition::full);
        installReportPageHooks();
        AppScale::setScreenSize(QSizeF(1280, 720));
        m_station.signIn();
        test::treatStartupSplashAsPlayed();
        m_root = std::make_unique<MyApp>();
        m_root->resize(1280, 720);
        m_root->show();
        router().offAllNamed(QStringLiteral("/application"));
        ASSERT_EQ(router().currentRoute(), QStringLiteral("/application"));
        // The cast gives null when the route shows something other than the application page, and
        // the assertion then ends the set-up before the pointer is used.
        frame = qobject_cast<ApplicationPage*>(m_root->pageStack()->currentWidget());
        ASSERT_NE(frame, nullptr);
        reportPage = frame->findChild<ReportMainPage*>();
        ASSERT_NE(reportPage, nullptr);
        controller = registry().tryFind<ReportMainController>();
        // Compares addresses: the registered controller has to be the page's own, not merely one
        // of the same type.
        ASSERT_EQ(controller, &reportPage->controller());
        controller->setOverlayFrameWaitLimit(std::chrono::milliseconds(20));
    }

    // The root view goes first, while the router and the scale are still as it knew them. Palette
    // and font belong to the whole application, so they are put back for the tests that follow.
    void TearDown() override
    {
        m_root.reset();
        router().reset();
        AppScale::setScreenSize(std::nullopt);
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        Global::overrideEditionForTesting(std::nullopt);
    }

    // S2 at index 1 carries the mark and S1 does not, which is why a later check reads element
    // [1].
    void chooseWithMark()
    {
        controller->state().selectedSessions.set(
            {reportPageSession(QStringLiteral("S1")), reportPageSession(QStringLiteral("S2"), true)});
        controller->state().module_.set(ReportModule::replay);
    }

    // Clicks are sent to the root's window handle, so the widget's centre is translated into the
    // root's coordinates.
    QPoint inWindow(QWidget* widget) const
    {
        return widget->mapTo(m_root.get(), widget->rect().center());
    }

    test::SignedInStation m_station;
    test::ApplicationFrameStandIns m_frame;
    // Copied while the fixture object is constructed, before SetUp() builds MyApp, so TearDown()
    // restores the values from before the test.
    const QPalette m_palette = QApplication::palette();
    const QFont m_font = QApplication::font();
    std::unique_ptr<MyApp> m_root;
    // These three pointers own nothing. Once `m_root` is reset they must not be followed, so the
    // tests that destroy the frame watch through a QPointer instead.
    ApplicationPage* frame = nullptr;
    ReportMainPage* reportPage = nullptr;
    ReportMainController* controller = nullptr;
};

// Goes into page 3, out and in again. The epoch is read afresh before each change, so each check
// proves that this one step raised it by exactly one.
TEST_F(ReportPageFrameTest, LeavingPage3CancelsTheMetricsAndSuspendsEnteringItRestartsTheMarkedSwitch)
{
    EXPECT_EQ(controller->state().module_.get(), ReportModule::replay) << "the full edition opens on replay";
    chooseWithMark();
    ApplicationController& app = frame->controller();

    std::int64_t epoch = ReportPagePeer::switchEpoch(*controller);
    app.changePage(3);
    EXPECT_EQ(ReportPagePeer::switchEpoch(*controller), epoch + 1);
    EXPECT_TRUE(controller->state().sessionSwitching.get());

    const auto metricToken = ReportPagePeer::giveMetricFileToken(*controller);
    epoch = ReportPagePeer::switchEpoch(*controller);
    app.changePage(0);
    EXPECT_EQ(metricToken->reason(), QStringLiteral("online analysis hidden"));
    EXPECT_EQ(ReportPagePeer::switchEpoch(*controller), epoch + 1);
    EXPECT_FALSE(controller->state().sessionSwitching.get());
    EXPECT_FALSE(controller->reviewController().session().has_value());
    EXPECT_TRUE(controller->state().selectedSessions.get()[1].isChecked) << "the mark survives a suspend";

    epoch = ReportPagePeer::switchEpoch(*controller);
    app.changePage(3);
    EXPECT_EQ(ReportPagePeer::switchEpoch(*controller), epoch + 1);
    EXPECT_TRUE(controller->state().sessionSwitching.get());
}

// The test holds both tokens itself, so the reason for their cancellation can still be read after
// the controller is gone.
TEST_F(ReportPageFrameTest, TheControllerGoesWithTheFrameAndIsClosedOnItsWay)
{
    const auto downloadToken = ReportPagePeer::giveSessionDownloadToken(*controller);
    const auto metricToken = ReportPagePeer::giveMetricFileToken(*controller);
    const QPointer<ReportMainController> watched(controller);
    m_root.reset(); // the frame goes, and with it page 3
    // Runs events until the controller has been deleted. The result of the wait is dropped on
    // purpose of the checks below, which report a wait that ran out.
    test::waitUntil([&] { return watched.isNull(); });
    EXPECT_FALSE(registry().isRegistered<ReportMainController>());
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(downloadToken->reason(), QStringLiteral("controller disposed"));
    EXPECT_EQ(metricToken->reason(), QStringLiteral("controller disposed"));
}

TEST_F(ReportPageFrameTest, APickerStillOpenWhenThePageGoesEndsQuietly)
{
    frame->controller().changePage(3);
    controller->setPatientSessionPicker([] { return new QLabel(QStringLiteral("picker")); });
    QPointer<AppModalDialog> dialog;
    // The task lasts as long as the picker is open, so awaiting it here would block the test. It
    // is detached, and the dialog has to be open by the time the call returns, since the list is
    // read without a wait.
    detach(controller->showPatientSessionDialog(reportPage));
    const auto dialogs = AppModalDialog::openDialogs(m_root.get());
    ASSERT_EQ(dialogs.size(), 1);
    dialog = dialogs.front();
    EXPECT_FALSE(dialog->options().barrierDismissible);
    EXPECT_EQ(dialog->options().barrierColor, QColor(Qt::transparent));

    m_root.reset(); // the frame goes, and with it page 3
    test::waitUntil([&] { return dialog.isNull(); });
    EXPECT_TRUE(dialog.isNull()) << "the picker closes with the page it chooses for";
    EXPECT_FALSE(registry().isRegistered<ReportMainController>());
}

// Follows the overlay through its states: hidden after binding, shown over the whole window,
// updated in place, cancelled by its button, then shown again with no switch to cancel.
TEST_F(ReportPageFrameTest, TheSwitchOverlayCoversTheWindowTakesAllInputAndCancels)
{
    frame->controller().changePage(3);
    // Bound to the root view once the page has drawn its first frame.
    ASSERT_TRUE(test::waitUntil([&] { return controller->sessionSwitchOverlay() != nullptr; }));
    SessionSwitchOverlay* overlay = controller->sessionSwitchOverlay();
    EXPECT_FALSE(overlay->isShowing()) << "hidden until the first show";

    ReportPagePeer::enterSwitch(*controller, -1, 0.02);
    ReportPagePeer::showSessionSwitchOverlay(*controller, QStringLiteral("检查本地数据…"), 0.02);
    ASSERT_TRUE(overlay->isShowing());
    SessionSwitchOverlayLayer* layer = overlay->entry();
    EXPECT_EQ(layer->geometry(), m_root->rect());
    EXPECT_EQ(overlay->title(), QStringLiteral("文件切换中"));
    auto* percent = layer->findChild<QLabel*>(QStringLiteral("sessionSwitchPercentLabel"));
    auto* stage = layer->findChild<QLabel*>(QStringLiteral("sessionSwitchStageLabel"));
    auto* cancel = layer->findChild<DeviceButton*>(QStringLiteral("sessionSwitchCancelButton"));
    QWidget* card = layer->findChild<QWidget*>(QStringLiteral("sessionSwitchCard"));
    ASSERT_TRUE(percent && stage && cancel && card);
    EXPECT_EQ(percent->text(), QStringLiteral("2%"));
    EXPECT_EQ(stage->text(), QStringLiteral("检查本地数据…"));
    EXPECT_EQ(card->width(), 320);
    // The centre of a rectangle is rounded to whole pixels, so two pixels of distance are allowed
    // between the card and the window.
    EXPECT_LE((card->geometry().center() - m_root->rect().center()).manhattanLength(), 2);
    EXPECT_TRUE(cancel->isVisibleTo(layer));
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("report_session_switch_overlay.png")));

    // Clicks and keys meant for the page end at the layer.
    QWidget* patientButton = reportPage->findChild<QWidget*>(QStringLiteral("reportPatientButton"));
    ASSERT_NE(patientButton, nullptr);
    {
        InputProbe probe;
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, inWindow(patientButton));
        QTest::keyClick(m_root->windowHandle(), Qt::Key_Space);
        QTest::keyClick(m_root->windowHandle(), Qt::Key_Tab);
        QTest::keyClick(m_root->windowHandle(), Qt::Key_Return);
        EXPECT_TRUE(probe.reachedAnything());
        EXPECT_FALSE(probe.reached(reportPage));
        EXPECT_TRUE(AppModalDialog::openDialogs(m_root.get()).isEmpty()) << "no picker opened underneath";
    }

    // The labels found earlier stay usable because the update keeps the same entry. A new entry
    // would leave `percent` pointing into the old one.
    ReportPagePeer::showSessionSwitchOverlay(*controller, QStringLiteral("切换完成"), 1.0);
    EXPECT_EQ(overlay->entry(), layer) << "an update redraws the same entry";
    EXPECT_EQ(percent->text(), QStringLiteral("100%"));

    QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, inWindow(cancel));
    EXPECT_FALSE(controller->state().sessionSwitching.get());
    EXPECT_FALSE(overlay->isShowing());

    // Without a running switch the card offers no cancel.
    ReportPagePeer::showSessionSwitchOverlay(*controller, QStringLiteral("切换失败"), 1.0);
    ASSERT_TRUE(overlay->isShowing());
    // The earlier pointers belong to the entry that the cancel closed, so the button is looked up
    // again in the current one.
    auto* second = overlay->entry()->findChild<DeviceButton*>(QStringLiteral("sessionSwitchCancelButton"));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isVisibleTo(overlay->entry()));
    EXPECT_FALSE(overlay->hasCancelAction());
    overlay->hide();
}

// 0.125 is 12.5 % and rounds up to 13 %, and 0.999 rounds to 100 %. Shares outside 0 to 1 are held
// at the ends: 1.7 gives 100 % and -0.2 gives 0 %.
TEST(SessionSwitchOverlayText, PercentIsTheWholeRoundedShare)
{
    struct Case
    {
        double progress;
        const char* text;
    };

    for (const Case& c : std::vector<Case>{
             {0.0, "0%"}, {0.02, "2%"}, {0.125, "13%"}, {0.999, "100%"}, {1.0, "100%"}, {1.7, "100%"}, {-0.2, "0%"}}) {
        EXPECT_EQ(SessionSwitchOverlay::percentText(c.progress), QString::fromLatin1(c.text)) << c.progress;
    }
}

// A late update after the disposal has to do nothing, and the second dispose() checks that
// repeating it is allowed.
TEST(SessionSwitchOverlayLife, ADisposedOverlayShowsNothing)
{
    QWidget window;
    window.resize(400, 300);
    auto overlay = SessionSwitchOverlay::attach(&window);
    overlay->dispose();
    overlay->showOrUpdate({}, QStringLiteral("检查本地数据…"), 0.5);
    EXPECT_FALSE(overlay->isShowing());
    overlay->dispose();
}

} // namespace
} // namespace qv
