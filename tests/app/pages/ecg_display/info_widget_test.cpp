/*
 * Checks the info column of the ECG display: its geometry, the pulse curve, the texts and colours
 * shown, which buttons are enabled and which action a press starts. Most tests build the widget
 * over an EcgDisplayState, set fields of that state and read the children back by object name. A
 * changed field is expected to reach its child at once, so expectations follow without a wait; the
 * event loop is run where paints, animation or an HTTPS reply are involved. Alarm limits live in a
 * shared service outside the state, which is why the fixture clears them after a test.
 */
#include "api_test_fixture.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "fixtures/fake_threshold_routes.h"
#include "pages/ecg_display/controller/ecg_display_state.h"
#include "pages/ecg_display/widgets/info_widget/bed_status_view.h"
#include "pages/ecg_display/widgets/info_widget/big_action_button.h"
#include "pages/ecg_display/widgets/info_widget/blinking_dot.h"
#include "pages/ecg_display/widgets/info_widget/blinking_text.h"
#include "pages/ecg_display/widgets/info_widget/info_widget.h"
#include "pages/ecg_display/widgets/info_widget/metric_card.h"
#include "pages/ecg_display/widgets/info_widget/pulse_animation.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr const char* widgetDeviceSn = "QV2401000101";
constexpr std::int64_t widgetWardId = 3;

// The ranges leave clear room around the test values: 80 and 16 lie inside, 2 lies below both
// lower limits, and 120 and 30 lie above the upper ones.
VitalSignAlarmThresholdSettingModel serverLimits()
{
    VitalSignAlarmThresholdSettingModel limits;
    // Matches the ward given to the device in the fixture, so these limits apply to the device on
    // show.
    limits.wardId = widgetWardId;
    limits.heartRateLower = 55;
    limits.heartRateUpper = 110;
    limits.respirationRateLower = 10;
    limits.respirationRateUpper = 24;
    limits.loadedFromServer = true;
    return limits;
}

// The column over a bare preview state, with actions that count their calls.
class InfoWidgetTest : public ::testing::Test
{
protected:
    // The device is stored before the widget is built, so the ward is already known when the
    // widget first looks at the state. The three actions are start, stop and impedance test in
    // that order; they share one type, so a swap would still compile.
    InfoWidgetTest()
    {
        DeviceModel device;
        device.deviceNumber = QString::fromLatin1(widgetDeviceSn);
        device.wardId = widgetWardId;
        m_state.device.update([&device](DeviceModel& shown) { shown = device; });
        m_widget = std::make_unique<InfoWidget>(
            m_state,
            [this]() -> QCoro::Task<> {
                // A QCoro::Task starts running when it is called and nothing here suspends, so the
                // counter has already risen when a simulated click returns.
                ++m_starts;
                co_return;
            },
            [this]() -> QCoro::Task<> {
                ++m_stops;
                co_return;
            },
            [this]() -> QCoro::Task<> {
                ++m_impedanceTests;
                co_return;
            });
        // Size, show, then one pass of the event loop: isVisible() is true only under a shown
        // parent, and the paint counts need a window that has been drawn.
        m_widget->resize(440, 1560);
        m_widget->show();
        QApplication::processEvents();
    }

    // The widget goes before the limits are cleared, so no live widget reacts to the clearing.
    // Limits left behind would break the next test that expects the built-in defaults.
    ~InfoWidgetTest() override
    {
        m_widget.reset();
        VitalSignAlarmThresholdService::ensureRegistered().clearSession();
    }

    // A wrong name or type is reported with the name and null is returned. ASSERT_NE cannot be
    // used here, because it needs a function that returns void.
    template <typename T>
    T* child(const char* name) const
    {
        auto* found = m_widget->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    BlinkingText* heartRate() const
    {
        return child<BlinkingText>("heartRateValueText");
    }

    BlinkingText* respiration() const
    {
        return child<BlinkingText>("respirationValueText");
    }

    BigActionButton* recordButton() const
    {
        return child<BigActionButton>("ecg-preview-record-button");
    }

    BigActionButton* impedanceButton() const
    {
        return child<BigActionButton>("impedanceTestButton");
    }

    // Edits a copy of the present device information, or a fresh one if there is none, so the
    // other fields keep their values. The change goes through update() so that observers hear of
    // it.
    void setRecordingBit(bool on)
    {
        m_state.device.update([on](DeviceModel& device) {
            DeviceInfoMqtt info = device.deviceInfoMqtt.value_or(DeviceInfoMqtt{});
            info.setRecording(on);
            device.deviceInfoMqtt = info;
        });
    }

    // Declared before m_widget, which keeps observing it: members are destroyed in reverse order,
    // so the state outlives the widget.
    EcgDisplayState m_state{20, 7000, 500};
    std::unique_ptr<InfoWidget> m_widget;
    int m_starts = 0;
    int m_stops = 0;
    int m_impedanceTests = 0;
};

TEST(InfoWidgetLayout, CardsShrinkToTheirAreaButNeverGrow)
{
    struct Case
    {
        const char* name;
        QSizeF inner;
        double gap;
        double actionHeight;
        double scale;
    };

    // Full height of the cards at width 408: four cards of 408 * 71 / 130 = 222.83 each plus three
    // gaps of 30, about 981.32.
    const double natural = 4 * 408 * 71.0 / 130.0 + 90;
    // The expected action height is 24% of the column, held between 180 and 420: 0.24 * 1568 =
    // 376.32, 0.24 * 2400 = 576 becomes 420, and 0.24 * 400 = 96 becomes 180. The gap is 3% with a
    // ceiling of 18: 0.03 * 400 = 12 and 0.03 * 150 = 4.5. The scale is what remains divided by
    // the natural height, for instance (800 - 192 - 18) / 981.32 = 0.601, and never above 1.
    const std::vector<Case> cases = {
        {"tall column: natural size", {408, 1568}, 18, 376.32, 1.0},
        {"very tall: action area capped", {408, 2400}, 18, 420, 1.0},
        {"short: scaled down", {408, 800}, 18, 192, (800 - 192 - 18) / natural},
        {"tiny: action area at its floor", {408, 400}, 12, 180, (400 - 180 - 12) / natural},
        {"nothing left for the cards", {408, 150}, 4.5, 180, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = InfoWidget::computeLayout(c.inner);
        EXPECT_NEAR(layout.gap, c.gap, 1e-9);
        EXPECT_NEAR(layout.actionHeight, c.actionHeight, 1e-9);
        // In the last case 150 - 180 - 4.5 is negative, so the height must stop at 0 and not turn
        // the rectangles inside out.
        EXPECT_NEAR(layout.cardsHeight, std::max(0.0, c.inner.height() - c.actionHeight - c.gap), 1e-9);
        EXPECT_NEAR(layout.scale, c.scale, 1e-9);
        const double k = layout.scale;
        const auto& first = layout.cards.front();
        const auto& last = layout.cards.back();
        EXPECT_NEAR(first.width(), k * 408, 1e-9);
        EXPECT_NEAR(first.height(), k * 408 * 71.0 / 130.0, 1e-9);
        // A narrower card keeps its right edge at 408; the freed width appears on its left.
        EXPECT_NEAR(first.right(), 408, 1e-9) << "right-aligned";
        // The space above the first card must equal the space below the last one.
        EXPECT_NEAR(first.top(), layout.cardsHeight - last.bottom(), 1e-6) << "vertically centred";
        EXPECT_NEAR(layout.cards[1].top() - first.bottom(), 30 * k, 1e-9);
        EXPECT_NEAR(layout.actionArea.top(), layout.cardsHeight + layout.gap, 1e-9);
        EXPECT_NEAR(layout.actionArea.width(), k * 408, 1e-9);
    }
}

// One cycle lasts 1300 ms: 650 ms down to the floor and 650 ms back. With a floor of 0.2 the
// middle of the fall is (1 + 0.2) / 2 = 0.6 at 325 ms, and 975 ms mirrors it on the way up.
TEST(PulseAnimation, FallsToTheFloorAndClimbsBackEaseInOut)
{
    EXPECT_DOUBLE_EQ(PulseAnimation::opacityAt(0.2, 0), 1.0);
    EXPECT_NEAR(PulseAnimation::opacityAt(0.2, 650), 0.2, 1e-9);
    EXPECT_NEAR(PulseAnimation::opacityAt(0.2, 1300), 1.0, 1e-9);
    EXPECT_NEAR(PulseAnimation::opacityAt(0.2, 325), 0.6, 1e-9) << "half way down at half the time";
    EXPECT_GT(PulseAnimation::opacityAt(0.2, 65), 0.95) << "slow at the start";
    EXPECT_NEAR(PulseAnimation::opacityAt(0.18, 650), 0.18, 1e-9);
    EXPECT_NEAR(PulseAnimation::opacityAt(0.2, 975), PulseAnimation::opacityAt(0.2, 325), 1e-9);
}

// A reading of 0 or 1 shows as "-", and so does any reading while the patient is known to be out
// of bed. With no bed status the reading stays visible, whatever isInBed says.
TEST_F(InfoWidgetTest, ValuesMaskingAndBedTexts)
{
    struct Case
    {
        const char* name;
        int heartRate;
        int respiration;
        bool hasBedStatus;
        bool inBed;
        QString timeText;
        int outOfBed;
        int bodyMovement;
        QString hrText;
        QString respText;
        QString state;
        QString bed;
        QString timeCaption;
        QString shownTime;
        QString count;
        bool redBed;
    };

    // The padded and the blank time text show that the time is trimmed first and replaced by "--"
    // when nothing is left. The count is "--" without a bed status, even when the state holds 4.
    const std::vector<Case> cases = {
        {"zero", 0, 0, true, true, "08:01:02", 2, 0, "-", "-", "在", "床", "上床时间", "08:01:02", "2 次", false},
        {"one", 1, 1, true, true, "", 0, 3, "-", "-", "在", "床", "上床时间", "--", "0 次", false},
        {"two", 2, 2, true, true, " 09:00 ", 0, 0, "2", "2", "在", "床", "上床时间", "09:00", "0 次", false},
        {"out of bed", 80, 16, true, false, "10:00", 4, 1, "-", "-", "离", "床", "离床时间", "10:00", "4 次", true},
        {"bed unknown", 80, 16, false, false, "10:00", 4, 0, "80", "16", "-", "", "状态时间", "10:00", "--", false},
        {"unknown and no time", 72, 0, false, true, "  ", 0, 0, "72", "-", "-", "", "状态时间", "--", "--", false},
    };
    // Loaded before the loop, because without ward limits no value would blink and the alert
    // checks would prove nothing.
    VitalSignAlarmThresholdService::ensureRegistered().update(serverLimits());
    auto* bed = child<BedStatusView>("bedStatusView");
    auto* body = child<BlinkingText>("bodyMovementValueText");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_state.heartRate.set(c.heartRate);
        m_state.respirationRate.set(c.respiration);
        m_state.hasBedStatus.set(c.hasBedStatus);
        m_state.isInBed.set(c.inBed);
        m_state.bedStatusTimeText.set(c.timeText);
        m_state.outOfBedCount.set(c.outOfBed);
        m_state.bodyMovement.set(c.bodyMovement);
        EXPECT_EQ(heartRate()->text(), c.hrText);
        EXPECT_EQ(respiration()->text(), c.respText);
        // 0, 1 and a masked value never alert; 2 is a reading far below both lower limits.
        const bool alerts = c.hrText == QStringLiteral("2");
        EXPECT_EQ(heartRate()->isBlinking(), alerts);
        EXPECT_EQ(respiration()->isBlinking(), alerts);
        EXPECT_EQ(bed->stateText(), c.state);
        EXPECT_EQ(bed->bedText(), c.bed);
        EXPECT_EQ(bed->timeCaption(), c.timeCaption);
        EXPECT_EQ(bed->timeText(), c.shownTime);
        EXPECT_EQ(bed->countText(), c.count);
        EXPECT_EQ(bed->isOutOfBedAlert(), c.redBed);
        EXPECT_EQ(body->text(), QString::number(c.bodyMovement));
    }
    // Out of bed with a value far outside the limits: masked, so no alert either.
    m_state.hasBedStatus.set(true);
    // The last table row left the bed status unknown, so both fields are needed to get back to a
    // known out-of-bed state.
    m_state.isInBed.set(false);
    m_state.heartRate.set(200);
    EXPECT_EQ(heartRate()->text(), QStringLiteral("-"));
    EXPECT_FALSE(heartRate()->isBlinking());
}

TEST_F(InfoWidgetTest, AValueOutsideTheWardLimitsBlinksRedUntilItReturns)
{
    // Both values already exceed the ward's upper limits of 110 and 24 before those limits are
    // loaded.
    m_state.heartRate.set(120);
    m_state.respirationRate.set(30);
    EXPECT_FALSE(heartRate()->isBlinking()) << "built-in defaults never alert";
    EXPECT_FALSE(respiration()->isBlinking());

    VitalSignAlarmThresholdService::ensureRegistered().update(serverLimits());
    EXPECT_TRUE(heartRate()->isBlinking()) << "limits arriving later re-check the shown value";
    EXPECT_TRUE(respiration()->isBlinking());
    EXPECT_EQ(heartRate()->shownColor(), QColor(0xFFE53935));
    EXPECT_TRUE(heartRate()->isPulsing());

    // Counting from the present value leaves out earlier paints; three more can come from the
    // pulse, since no state changes during the wait.
    const int before = heartRate()->paintCount();
    ASSERT_TRUE(test::waitUntil([&] { return heartRate()->paintCount() >= before + 3; }, 3s))
        << "an alerting value repaints with its pulse";
    EXPECT_LT(heartRate()->opacity(), 1.0);

    m_state.heartRate.set(80);
    EXPECT_FALSE(heartRate()->isBlinking());
    EXPECT_FALSE(heartRate()->isPulsing()) << "a steady value keeps no animation running";
    EXPECT_EQ(heartRate()->shownColor(), QColor(0xFF3A3A44));
    EXPECT_DOUBLE_EQ(heartRate()->opacity(), 1.0);
    EXPECT_TRUE(respiration()->isBlinking()) << "each value alerts on its own";
    // The upper limit is 24, so this equals it and must count as normal.
    m_state.respirationRate.set(24);
    EXPECT_FALSE(respiration()->isBlinking()) << "a limit itself is inside the range";
}

// A pending command decides the title and disables its own button. Otherwise recording counts as
// on if any of three sources says so: the own flag, the device's bit or a known start time.
TEST_F(InfoWidgetTest, RecordButtonFollowsThePendingCommandAndTheRecordingState)
{
    struct Case
    {
        const char* name;
        int waiting;
        bool impedanceWaiting;
        bool ownFlag;
        bool deviceBit;
        std::int64_t startedAtMs;
        QString title;
        bool recordEnabled;
        bool impedanceEnabled;
        bool indicator;
    };

    // In the row with 71 the title tells of the pending stop while the indicator stays on, because
    // the own flag still says recording.
    const std::vector<Case> cases = {
        {"idle", 0, false, false, false, 0, "开始记录", true, true, false},
        {"start pending", 70, false, false, false, 0, "开始记录中...", false, true, false},
        {"stop pending", 71, false, true, false, 0, "结束记录中...", false, true, true},
        {"impedance pending", 0, true, false, false, 0, "开始记录", true, false, false},
        {"recording by own flag", 0, false, true, false, 0, "结束记录", true, true, true},
        {"recording by device information", 0, false, false, true, 0, "结束记录", true, true, true},
        {"recording by known start", 0, false, false, false, 1'700'000'000'000, "结束记录", true, true, true},
    };
    auto* indicator = child<QWidget>("recordingIndicator");
    for (const auto& c : cases) {
        // Each row sets all five inputs, so nothing carries over from the row before.
        SCOPED_TRACE(c.name);
        m_state.recordCommandWaiting.set(c.waiting);
        m_state.impedanceTestWaiting.set(c.impedanceWaiting);
        m_state.isRecording.set(c.ownFlag);
        setRecordingBit(c.deviceBit);
        m_state.recordStartedAtMs.set(c.startedAtMs);
        EXPECT_EQ(recordButton()->title(), c.title);
        EXPECT_EQ(recordButton()->isEnabled(), c.recordEnabled);
        EXPECT_EQ(recordButton()->showsProgress(), c.waiting != 0);
        EXPECT_EQ(impedanceButton()->isEnabled(), c.impedanceEnabled);
        EXPECT_EQ(impedanceButton()->showsProgress(), c.impedanceWaiting);
        EXPECT_EQ(indicator->isVisible(), c.indicator);
        EXPECT_EQ(impedanceButton()->title(), QStringLiteral("阻抗测试"));
    }

    // The last row's start time is still set, so the state counts as recording while the duration
    // text arrives.
    m_state.recordDurationText.set(QStringLiteral("00:01:05"));
    EXPECT_EQ(child<QLabel>("recordingDurationLabel")->text(), QStringLiteral("记录中 00:01:05"));
    EXPECT_TRUE(child<BlinkingDot>("recordingDot")->isPulsing());
}

TEST_F(InfoWidgetTest, PressesGoToTheRightActionAndRespectTheLock)
{
    // The press lock is measured on this clock, so time moves only by advance() and the test never
    // sleeps.
    FakeClock clock;
    test::ScopedClock scoped(clock);

    m_state.recordCommandWaiting.set(70);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    EXPECT_EQ(m_starts, 0) << "a pending command cannot be pressed";
    QTest::mouseClick(impedanceButton(), Qt::LeftButton);
    EXPECT_EQ(m_impedanceTests, 1) << "impedance stays usable while a record command is pending";

    // The clock has not moved since the presses above. That this press counts shows that neither
    // the disabled press nor the one on the other button locked it.
    m_state.recordCommandWaiting.set(0);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    EXPECT_EQ(m_starts, 1);
    clock.advance(300ms);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    EXPECT_EQ(m_starts, 1) << "a press within 600 ms of the last one is ignored";
    // 300 + 301 = 601 ms since the accepted press, just past the lock of 600 ms.
    clock.advance(301ms);
    setRecordingBit(true);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(m_stops, 1) << "a device that records is stopped";
}

TEST_F(InfoWidgetTest, EachValueRepaintsAlone)
{
    auto* hrCard = child<MetricCard>("heartRateCard");
    auto* bed = child<BedStatusView>("bedStatusView");
    // Paints still queued from construction are flushed before the counts are taken, or they would
    // look like unwanted repaints.
    QApplication::processEvents();
    const int cardPaints = hrCard->paintCount();
    const int respPaints = respiration()->paintCount();
    const int bedPaints = bed->paintCount();
    const int hrPaints = heartRate()->paintCount();
    for (int value = 60; value < 70; ++value) {
        m_state.heartRate.set(value);
        QApplication::processEvents();
    }
    // Ten values are set but five paints are enough, since Qt may merge update requests. The
    // neighbours must match their counts exactly.
    EXPECT_GE(heartRate()->paintCount(), hrPaints + 5);
    EXPECT_EQ(hrCard->paintCount(), cardPaints) << "the card under the value is not redrawn";
    EXPECT_EQ(respiration()->paintCount(), respPaints);
    EXPECT_EQ(bed->paintCount(), bedPaints);
}

// The ward's limits as the station learns them from the fake back-end over HTTPS.
class InfoWidgetWardLimitsTest : public test::WardApiFixture
{
protected:
    // Installed during construction, so the threshold routes answer before a test body creates its
    // widget.
    std::shared_ptr<test::FakeThresholdRoutes> m_routes = test::installThresholdRoutes(m_backend, m_ward);
    EcgDisplayState m_state{20, 7000, 500};
};

TEST_F(InfoWidgetWardLimitsTest, TheDeviceWardLimitsFromTheServerDecideTheAlert)
{
    DeviceModel device;
    // The ward id is not filled in here, unlike in the fixture above, so it has to be learned
    // before its limits can apply.
    device.deviceNumber = QString::fromLatin1(widgetDeviceSn); // ward 3: 55-110 / 10-24
    m_state.device.update([&device](DeviceModel& shown) { shown = device; });
    m_state.heartRate.set(120);
    m_state.respirationRate.set(16);
    const auto none = []() -> QCoro::Task<> { co_return; };
    InfoWidget widget(m_state, none, none, none);
    auto* heartRate = widget.findChild<BlinkingText*>(QStringLiteral("heartRateValueText"));
    auto* respiration = widget.findChild<BlinkingText*>(QStringLiteral("respirationValueText"));
    ASSERT_NE(heartRate, nullptr);
    // No event loop has run since the widget was built, so no reply can have been handled yet.
    EXPECT_FALSE(heartRate->isBlinking()) << "the built-in defaults hold until the ward is known";

    ASSERT_TRUE(test::waitUntil([&] { return heartRate->isBlinking(); })) << "the ward's limits arrive and apply";
    EXPECT_FALSE(respiration->isBlinking());
    m_state.heartRate.set(56);
    EXPECT_FALSE(heartRate->isBlinking()) << "inside the ward's own lower limit of 55";
    // One above the upper limit of 24, which shows that the respiration limits came with the same
    // reply.
    m_state.respirationRate.set(25);
    EXPECT_TRUE(respiration->isBlinking());
}

} // namespace
} // namespace qv
