/*
 * Runs the application page inside the real root view and checks the sidebar, the transfer tree,
 * the warnings and what gets repainted. ApplicationFrameTest signs a station in, routes to
 * "/application" and records the topics of published upload commands. Its tests post device
 * reports on AppEventBus::progressStream, turn the event loop so the sidebar redraws, and then
 * click widgets or tree rows found by name or key. The plain tests after it cover the start-up
 * checks of the two hook sets and the route's behaviour when a page entry is empty. Hooks, router,
 * registry, palette and font are shared by the whole process, so each test has to leave them fit
 * for the next one.
 */
#include "app_root.h"
#include "application_frame_stand_ins.h"
#include "captured_errors.h"
#include "common/utils/app_scale.h"
#include "common/widgets/app_marquee_text.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/error_view.h"
#include "common/widgets/popup/popup_panel.h"
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "global/global.h"
#include "pages/application/application_controller.h"
#include "pages/application/application_frame_hooks.h"
#include "pages/application/application_page.h"
#include "pages/application/application_sidebar.h"
#include "pages/application/directory_tree_view.h"
#include "pages/frame/entry_hooks.h"
#include "paint_recorder.h"
#include "save_picture.h"
#include "signed_in_station.h"
#include "splash_played.h"
#include "toolkit/exception.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;

SessionMeta frameSession(const QString& name, int progress, int status, std::int64_t size)
{
    SessionMeta s;
    s.name = name;
    s.progress = progress;
    s.uploadStatus = status;
    s.fileSize = size;
    return s;
}

DirectoryResult frameDevice(const QString& sn, std::vector<DirGroup> groups)
{
    DirectoryResult r;
    r.sn = sn;
    r.groups = std::move(groups);
    return r;
}

DirGroup frameFolder(const QString& dir, const QString& patient, std::vector<SessionMeta> sessions)
{
    DirGroup g;
    g.parentDir = dir;
    g.patient = patient;
    g.children = std::move(sessions);
    return g;
}

// The root view on "/application" at 1280 × 720, signed in, with upload commands recorded.
class ApplicationFrameTest : public ::testing::Test
{
protected:
    // The order matters: collaborators, screen size, sign-in and splash state are set before MyApp
    // is built, because the root view and its pages read them while they are created or routed to.
    // A failed ASSERT here keeps the test body from running with null page or sidebar pointers.
    void SetUp() override
    {
        Upload72CommandService::setDefaultCollaborators({
            .publish = [this](const QString& topic, const QByteArray&, int) -> QCoro::Task<> {
                // Keeps just the topic, which names the addressed device; the frame's bytes are
                // not looked at here.
                published << topic;
                co_return;
            },
            .recordAudit = {},
        });
        // Drops a service that an earlier test may have registered, so that the next one is made
        // with the recording collaborators.
        registry().remove<Upload72CommandService>({}, true);
        AppScale::setScreenSize(QSizeF(1280, 720));
        m_station.signIn();
        test::treatStartupSplashAsPlayed();
        m_root = std::make_unique<MyApp>();
        m_root->resize(1280, 720);
        m_root->show();
        router().offAllNamed(QStringLiteral("/application"));
        ASSERT_EQ(router().currentRoute(), QStringLiteral("/application"));
        page = qobject_cast<ApplicationPage*>(m_root->pageStack()->currentWidget());
        ASSERT_NE(page, nullptr);
        sidebar = page->findChild<ApplicationSidebar*>();
        ASSERT_NE(sidebar, nullptr);
        // Lets the panel reach its Open phase almost at once, which openTree waits for.
        sidebar->transferPanel()->setAnimationDuration(1ms);
    }

    void TearDown() override
    {
        // The widgets go first, while the router, services and settings they use still exist.
        // After this, page and sidebar no longer point to anything.
        m_root.reset();
        router().reset();
        // The recording lambda captures this fixture, so both the service and the default
        // collaborators have to be dropped before the fixture is destroyed.
        registry().remove<Upload72CommandService>({}, true);
        Upload72CommandService::setDefaultCollaborators({});
        Global::mqttCertificateUnavailable().set(false);
        Global::mqttCertificateUnavailableMessage().set(QString());
        AppScale::setScreenSize(std::nullopt);
        // Palette and font belong to the application object and outlive the root view, so the
        // values from before the test are put back by hand.
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
    }

    void click(QWidget* widget)
    {
        // In a helper this ASSERT ends just the helper: the test is marked as failed but goes on
        // after the call.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    DirectoryTreeView* openTree()
    {
        // The transfer button exists only once uploads were reported and the event loop has
        // turned, so a caller does both first. The click goes to its parent, the widget that takes
        // the tap.
        click(sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-download-progress-button"))->parentWidget());
        DirectoryTreeView* view = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Looked up again on each poll, since the tree is built when the panel opens. If
                // none appears within two seconds the result is null, which the callers assert on.
                view = m_root->findChild<DirectoryTreeView*>();
                return view != nullptr && sidebar->transferPanel()->phase() == PopupPanel::Phase::Open;
            },
            2000);
        return view;
    }

    // The first device's report, its first session at the given percent.
    static void postFirstDevice(int progress)
    {
        // Apart from the first session's percent each call posts the same report, so a second call
        // with another number changes that one value and nothing else.
        AppEventBus::progressStream.add(frameDevice(
            QStringLiteral("VB-1001"),
            {frameFolder(QStringLiteral("P0001"),
                         QStringLiteral("张三"),
                         {frameSession("20261217_0800", progress, 0, 52'428'800),
                          frameSession("20261217_1000", 10, 0, 20'971'520)}),
             frameFolder(
                 QStringLiteral("P0002"), QStringLiteral("李四"), {frameSession("20261216_2200", 80, 0, 1'048'576)})}));
    }

    void postUploads()
    {
        // The three devices cover the three tabs: VB-1001 is uploading, VB-1002 has a paused
        // session at 30 percent and a failed one, and VB-1003 is finished at 100.
        postFirstDevice(45);
        AppEventBus::progressStream.add(frameDevice(QStringLiteral("VB-1002"),
                                                    {frameFolder(QStringLiteral("P0003"),
                                                                 QStringLiteral("王五"),
                                                                 {frameSession("20261215_0900", 30, 5, 734'003),
                                                                  frameSession("20261215_1100", 5, 6, 4'096)})}));
        AppEventBus::progressStream.add(frameDevice(QStringLiteral("VB-1003"),
                                                    {frameFolder(QStringLiteral("P0004"),
                                                                 QStringLiteral("赵六"),
                                                                 {frameSession("20261214_0700", 100, 0, 2'000)})}));
    }

    test::SignedInStation m_station;
    test::ApplicationFrameStandIns m_frame;
    // Filled when the fixture is constructed, before SetUp builds MyApp, so they hold the values
    // to go back to.
    const QPalette m_palette = QApplication::palette();
    const QFont m_font = QApplication::font();
    std::unique_ptr<MyApp> m_root;
    // Not owned: both widgets belong to the tree under m_root.
    ApplicationPage* page = nullptr;
    ApplicationSidebar* sidebar = nullptr;
    QStringList published;
};

TEST_F(ApplicationFrameTest, SidebarSwitchesPagesAndShowsTheUpdateBadge)
{
    auto* stack = page->findChild<QStackedWidget*>(QStringLiteral("application-page-stack"));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->count(), 7);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_EQ(sidebar->sidebarWidth(), 64); // 5 % of 1280
    // The entries' labels are laid out over the whole column: it is dark up to its last pixel, and
    // its shadow lies beside it.
    QWidget* entry = sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-nav-3"));
    ASSERT_NE(entry, nullptr);
    const QImage drawn = sidebar->grab().toImage();
    // Two pixels below the entry's top edge, a row of pixels taken to be plain background, so that
    // the colours of different columns can be compared.
    const int y = entry->geometry().top() + 2;
    // The column is 64 pixels wide, so 63 is its last pixel and 32 its middle. The sidebar widget
    // itself is wider, and its last pixel lies in the shadow.
    EXPECT_EQ(drawn.pixelColor(63, y), drawn.pixelColor(32, y)) << "the column's last pixel";
    EXPECT_NE(drawn.pixelColor(sidebar->width() - 1, y), drawn.pixelColor(32, y)) << "the shadow beside it";

    m_frame.updateAvailable.set(true);
    const auto badges = sidebar->findChildren<QWidget*>(QStringLiteral("app-sidebar-nav-update-badge"));
    ASSERT_EQ(badges.size(), 7);
    for (int i = 0; i < badges.size(); ++i) {
        // Every entry owns a badge widget, but just the one of entry 5 may show. isVisibleTo asks
        // about the badge relative to the sidebar, whatever the state of the window.
        EXPECT_EQ(badges[i]->isVisibleTo(sidebar), i == 5) << i;
    }
    QWidget* pageZero = stack->widget(0);
    for (int i : {3, 6, 5}) {
        click(sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-nav-") + QString::number(i)));
        EXPECT_EQ(page->controller().state().selectedIndex.get(), i);
        EXPECT_EQ(stack->currentIndex(), i);
        QTest::qWait(210); // the next tap is outside the 200 ms debounce
    }
    EXPECT_EQ(stack->widget(0), pageZero); // pages are built once
    QTest::qWait(200);
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("application_frame.png")));
}

TEST_F(ApplicationFrameTest, TransferIndicatorOpensTheTreeAndARowPausesByKey)
{
    // Without uploads there is no indicator at all, not merely a hidden one.
    EXPECT_EQ(sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-download-progress-button")), nullptr);
    postUploads();
    QCoreApplication::processEvents(); // the indicator redraws once per turn of the event loop
    auto* progress = sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-download-progress-button"));
    ASSERT_NE(progress, nullptr);
    DirectoryTreeView* view = openTree();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->tabSwitch()->keys(), (QStringList{"uploading", "finished", "failed"}));

    DirectoryTreeList* tree = view->list(QStringLiteral("uploading"));
    // The order is part of the test: the group's row appears only after its device was opened by a
    // click, and the session rows used later only after the group was opened.
    for (const QString& key : {QStringLiteral("tree-node-device-VB-1001"),
                               QStringLiteral("tree-node-device-VB-1002"),
                               QStringLiteral("tree-node-group-VB-1001-P0001")}) {
        // Rows are found by key and clicked through the viewport. The rectangle is asked for anew
        // each time, because opening a row moves the ones below it.
        const QRect row = tree->keyRect(key);
        ASSERT_FALSE(row.isEmpty()) << key.toStdString();
        // Clicks a quarter of the row's width left of its centre: in a row 400 pixels wide, that
        // is about 100 pixels from its left edge.
        QTest::mouseClick(
            tree->viewport(), Qt::LeftButton, {}, QPoint(row.center().x() - row.width() / 4, row.center().y()));
        QCoreApplication::processEvents();
    }
    // A device whose unfinished sessions are all paused offers continue, not pause.
    EXPECT_TRUE(tree->keyRect(QStringLiteral("upload-row-action-pause-device-VB-1002")).isEmpty());
    // In this list VB-1002 has one session left, paused at 30 percent; its failed session is shown
    // under the failed tab and does not count here.
    EXPECT_FALSE(tree->keyRect(QStringLiteral("upload-row-action-continue-device-VB-1002")).isEmpty());
    // An empty tip is the expected answer for a place on a row that is not an action.
    const std::vector<std::pair<QString, QString>> tips = {
        {QStringLiteral("upload-row-action-continue-device-VB-1002"), QStringLiteral("继续上传")},
        {QStringLiteral("upload-row-action-pause-device-VB-1001"), QStringLiteral("暂停上传")},
        {QStringLiteral("upload-row-action-cancel-group-VB-1001-P0001"), QStringLiteral("取消上传")},
        {QStringLiteral("tree-node-device-VB-1001"), QString()},
    };
    for (const auto& [key, tip] : tips) {
        SCOPED_TRACE(key.toStdString());
        const QRect area = tree->keyRect(key);
        ASSERT_FALSE(area.isEmpty());
        // A row's key covers the whole row, actions included, so the point is taken four pixels in
        // from its corner. An action's own area can be tested at its centre.
        const QPoint at = key.startsWith(QStringLiteral("tree-node")) ? area.topLeft() + QPoint(4, 4) : area.center();
        EXPECT_EQ(tree->actionToolTipAt(at), tip);
    }
    // Selecting a session shows the control bar.
    QTest::mouseClick(tree->viewport(),
                      Qt::LeftButton,
                      {},
                      tree->keyRect(QStringLiteral("upload-row-check-session-VB-1001-P0001-20261217_0800")).center());
    QCoreApplication::processEvents();
    auto* bar = view->findChild<QWidget*>(QStringLiteral("upload-control-bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("application_upload_tree.png")));

    const QRect pause = tree->keyRect(QStringLiteral("upload-row-action-pause-group-VB-1001-P0001"));
    ASSERT_FALSE(pause.isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, pause.center());
    // Pausing the group takes one message although it holds two sessions, and its topic carries
    // the device's serial number.
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 2000);
    EXPECT_EQ(published.first(), QStringLiteral("bio/VB-1001"));
    // No answer is posted in this test, so the command is still waiting and the controls stay
    // busy.
    EXPECT_TRUE(page->controller().state().uploadControlBusy.get());
    // The row action leaves the selection as it was.
    EXPECT_TRUE(page->controller().state().uploadingResults.get()[0].groups[0].children[0].isChecked);
}

TEST_F(ApplicationFrameTest, AStalledUploadMarksTheIndicatorAndTheTree)
{
    postUploads();
    ApplicationState& state = page->controller().state();
    // Sets the state directly, since the thirty-second rule is tested with the controller. The
    // text goes in before the flag, so whatever reacts to the flag finds it in place.
    state.uploadStalledMessage.set(ApplicationController::kStalledMessage);
    state.uploadStalled.set(true);
    QCoreApplication::processEvents();
    // The hint is read from the panel around the indicator, and it must be gone again once the
    // flag is cleared.
    EXPECT_EQ(sidebar->transferPanel()->toolTip(), ApplicationController::kStalledMessage);
    DirectoryTreeView* view = openTree();
    ASSERT_NE(view, nullptr);
    auto* banner = view->findChild<QLabel*>(QStringLiteral("upload-stall-banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("application_upload_stalled.png")));
    state.uploadStalled.set(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidebar->transferPanel()->toolTip().isEmpty());
}

TEST_F(ApplicationFrameTest, CertificateWarningReplacesTheTransferButton)
{
    postUploads();
    // The text is set before the flag, so the warning never shows up without its reason.
    Global::mqttCertificateUnavailableMessage().set(QStringLiteral("client.key.pem 读取失败"));
    Global::mqttCertificateUnavailable().set(true);
    QCoreApplication::processEvents();
    auto* warning = sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-download-certificate-warning-button"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisibleTo(sidebar));
    // The tip is a fixed lead-in followed by the message that was set above.
    EXPECT_EQ(warning->toolTip(), QStringLiteral("本机证书问题：client.key.pem 读取失败"));
    // Uploads were posted, so the transfer button would be showing if the warning did not take its
    // place.
    EXPECT_FALSE(sidebar->transferPanel()->isVisibleTo(sidebar));
    click(warning->parentWidget());
    EXPECT_EQ(m_root->findChild<DirectoryTreeView*>(), nullptr);
    QTest::qWait(350);
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("application_certificate_warning.png")));
}

TEST_F(ApplicationFrameTest, AProgressStepRepaintsTheIndicatorAlone)
{
    postUploads();
    QCoreApplication::processEvents();
    auto* indicator = sidebar->findChild<QWidget*>(QStringLiteral("app-sidebar-download-progress-button"));
    ASSERT_NE(indicator, nullptr);
    // The indicator's arrival moves the column's buttons up: that is drawn first.
    test::PaintRecorder arrival;
    // Watches the indicator alone, to learn when its first paint has happened. Without that wait,
    // the repaint caused by the new layout would be counted against the progress step.
    indicator->installEventFilter(&arrival);
    QTRY_VERIFY(arrival.paints(indicator) > 0);
    QCoreApplication::processEvents();
    test::PaintRecorder paints;
    // A filter on the application object sees the events of every widget, which is needed to catch
    // a repaint in an unexpected place.
    qApp->installEventFilter(&paints);
    // One session a percent further: the indicator's ring moves on, nothing else changes.
    postFirstDevice(46);
    QTRY_VERIFY(paints.paints(indicator) > 0);
    QCoreApplication::processEvents();
    // Stops the recording before the regions are read, so they no longer change during the
    // comparison.
    qApp->removeEventFilter(&paints);
    // The ward's name, too long for the column here, scrolls by itself meanwhile.
    auto* ward = sidebar->findChild<AppMarqueeText*>(QStringLiteral("app-sidebar-ward-name"));
    ASSERT_NE(ward, nullptr);
    // Each widget records paints in its own coordinates; moving everything to the root's
    // coordinates lets areas of different widgets be compared.
    const auto onRoot = [this](QWidget* widget) {
        return QRect(widget->mapTo(m_root.get(), QPoint()), widget->size());
    };
    const QRegion allowed = QRegion(onRoot(indicator)) + onRoot(ward);
    QStringList beyond;
    for (QWidget* widget : m_root->findChildren<QWidget*>()) {
        const QRegion painted = paints.region(widget).translated(widget->mapTo(m_root.get(), QPoint()));
        // Compares areas and not widgets: a parent may repaint its background underneath the
        // indicator or the ward's name, as long as nothing outside those two rectangles is
        // touched.
        if (!painted.subtracted(allowed).isEmpty()) {
            beyond << widget->objectName();
        }
    }
    EXPECT_TRUE(beyond.isEmpty()) << beyond.join(QLatin1Char(' ')).toStdString();
}

// The start-up check names every member that nothing installed, so a build that forgets a page or a
// notice does not start with a dead entry.
TEST(ApplicationFrameHooksCheck, NamesEveryUnsetHookAndRefusesThem)
{
    struct Case
    {
        const char* name;
        // Gets a copy of the fully installed hooks and empties the members the case is about.
        std::function<void(ApplicationFrameHooks&)> unset;
        QStringList missing;
    };

    const std::vector<Case> cases = {
        {"all installed", [](ApplicationFrameHooks&) {}, {}},
        {"update flag", [](ApplicationFrameHooks& h) { h.updateAvailable = nullptr; }, {"updateAvailable"}},
        {"home reload and settings resume",
         [](ApplicationFrameHooks& h) {
             h.reloadHome = {};
             h.resumeUserSettings = {};
         },
         {"reloadHome", "resumeUserSettings"}},
        {"first and last page",
         [](ApplicationFrameHooks& h) {
             h.pages[0] = {};
             h.pages[6] = {};
         },
         {"pages[0]", "pages[6]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so every case starts from a complete set of hooks, whatever the
        // one before it emptied.
        test::ApplicationFrameStandIns standIns;
        ApplicationFrameHooks hooks = applicationFrameHooks();
        c.unset(hooks);
        setApplicationFrameHooks(std::move(hooks));
        EXPECT_EQ(missingApplicationFrameHooks(), c.missing);
        if (c.missing.isEmpty()) {
            EXPECT_NO_THROW(requireApplicationFrameHooks());
            continue;
        }
        // A try block and not EXPECT_THROW, because the message has to be compared too. It lists
        // all the unset members at once, joined by commas, so "pages[0]" and "pages[6]" appear in
        // a single error.
        try {
            requireApplicationFrameHooks();
            ADD_FAILURE() << "a missing hook passed the check";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("application frame hooks not installed: ") + c.missing.join(QStringLiteral(", ")));
        }
    }

    // Nothing installed: every member is named once, in order.
    const test::ApplicationFrameStandIns restore;
    setApplicationFrameHooks({});
    const QStringList all = missingApplicationFrameHooks();
    // Nine single hooks come first and the page entries after them. With pages[0] to pages[6] that
    // makes 16 names.
    EXPECT_EQ(all.size(), 9 + applicationPageCount);
    EXPECT_EQ(all.first(), QStringLiteral("updateAvailable"));
    EXPECT_EQ(all.last(), QStringLiteral("pages[6]"));
}

// The entry pages' hooks are checked at start-up the same way: a sign-in that would start nothing
// behind it stops the start instead.
TEST(EntryPageHooksCheck, NamesEveryUnsetHookAndRefusesThem)
{
    // Starts from no hooks at all, so the names must come in the check's own fixed order.
    EntryPageHooks::setHooks({});
    EXPECT_EQ(EntryPageHooks::missingHooks(),
              QStringList({"startRuntimeInitialization", "flushPendingEmergencyAudit", "markReadyAfterFirstFrame"}));
    try {
        requireEntryPageHooks();
        ADD_FAILURE() << "missing entry hooks passed the check";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("entry page hooks not installed: startRuntimeInitialization, "
                                 "flushPendingEmergencyAudit, markReadyAfterFirstFrame"));
    }
    // An unset hook is skipped, never a crash.
    EXPECT_NO_THROW(EntryPageHooks::flushPendingEmergencyAudit());

    int started = 0;
    // The counter is captured by reference, so this set must not stay installed beyond the test.
    EntryPageHooks::setHooks({
        .startRuntimeInitialization = [&started](bool, std::optional<int>) { ++started; },
        .flushPendingEmergencyAudit = [] {},
        .markReadyAfterFirstFrame = [](const QString&) {},
    });
    EXPECT_NO_THROW(requireEntryPageHooks());
    // Goes through the public entry point, to show that the installed hook is really reached, and
    // exactly once.
    EntryPageHooks::startRuntimeInitialization(true, 3);
    EXPECT_EQ(started, 1);
    // Takes out the lambda that refers to started before that variable goes out of scope.
    EntryPageHooks::setHooks({});
}

// An entry without a page is not shown as an empty page: the route shows its error page and the
// missing entry is recorded.
TEST(ApplicationFrameMissingPage, TheRouteShowsItsErrorPageAndRecordsTheEntry)
{
    test::SignedInStation station;
    test::ApplicationFrameStandIns standIns;
    ApplicationFrameHooks hooks = applicationFrameHooks();
    // Emptied before the root view is built, so the page meets the gap when the route creates it.
    // The start-up check is not called here, which is how such a set can get as far as the route.
    hooks.pages[2] = {};
    setApplicationFrameHooks(std::move(hooks));
    AppScale::setScreenSize(QSizeF(1280, 720));
    station.signIn();
    test::treatStartupSplashAsPlayed();
    // Read before MyApp is built, so that the values put back at the end are those from before it.
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    // Has to exist before the route is opened, since the error is raised while the page is being
    // created.
    const test::CapturedErrors errors;
    auto root = std::make_unique<MyApp>();
    root->resize(1280, 720);
    root->show();
    router().offAllNamed(QStringLiteral("/application"));
    // The error view takes the page's place, and the second check makes sure that no half-built
    // application page is left in the tree.
    EXPECT_NE(qobject_cast<ErrorView*>(root->pageStack()->currentWidget()), nullptr);
    EXPECT_EQ(root->findChild<ApplicationPage*>(), nullptr);
    // Torn down by hand in the same order as the fixture's TearDown, widgets before router,
    // because this test does not use the fixture.
    root.reset();
    router().reset();
    AppScale::setScreenSize(std::nullopt);
    QApplication::setPalette(palette);
    QApplication::setFont(font);
    // The list must hold this one entry and nothing more, so a second error during start or
    // teardown fails the test too. The number is the index of the emptied page.
    EXPECT_EQ(errors.texts(), QStringList{"Bad state: the application frame has no page for entry 2"});
}

} // namespace
} // namespace qv
