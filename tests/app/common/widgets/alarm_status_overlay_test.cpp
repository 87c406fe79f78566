/*
 * Drives the alarm panel, its mute dialog and the device lamps through the real root view. A test
 * sends heartbeats with a device's serial number and alarm level; the alarm service updates its
 * list, and the panel and lamps follow, which the tests read back through object names, geometry,
 * pixels and recorded paint events. Level 0 ends an alarm. The alarm service, the panel's
 * animation time and the application's palette, font and locale are shared state, so the fixture
 * sets them up before the root view exists and puts the look back after it is gone.
 */
#include "alarm_sound_fakes.h"
#include "app_root.h"
#include "common/widgets/alarm_status_overlay.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/device_alarm_lamp.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "paint_recorder.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "signed_in_station.h"
#include "splash_played.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The real root view with a signed-in user and the registered alarm engine; heartbeats come over
// the event bus. The theme and locale the root view sets app-wide are put back.
class AlarmOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no animation, a height read straight after a heartbeat is the final one. The
        // setting is static and outlives the test, so TearDown sets 200 ms.
        AlarmStatusOverlay::setStackAnimationDuration(0ms);
        m_station.signIn();
        m_alarms.allow({QStringLiteral("QV01"),
                        QStringLiteral("QV02"),
                        QStringLiteral("QV03"),
                        QStringLiteral("QV04"),
                        QStringLiteral("QV05")});
        // QV03 gets an empty last field, and QV04 and QV05 no context at all, so tests with those
        // devices run on partly or wholly missing details.
        AlarmSoundCoordinator& engine = m_alarms.service->coordinator();
        engine.upsertDeviceContext(QStringLiteral("QV01"), QStringLiteral("301 病房"), QStringLiteral("张三"));
        engine.upsertDeviceContext(QStringLiteral("QV02"), QStringLiteral("302 病房"), QStringLiteral("李四"));
        engine.upsertDeviceContext(QStringLiteral("QV03"), QStringLiteral("303 病房"), QString());
        test::treatStartupSplashAsPlayed();
        m_root = std::make_unique<MyApp>();
        m_root->resize(1000, 700);
        m_root->show();
    }

    void TearDown() override
    {
        AlarmStatusOverlay::setStackAnimationDuration(200ms);
        // The view goes first, while the station and alarm service it works with are still alive;
        // palette, font and locale are then restored with no view left to change them.
        m_root.reset();
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        QLocale::setDefault(m_locale);
    }

    // Looked up anew at each call, and null when there is no such widget, which `panelShown`
    // counts as not shown.
    [[nodiscard]] QWidget* panel() const
    {
        return m_root->findChild<QWidget*>(QStringLiteral("alarm-status-panel"));
    }

    [[nodiscard]] bool panelShown() const
    {
        return panel() != nullptr && panel()->isVisible();
    }

    // The list must exist by now: the result of the lookup is used unchecked.
    [[nodiscard]] int scrollOffset() const
    {
        return m_root->findChild<QWidget*>(QStringLiteral("alarmStackList"))->property("scrollOffset").toInt();
    }

    [[nodiscard]] AppButton* muteButton() const
    {
        return m_root->findChild<AppButton*>(QStringLiteral("alarmMuteButton"));
    }

    // A missing button fails the test, but the ASSERT returns from this helper alone and the
    // caller carries on.
    void press(const char* objectName)
    {
        auto* button = m_root->findChild<QWidget*>(QString::fromLatin1(objectName));
        ASSERT_NE(button, nullptr) << objectName;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // The events go straight to the panel, in its own coordinates, so `by` may point far outside
    // the window to reach the clamps.
    void drag(QPoint by)
    {
        const QPoint from = panel()->rect().center() + QPoint(0, -40);
        QTest::mousePress(panel(), Qt::LeftButton, {}, from);
        QTest::mouseMove(panel(), from + by);
        QTest::mouseRelease(panel(), Qt::LeftButton, {}, from + by);
    }

    test::SignedInStation m_station;
    test::AlarmServiceHarness m_alarms{[] { return Global::hasAuthenticatedUser(); }};
    // These are read while the fixture is constructed, before SetUp builds the root view that
    // changes them.
    const QPalette m_palette = QApplication::palette();
    const QFont m_font = QApplication::font();
    const QLocale m_locale;
    std::unique_ptr<MyApp> m_root;
};

TEST_F(AlarmOverlayTest, PanelSizeFollowsTheAlarmCountAndTheWindowWidth)
{
    EXPECT_FALSE(panelShown());
    // A second and a third card add 142 px each: 196, 338, 480. The fourth adds nothing, and the
    // list scrolls instead.
    const int heights[] = {196, 338, 480, 480};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        m_alarms.beat(QStringLiteral("QV0%1").arg(n), n == 2 ? 2 : 1, 0x21);
        ASSERT_TRUE(panelShown());
        EXPECT_EQ(panel()->height(), heights[n - 1]);
        EXPECT_EQ(panel()->geometry().topLeft(), QPoint(1000 - 20 - 360, 64));
    }
    // At 400 px the panel is the window less 32 px, which is wider than the 360 px it has in a
    // window of 420. The narrow rule is therefore a separate case and not a cap at 360.
    m_root->resize(400, 700);
    EXPECT_EQ(panel()->width(), 368);
    m_root->resize(420, 700);
    EXPECT_EQ(panel()->width(), 360);
    // 320 is the floor, even in a window narrower than that. Comparisons with NaN are false, so
    // that width has to end up at the normal 360.
    EXPECT_EQ(AlarmStatusOverlay::panelWidthFor(10), 320);
    EXPECT_EQ(AlarmStatusOverlay::panelWidthFor(std::nan("")), 360);
}

TEST_F(AlarmOverlayTest, DragIsClampedToTheWindowAndKeptWhileHidden)
{
    m_alarms.beat(QStringLiteral("QV01"), 1);
    ASSERT_TRUE(panelShown());
    drag(QPoint(-5000, -5000));
    EXPECT_EQ(panel()->pos(), QPoint(0, 0));
    drag(QPoint(5000, 5000));
    EXPECT_EQ(panel()->pos(), QPoint(1000 - 360, 700 - 196));
    // Ends away from both corners, so a position that was reset or clamped again would not pass
    // for the kept one.
    drag(QPoint(-300, -200));
    const QPoint kept = panel()->pos();

    // Level 0 ends the only alarm and hides the panel; the next alarm has to find it where it was
    // left.
    m_alarms.beat(QStringLiteral("QV01"), 0);
    EXPECT_FALSE(panelShown());
    m_alarms.beat(QStringLiteral("QV01"), 3);
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(panel()->pos(), kept);
}

TEST_F(AlarmOverlayTest, FourAlarmsScrollAfterASecondAndAFifthStartsAgainFromTheTop)
{
    for (int n = 1; n <= 4; ++n) {
        m_alarms.beat(QStringLiteral("QV0%1").arg(n), n == 1 ? 1 : (n == 2 ? 2 : 3), 0x20); // one orange card
    }
    ASSERT_TRUE(panelShown());
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("alarm_overlay_four.png")));
    EXPECT_EQ(scrollOffset(), 0);
    // At 16 px/s the 4 px take a quarter of a second, so about 1.25 s pass with the initial wait;
    // 3 s leaves room for a slow machine.
    EXPECT_TRUE(test::waitUntil([&] { return scrollOffset() >= 4; }, 3s)) << "16 px/s after 1 s";
    // A step draws the list again and nothing beneath the panel: not even at its rounded corners.
    // The welcome page's waves, which move by themselves, are put out of the way.
    {
        auto* waves = m_root->findChild<QWidget*>(QStringLiteral("welcomeWavePanel"));
        ASSERT_NE(waves, nullptr);
        waves->hide();
        // Delivers the repaints that hiding the waves causes, so that they are not counted below.
        QApplication::processEvents();
        test::PaintRecorder counter;
        // A filter on the application sees the paint events of all widgets, so a repaint beneath
        // the panel would be recorded too.
        qApp->installEventFilter(&counter);
        const int from = scrollOffset();
        ASSERT_TRUE(test::waitUntil([&] { return scrollOffset() >= from + 2; }, 2s));
        // The offset may have changed before its paint event was delivered; this lets the event
        // reach the counter before the filter is removed.
        QApplication::processEvents();
        qApp->removeEventFilter(&counter);
        EXPECT_EQ(counter.painted(), QStringLiteral("qv::AlarmStackList#alarmStackList"));
        // The pixels already drawn move with the step: the list draws the rows it reveals and its
        // corner rows, not the cards again.
        auto* list = m_root->findChild<QWidget*>(QStringLiteral("alarmStackList"));
        int drawn = 0;
        // Adds up the painted area. Redrawing the whole list would give its full width times
        // height, four times the limit below.
        for (const QRect& rect : counter.region(list)) {
            drawn += rect.width() * rect.height();
        }
        EXPECT_LT(drawn, list->width() * list->height() / 4);
        waves->show();
    }
    // What the window holds is what a fresh drawing shows, rounded corners included.
    const QRect shown(panel()->mapTo(m_root.get(), QPoint()), panel()->size());
    // The list goes on scrolling, so a step between the two grabs makes them differ; the
    // comparison is repeated until both fall between steps. RGB32 drops the alpha channel, which
    // leaves the colours to compare.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            QApplication::processEvents();
            const QImage held = m_root->screen()->grabWindow(m_root->winId()).toImage().copy(shown);
            const QImage drawn = m_root->grab(shown).toImage();
            return held.convertToFormat(QImage::Format_RGB32) == drawn.convertToFormat(QImage::Format_RGB32);
        },
        2s));

    m_alarms.beat(QStringLiteral("QV05"), 1);
    EXPECT_TRUE(test::waitUntil([&] { return scrollOffset() == 0; }, 500ms)) << "jumps to the top at once";
    const int restarted = scrollOffset();
    // Half a second is shorter than the one-second wait, so the offset must not have moved yet.
    QTest::qWait(500);
    EXPECT_EQ(scrollOffset(), restarted) << "then waits a second again";
    EXPECT_TRUE(test::waitUntil([&] { return scrollOffset() > 0; }, 3s));
}

TEST_F(AlarmOverlayTest, ALaterHeartbeatRedrawsTheAlarmTimeAsAFreshCardShowsIt)
{
    // Starts at the current time and then stands still, so the alarm time changes when the test
    // advances it and not while it runs.
    FakeClock wall(clock().now());
    const test::ScopedClock installed(wall);
    m_alarms.beat(QStringLiteral("QV01"), 1, 0x21);
    ASSERT_TRUE(panelShown());
    auto* list = m_root->findChild<QWidget*>(QStringLiteral("alarmStackList"));
    ASSERT_NE(list, nullptr);
    const QImage first = list->grab().toImage();

    // The first frame paints the whole card; if it were still pending, it would be counted as part
    // of the update.
    QApplication::processEvents(); // the panel's first frame
    wall.advance(7s);
    test::PaintRecorder counter;
    list->installEventFilter(&counter);
    m_alarms.beat(QStringLiteral("QV01"), 1, 0x21);
    QApplication::processEvents();
    EXPECT_FALSE(counter.area(list).isEmpty());
    EXPECT_LT(counter.area(list).height(), AlarmStatusOverlay::kCardHeight / 3) << "the time line alone";
    const QImage later = list->grab().toImage();
    EXPECT_NE(later, first);
    // A size change draws the card afresh.
    list->resize(list->width() + 1, list->height());
    list->resize(list->width() - 1, list->height());
    EXPECT_EQ(list->grab().toImage(), later);
}

TEST_F(AlarmOverlayTest, MuteDialogHidesThePanelCancelBringsItBackConfirmEmptiesPanelAndLamps)
{
    FakeClock lockClock;
    m_alarms.beat(QStringLiteral("QV01"), 1, 0x21);
    // Created after the alarm began, so the lamp must come from the current state and not from a
    // later change.
    DeviceAlarmIndicator indicator(QStringLiteral("QV01"), 24);
    ASSERT_NE(indicator.lamp(), nullptr);
    EXPECT_EQ(indicator.lamp()->objectName(), QStringLiteral("device-alarm-lamp-QV01"));
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("alarm_overlay_one.png")));

    // The button gets a clock of its own, so that the time between the two presses can pass below
    // without a real wait.
    muteButton()->setClock(&lockClock);
    press("alarmMuteButton");
    ASSERT_TRUE(test::waitUntil([&] { return m_alarms.service->muteDialogOpen.get(); }, 2s));
    EXPECT_FALSE(panelShown());
    m_alarms.beat(QStringLiteral("QV02"), 2);
    EXPECT_FALSE(panelShown()) << "hidden while the dialog is open, even for new alarms";
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("alarm_mute_dialog.png")));

    press("alarmMuteCancelButton");
    ASSERT_TRUE(test::waitUntil([&] { return panelShown(); }, 2s));
    EXPECT_FALSE(m_alarms.service->muteDialogOpen.get());
    // 338 px is two cards: the alarm of QV02, raised while the panel was hidden, was kept.
    EXPECT_EQ(panel()->height(), 338) << "with the current alarms";

    lockClock.advance(700ms);
    press("alarmMuteButton");
    ASSERT_TRUE(test::waitUntil([&] { return m_alarms.service->muteDialogOpen.get(); }, 2s));
    press("alarmMuteConfirmButton");
    ASSERT_TRUE(test::waitUntil([&] { return !m_alarms.service->muteDialogOpen.get(); }, 2s));
    // Confirming does several things at once: the alarm list is emptied, the panel and the lamp go
    // with it, and the engine is muted.
    EXPECT_TRUE(m_alarms.service->activeAlarms.get().empty());
    EXPECT_FALSE(panelShown());
    EXPECT_EQ(indicator.lamp(), nullptr);
    EXPECT_TRUE(m_alarms.service->coordinator().isMuted());
}

TEST_F(AlarmOverlayTest, PanelAndToastsStayWholeAboveAPagesDialogAndTheMuteStaysUsable)
{
    // The engine's view holds the root view, and the pages' dialogs open on that window.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_root.get());

    // The layout made the root view a child of `window`, which would delete it although `m_root`
    // owns it. This object is declared after `window`, so it is destroyed first and takes the view
    // out in time, also when an ASSERT ends the test early.
    struct GiveBack
    {
        MyApp* root;

        ~GiveBack()
        {
            root->setParent(nullptr);
        }
    } giveBack{m_root.get()};

    window.resize(1000, 700);
    window.show();
    m_alarms.beat(QStringLiteral("QV01"), 1, 0x21);
    m_alarms.beat(QStringLiteral("QV02"), 2, 0x21);
    auto* shownPanel = window.findChild<QWidget*>(QStringLiteral("alarm-status-panel"));
    ASSERT_TRUE(shownPanel != nullptr && shownPanel->isVisible());
    auto* stack = shownPanel->findChild<QWidget*>(QStringLiteral("alarm-status-viewport"));
    ASSERT_NE(stack, nullptr);
    // The cards without the stack's rounded corners: every pixel there is the panel's own.
    const QRect cards = QRect(stack->mapTo(&window, QPoint()), stack->size()).adjusted(12, 12, -12, -12);
    // The reference picture without a dialog. The later grabs use the same rectangle, so they also
    // fail if the panel moves.
    const QImage alone = window.grab(cards).toImage();

    // An opaque picker larger than the window, as the report page's patient and session picker.
    const auto openPicker = [&] {
        auto* picker = new QWidget;
        // The picker must be opaque and, at 2000 px against a window of 1000 by 700, cover the
        // panel. Otherwise the cards could show through or beside it even if they lay beneath.
        picker->setAutoFillBackground(true);
        picker->setMinimumSize(2000, 2000);
        return AppModalDialog::open(m_root.get(), picker);
    };
    ASSERT_NE(openPicker(), nullptr);
    QApplication::processEvents();
    const QImage withPicker = window.grab(cards).toImage();
    EXPECT_EQ(withPicker, alone) << "the cards are drawn whole above the dialog";
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("alarm_panel_above_dialog.png")));

    // A toast shown before a second dialog opens stays above it too.
    ToastService::success(QStringLiteral("已标记为已处理"));
    auto* toast = window.findChild<QWidget*>(QStringLiteral("toast"));
    ASSERT_NE(toast, nullptr);
    ASSERT_NE(openPicker(), nullptr);
    // `childAt` gives the topmost child at the point, as a real press would find it. A child of
    // the target counts too, since a label inside it may be what is hit.
    const auto hits = [&](QWidget* target, QPoint inTarget) {
        QWidget* hit = window.childAt(target->mapTo(&window, inTarget));
        return hit == target || target->isAncestorOf(hit);
    };
    EXPECT_TRUE(hits(toast, toast->rect().center()));
    EXPECT_EQ(window.grab(cards).toImage(), alone);

    auto* mute = window.findChild<AppButton*>(QStringLiteral("alarmMuteButton"));
    ASSERT_NE(mute, nullptr);
    // The click below is sent to the button directly and would arrive even if something covered
    // it, so the place is tested first.
    ASSERT_TRUE(hits(mute, mute->rect().center())) << "the mute takes the press, not the dialog's scrim";
    QTest::mouseClick(mute, Qt::LeftButton, {}, mute->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return m_alarms.service->muteDialogOpen.get(); }, 2s));
    auto* cancel = window.findChild<QWidget*>(QStringLiteral("alarmMuteCancelButton"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return !m_alarms.service->muteDialogOpen.get(); }, 2s));
    EXPECT_EQ(window.grab(cards).toImage(), alone) << "back whole above the pickers";
}

TEST_F(AlarmOverlayTest, AConfirmationAfterANewSignInDoesNotMute)
{
    m_alarms.beat(QStringLiteral("QV01"), 1);
    press("alarmMuteButton");
    ASSERT_TRUE(test::waitUntil([&] { return m_alarms.service->muteDialogOpen.get(); }, 2s));

    // The session ends and a new one starts while the mute dialog of the old one is still open.
    // The same device then raises an alarm again, which the old dialog's confirmation must not
    // silence.
    test::await(m_alarms.service->clearSessionAlarms());
    m_station.signIn();
    m_alarms.allow({QStringLiteral("QV01")});
    m_alarms.beat(QStringLiteral("QV01"), 1);
    press("alarmMuteConfirmButton");
    ASSERT_TRUE(test::waitUntil([&] { return !m_alarms.service->muteDialogOpen.get(); }, 2s));
    EXPECT_FALSE(m_alarms.service->coordinator().isMuted());
    EXPECT_EQ(m_alarms.service->activeAlarms.get().size(), 1u);
    EXPECT_TRUE(panelShown());
}

TEST_F(AlarmOverlayTest, LampsShowEachLevelsColourBlinkAndTooltip)
{
    m_alarms.beat(QStringLiteral("QV01"), 1);
    m_alarms.beat(QStringLiteral("QV02"), 2);
    m_alarms.beat(QStringLiteral("QV03"), 3);
    QWidget strip;
    strip.setObjectName(QStringLiteral("lampStrip"));
    strip.setStyleSheet(QStringLiteral("#lampStrip { background: white; }"));
    auto* row = new QHBoxLayout(&strip);

    struct Case
    {
        const char* sn;
        QColor color;
        const char* tooltip;
        bool blinking;
    };

    // Levels 2 and 3 share the colour; blinking and the tooltip tell them apart.
    const Case cases[] = {
        {"QV01", QColor(0xE3, 0x26, 0x1C), "红灯闪烁", true},
        {"QV02", QColor(0xE7, 0xA1, 0x00), "黄灯闪烁", true},
        {"QV03", QColor(0xE7, 0xA1, 0x00), "黄灯常亮", false},
    };
    for (const Case& c : cases) {
        auto* indicator = new DeviceAlarmIndicator(QString::fromLatin1(c.sn), 48, &strip);
        row->addWidget(indicator);
        SCOPED_TRACE(c.sn);
        ASSERT_NE(indicator->lamp(), nullptr);
        EXPECT_EQ(indicator->lamp()->color(), c.color);
        EXPECT_EQ(indicator->lamp()->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(indicator->lamp()->isBlinking(), c.blinking);
    }
    // QV04 has no alarm, and a blank serial number belongs to no device, so neither adds a lamp to
    // the three above.
    row->addWidget(new DeviceAlarmIndicator(QStringLiteral("QV04"), 48, &strip));
    row->addWidget(new DeviceAlarmIndicator(QStringLiteral(" "), 48, &strip));
    EXPECT_EQ(strip.findChildren<DeviceAlarmLamp*>().size(), 3) << "quiet and blank SNs show nothing";
    strip.resize(220, 70);
    strip.show();
    ASSERT_TRUE(test::savePicture(strip, QStringLiteral("alarm_lamps.png")));
}

// Two cards of one device (the room's and another view's) follow its level together, and a change
// of one device's level leaves the other devices' lamps as they were.
TEST_F(AlarmOverlayTest, EveryIndicatorOfADeviceFollowsItsLevelAndNoOther)
{
    m_alarms.beat(QStringLiteral("QV02"), 2);
    QWidget strip;
    // Declared after `strip`, so they are destroyed before it and leave it by themselves; the
    // strip never deletes objects that live on the stack.
    DeviceAlarmIndicator first(QStringLiteral("QV01"), 24, &strip);
    // The spaces around the number must be ignored, so this follows the same device as `first`.
    DeviceAlarmIndicator second(QStringLiteral(" QV01 "), 24, &strip);
    DeviceAlarmIndicator other(QStringLiteral("QV02"), 24, &strip);
    ASSERT_NE(other.lamp(), nullptr);
    DeviceAlarmLamp* otherLamp = other.lamp();

    struct Step
    {
        int status;
        bool lit;
        bool blinking;
    };

    // The steps go from blinking to steady, then to no lamp, and back to blinking, so a lamp has
    // to change, disappear and be made again.
    for (const Step step : {Step{1, true, true}, Step{3, true, false}, Step{0, false, false}, Step{2, true, true}}) {
        SCOPED_TRACE(step.status);
        m_alarms.beat(QStringLiteral("QV01"), step.status);
        for (const DeviceAlarmIndicator* indicator : {&first, &second}) {
            // ASSERT, because the lamp is used next and is null when the device is quiet.
            ASSERT_EQ(indicator->lamp() != nullptr, step.lit);
            if (step.lit) {
                EXPECT_EQ(indicator->lamp()->isBlinking(), step.blinking);
            }
        }
        EXPECT_EQ(other.lamp(), otherLamp) << "QV02's lamp stays the one it was";
        EXPECT_TRUE(otherLamp->isBlinking());
    }
}

// A lamp on a page that is not shown (another page in front, the window's stack switched) holds
// its fade, so the animation clock does not tick for it; shown again, it blinks on.
TEST_F(AlarmOverlayTest, ALampFadesOnlyWhileShown)
{
    m_alarms.beat(QStringLiteral("QV01"), 1);
    m_alarms.beat(QStringLiteral("QV03"), 3);
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    auto* blinking = new DeviceAlarmIndicator(QStringLiteral("QV01"), 48, &page);
    auto* steady = new DeviceAlarmIndicator(QStringLiteral("QV03"), 48, &page);
    row->addWidget(blinking);
    row->addWidget(steady);
    ASSERT_NE(blinking->lamp(), nullptr);
    ASSERT_NE(steady->lamp(), nullptr);
    EXPECT_FALSE(blinking->lamp()->isFading()) << "not shown yet";
    page.show();
    EXPECT_TRUE(blinking->lamp()->isFading());
    EXPECT_FALSE(steady->lamp()->isFading());
    // Waits until the fade is well under way, so the held value is not just the starting one.
    ASSERT_TRUE(test::waitUntil([&] { return blinking->lamp()->opacity() > 0.5; }, 2s));
    page.hide();
    EXPECT_FALSE(blinking->lamp()->isFading());
    // Blinking belongs to the alarm level and stays true while hidden; fading tells whether the
    // animation is running.
    EXPECT_TRUE(blinking->lamp()->isBlinking());
    const double held = blinking->lamp()->opacity();
    QTest::qWait(50);
    EXPECT_EQ(blinking->lamp()->opacity(), held) << "the fade holds where it was";
    page.show();
    EXPECT_TRUE(blinking->lamp()->isFading());
    EXPECT_FALSE(steady->lamp()->isFading());
}

TEST_F(AlarmOverlayTest, ThePanelGrowsAndShrinksBetweenCardCountsOverItsAnimation)
{
    // Replaces the zero duration from SetUp, so that heights between two card counts can be seen.
    AlarmStatusOverlay::setStackAnimationDuration(120ms);
    m_alarms.beat(QStringLiteral("QV01"), 1);
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(panel()->height(), 196) << "the first card appears at once";
    m_alarms.beat(QStringLiteral("QV02"), 1);
    // Read straight after the heartbeat, before the 120 ms are over; QTRY_COMPARE then runs the
    // event loop until the final height is reached.
    EXPECT_LT(panel()->height(), 338) << "grows over the animation";
    QTRY_COMPARE(panel()->height(), 338);
    m_alarms.beat(QStringLiteral("QV03"), 1);
    m_alarms.beat(QStringLiteral("QV04"), 1);
    QTRY_COMPARE(panel()->height(), 480);
    // Four and three cards are both 480 px high, so it is the second of these heartbeats that
    // makes the panel shrink to 338.
    m_alarms.beat(QStringLiteral("QV04"), 0);
    m_alarms.beat(QStringLiteral("QV03"), 0);
    EXPECT_GT(panel()->height(), 338) << "shrinks over the animation";
    QTRY_COMPARE(panel()->height(), 338);
}

TEST_F(AlarmOverlayTest, ALogoutHidesThePanelAsItStarts)
{
    m_alarms.beat(QStringLiteral("QV01"), 1);
    ASSERT_TRUE(panelShown());
    // Logged-in flag still set, the alarm list still full: the logout alone hides the panel.
    m_station.store->logoutInProgress.set(true);
    EXPECT_FALSE(panelShown());
    EXPECT_EQ(m_alarms.alarmCount(), 1);
    m_station.store->logoutInProgress.set(false);
    // No new heartbeat is needed: the alarm was still in the list, so clearing the flag brings the
    // panel back.
    EXPECT_TRUE(panelShown());
}

} // namespace
} // namespace qv
