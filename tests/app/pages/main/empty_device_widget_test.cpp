/*
 * Tests the strip of unassigned devices on the main page and a few small widgets beside it.
 * StripTest registers a MainController, builds an EmptyDeviceWidget that shows the controller's
 * emptyDevices list, and feeds it through `load`; each device then has its HomeDeviceBox in the
 * strip. Changing a record inside emptyDevices and calling updateDeviceUI with its serial
 * refreshes a single card. Further cases follow hovering, scrolling and the drag data, and the
 * last two check that cards are kept and not painted needlessly. The serial label and the battery
 * are tested without a strip.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/device_drag_feedback.h"
#include "common/widgets/device_sn_label.h"
#include "common/widgets/solid_battery_indicator.h"
#include "pages/main/device_drag.h"
#include "pages/main/empty_device_widget.h"
#include "pages/main/home_device_box.h"
#include "pages/main/main_controller.h"
#include "paint_recorder.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Without a heartbeat age the device is offline and its last tick is left unset. Otherwise the
// tick is put that far in the past on qv::clock(): 6s becomes -6000000 microseconds.
DeviceModel emptyDevice(std::int64_t id, const QString& sn, std::optional<std::chrono::seconds> heartbeatAge)
{
    DeviceModel d;
    d.id = id;
    d.deviceNumber = sn;
    d.alive = heartbeatAge.has_value();
    if (heartbeatAge) {
        d.lastTickTime = qv::clock().now().addMicros(-std::chrono::microseconds(*heartbeatAge).count());
    }
    return d;
}

class StripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scale is set before any widget is built, and the controller is registered before the
        // strip, which is handed none and relies on the registry.
        AppScale::setScreenSize(QSizeF(2560, 1600));
        m_controller = &registry().put(std::make_shared<MainController>());
        m_window.resize(1400, 240);
        m_window.setAutoFillBackground(true);
        QPalette palette = m_window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        m_window.setPalette(palette);
        auto* layout = new QHBoxLayout(&m_window);
        m_strip = new EmptyDeviceWidget();
        layout->addWidget(m_strip, 1, Qt::AlignBottom);
        m_window.show();
    }

    void TearDown() override
    {
        // The window and strip are members and still exist here; the registry and the scale are
        // shared by the process and are put back for later tests.
        registry().remove<MainController>({}, true);
        AppScale::setScreenSize(std::nullopt);
    }

    void load(std::vector<DeviceModel> devices)
    {
        // The list is replaced as a whole; processing events then lets the strip build its cards
        // before a test looks for them.
        m_controller->state().emptyDevices.update([&](auto& list) { list = std::move(devices); });
        QCoreApplication::processEvents();
    }

    HomeDeviceBox* box(const QString& sn) const
    {
        for (HomeDeviceBox* b : m_strip->boxes()) {
            if (b->device().deviceNumber == sn) {
                return b;
            }
        }
        return nullptr;
    }

    QWidget m_window;
    MainController* m_controller = nullptr;
    EmptyDeviceWidget* m_strip = nullptr;
};

TEST_F(StripTest, CardsShowTheirStatusDotAndPill)
{
    DeviceModel noInfo = emptyDevice(1, "QV2401000101", 1s);
    DeviceModel noBoard = emptyDevice(2, "QV2401000102", 1s);
    // boxAttached = 0 with a fresh heartbeat: the signal board is reported missing. A device with
    // no information at all, as above, gets no such pill.
    noBoard.deviceInfoMqtt = DeviceInfoMqtt{};
    noBoard.deviceInfoMqtt->boxAttached = 0;
    // Old heartbeat and missing board at once. The pill names the network, so that warning takes
    // precedence.
    DeviceModel weak = emptyDevice(3, "QV2401000103", 6s);
    weak.deviceInfoMqtt = DeviceInfoMqtt{};
    weak.deviceInfoMqtt->boxAttached = 0;
    DeviceModel offline = emptyDevice(4, "QV2401000104", std::nullopt);
    load({noInfo, noBoard, weak, offline});

    struct Case
    {
        QString sn;
        QColor dot;
        QString pill;
    };

    const std::vector<Case> cases = {
        {"QV2401000101", HomeDeviceBox::kOnlineGreen, ""},
        {"QV2401000102", HomeDeviceBox::kStatusAmber, "信号板未接入"},
        {"QV2401000103", HomeDeviceBox::kStatusAmber, "网络不稳定"},
        {"QV2401000104", HomeDeviceBox::kOfflineRed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sn.toStdString());
        HomeDeviceBox* b = box(c.sn);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->dotColor(), c.dot);
        EXPECT_EQ(b->pillText(), c.pill);
        EXPECT_EQ(b->snText(), c.sn);
    }
    ASSERT_TRUE(test::savePicture(m_window, QStringLiteral("empty_device_strip.png")));

    // A repaint of one card rebuilds it from the current record.
    m_controller->state().emptyDevices.update(
        [](auto& list) { list[3].alive = true, list[3].lastTickTime = qv::clock().now(); });
    // The dot is compared right after this call with no events processed, so the card has to be up
    // to date when it returns.
    m_controller->updateDeviceUI(QStringLiteral("QV2401000104"));
    EXPECT_EQ(box(QStringLiteral("QV2401000104"))->dotColor(), HomeDeviceBox::kOnlineGreen);
}

TEST_F(StripTest, HoverZoomsTheCardAndTheRightButtonAtTheEndDoesNothing)
{
    load({emptyDevice(1, "QV2401000101", 1s), emptyDevice(2, "QV2401000102", std::nullopt)});
    HomeDeviceBox* first = box(QStringLiteral("QV2401000101"));
    ASSERT_NE(first, nullptr);
    first->setHoverAnimationDuration(20ms);
    const QSize base = first->size();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(first, &enter);
    EXPECT_TRUE(first->isHovered());
    QTRY_COMPARE(first->hoverScale(), 1.2);
    EXPECT_NEAR(first->width(), base.width() * 1.2, 2);
    // A child is clipped to its parent; the enlarged card must therefore lie wholly inside the
    // parent's rectangle.
    EXPECT_TRUE(first->parentWidget()->rect().contains(first->geometry()))
        << "the list's edges cut no side off: " << first->geometry().x() << "," << first->geometry().y();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(first, &leave);
    QTRY_COMPARE(first->hoverScale(), 1.0);

    // Two cards fit: the list cannot scroll, so the right button starts nothing.
    auto* right = m_strip->findChild<DebouncedInkWell*>(QStringLiteral("emptyDeviceScrollRightButton"));
    ASSERT_NE(right, nullptr);
    QTest::mouseClick(right, Qt::LeftButton);
    EXPECT_EQ(m_strip->scrollAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(m_strip->scrollPosition(), 0);

    std::vector<DeviceModel> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(emptyDevice(10 + i, QStringLiteral("QV24010002%1").arg(i, 2, 10, QLatin1Char('0')), 1s));
    }
    load(many);
    // With twenty cards there is room to move: the call returns true when it starts an animation,
    // and from 0 it ends at the scaled distance rounded to a pixel.
    EXPECT_TRUE(m_strip->scrollBy(AppScale::w(420)));
    QTRY_COMPARE(m_strip->scrollAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(m_strip->scrollPosition(), std::lround(AppScale::w(420)));
    EXPECT_FALSE(m_strip->scrollBy(0.5)) << "less than a pixel is not animated";
}

TEST_F(StripTest, DragCarriesTheIdAndOnlyDropsFromThisProcessResolve)
{
    DeviceModel online = emptyDevice(41, "QV2401000105", 1s);
    online.displayName = QStringLiteral("3床监护");
    load({online});
    HomeDeviceBox* b = box(QStringLiteral("QV2401000105"));
    ASSERT_NE(b, nullptr);

    // makeDrag only prepares the drag; it is not executed, so its parts can be examined without a
    // running drag loop.
    QDrag* drag = m_strip->makeDrag(b);
    EXPECT_EQ(drag->hotSpot(), QPoint(0, 0));
    EXPECT_EQ(drag->pixmap().size(), DeviceDragFeedback(online, true).size());
    // The payload is the id written as text, not the record; a drop looks the device up in the
    // state again.
    EXPECT_EQ(drag->mimeData()->data(DeviceDrag::kMimeType), QByteArray("41"));
    QWidget feedback;
    auto* picture = new QLabel(&feedback);
    picture->setPixmap(drag->pixmap());
    picture->resize(drag->pixmap().size());
    feedback.resize(drag->pixmap().size());
    ASSERT_TRUE(test::savePicture(feedback, QStringLiteral("device_drag_feedback.png")));

    // dragStarted publishes the serial and the origin of the drag in the state; dragEnded clears
    // the serial.
    m_strip->dragStarted(online);
    EXPECT_EQ(m_controller->state().draggingDeviceSn.get(), QStringLiteral("QV2401000105"));
    EXPECT_TRUE(m_controller->state().dragFromEmptyList.get());
    m_strip->dragEnded(b);
    EXPECT_TRUE(m_controller->state().draggingDeviceSn.get().isEmpty());

    const MainState& state = m_controller->state();
    QDropEvent local(QPointF(1, 1), Qt::MoveAction, drag->mimeData(), Qt::LeftButton, {});
    EXPECT_FALSE(DeviceDrag::resolveDrop(local, state).has_value()) << "no drag source: another process";
    // This overload is told the origin by a flag. The display name is not in the payload, so
    // getting it back shows that id 41 was found in the state's list.
    const auto resolved = DeviceDrag::resolveDrop(drag->mimeData(), true, state);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->displayName, QStringLiteral("3床监护"));
    QMimeData unknown;
    unknown.setData(DeviceDrag::kMimeType, "999");
    EXPECT_FALSE(DeviceDrag::resolveDrop(&unknown, true, state).has_value());
    QMimeData text;
    text.setText(QStringLiteral("41"));
    EXPECT_FALSE(DeviceDrag::resolveDrop(&text, true, state).has_value());
    // Qt deletes a drag that was executed; this one never was. It owns the MIME data, which has to
    // last until the checks above are done.
    delete drag;
}

TEST(EmptyDeviceStrip, AnEmptyListShowsTheLabelBlockAndTrackOnly)
{
    // Outside the fixture, so scale and controller are set up here and undone at the end. No list
    // is loaded.
    AppScale::setScreenSize(QSizeF(2560, 1600));
    MainController& controller = registry().put(std::make_shared<MainController>());
    QWidget window;
    window.resize(1200, 220);
    auto* layout = new QHBoxLayout(&window);
    auto* strip = new EmptyDeviceWidget();
    layout->addWidget(strip, 1, Qt::AlignBottom);
    window.show();
    EXPECT_TRUE(strip->boxes().empty());
    EXPECT_NE(strip->findChild<QWidget*>(QStringLiteral("emptyDeviceLabelBlock")), nullptr);
    QStringList labels;
    for (auto* label : strip->findChild<QWidget*>(QStringLiteral("emptyDeviceLabelBlock"))->findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_EQ(labels, QStringList({"设备", "列表"}));
    Q_UNUSED(controller);
    registry().remove<MainController>({}, true);
    AppScale::setScreenSize(std::nullopt);
}

TEST(DeviceSnLabel, DisplaySnFallsBackToTheNameAndToADash)
{
    struct Case
    {
        const char* name;
        QString sn;
        QString displayName;
        bool prefix;
        QString expected;
    };

    // Serial first, then name, then a dash, each trimmed before it counts as blank; the prefix is
    // put before whatever was chosen, even before the dash.
    const std::vector<Case> cases = {
        {"SN trimmed", " QV1 ", "床旁", false, "QV1"},
        {"SN with prefix", "QV1", "", true, "设备:QV1"},
        {"blank SN: name", "  ", " 床旁 ", false, "床旁"},
        {"nothing", " ", "", false, "-"},
        {"nothing with prefix", "", " ", true, "设备:-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel d;
        d.deviceNumber = c.sn;
        d.displayName = c.displayName;
        EXPECT_EQ(DeviceSnLabel::buildDisplaySn(d, c.prefix), c.expected);
    }
}

// Paints into a transparent image without showing a window, so single pixels can be read and those
// the painter leaves alone stay transparent.
QImage paintBattery(double level, QColor fill, bool charging, double width = 60, double height = 28)
{
    SolidBatteryIndicator battery(level, width, height, fill, charging);
    QImage image(battery.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    battery.painter().paint(p, QSizeF(battery.size()));
    return image;
}

TEST(SolidBatteryIndicator, SegmentsFollowTheLevelAndChargingDrawsTheBoltOnly)
{
    // Whole quarters count: 0.249 x 4 = 0.996 gives 0 and 0.999 x 4 = 3.996 gives 3. Levels
    // outside 0 to 1 are held to 0 and 4 segments.
    const std::vector<std::pair<double, int>> levels = {
        {0.249, 0}, {0.25, 1}, {0.5, 2}, {0.999, 3}, {1.0, 4}, {1.7, 4}, {-0.3, 0}};
    for (const auto& [level, segments] : levels) {
        SCOPED_TRACE(level);
        EXPECT_EQ(SolidBatteryIndicator::filledSegments(level), segments);
    }

    // Body 60 × 28: frame 3.36, padding 2.8, so the content starts near (6.2, 6.2).
    const QColor red(0xE3, 0x26, 0x1C);
    // The content begins at 3.36 + 2.8 = 6.16, so (8, 8) is inside the first segment and clear of
    // its blended edge; that lets the colours be compared exactly.
    const QImage full = paintBattery(1.0, red, false);
    EXPECT_EQ(full.pixelColor(8, 8), red) << "the first segment's corner is filled";
    const QImage chargingImage = paintBattery(1.0, red, true);
    EXPECT_EQ(chargingImage.pixelColor(8, 8), SolidBatteryPainter::kEmptyColor) << "no segments while charging";
    EXPECT_EQ(chargingImage.pixelColor(1, 1), SolidBatteryPainter::kChargingColor) << "the frame turns green";
    EXPECT_EQ(chargingImage.pixelColor(chargingImage.width() - 2, chargingImage.height() / 2),
              SolidBatteryPainter::kChargingColor);
    // At 3 x 8 the frame and padding use up the width. A full level must then not stop the frame
    // from being drawn.
    const QImage tiny = paintBattery(1.0, red, false, 3, 8);
    EXPECT_EQ(tiny.pixelColor(0, 0), red) << "a battery without content area still draws its frame";

    QWidget sheet;
    auto* row = new QHBoxLayout(&sheet);
    for (const auto& [level, charging, percent] : std::vector<std::tuple<double, bool, double>>{
             {0.15, false, 15}, {0.3, false, 30}, {0.6, false, 60}, {1.0, false, 100}, {0.5, true, 50}}) {
        row->addWidget(
            new SolidBatteryIndicator(level, 60, 28, SolidBatteryIndicator::fillColorForPercent(percent), charging));
    }
    sheet.resize(420, 60);
    sheet.show();
    ASSERT_TRUE(test::savePicture(sheet, QStringLiteral("solid_batteries.png")));
}

// The strip changes with every heartbeat, sort and device message; a device that stays keeps its
// card, so a press or drag that started on it is not cut off by the next message.
TEST_F(StripTest, ADeviceKeepsItsCardThroughUpdatesAndResorts)
{
    load({emptyDevice(1, "QV2401000101", 1s),
          emptyDevice(2, "QV2401000102", 1s),
          emptyDevice(3, "QV2401000103", std::nullopt)});
    // A QPointer turns null when its card is destroyed, so at the end kept and removed cards can
    // be told apart.
    const QPointer<HomeDeviceBox> first = box(QStringLiteral("QV2401000101"));
    const QPointer<HomeDeviceBox> third = box(QStringLiteral("QV2401000103"));
    ASSERT_TRUE(first && third);

    // A device message repaints its card in place...
    m_controller->state().emptyDevices.update([](auto& list) { list[0].deviceInfoMqtt = DeviceInfoMqtt{}; });
    m_controller->updateDeviceUI(QStringLiteral("QV2401000101"));
    // ...and a device coming online moves its card to the front, unmade.
    m_controller->state().emptyDevices.update([](auto& list) {
        // The record is changed before the rotation, while the third device is still list[2].
        // Rotating by 2 turns 1, 2, 3 into 3, 1, 2.
        list[2].alive = true;
        list[2].lastTickTime = clock().now();
        std::rotate(list.begin(), list.begin() + 2, list.end());
    });
    QCoreApplication::processEvents();
    // The pointer is compared, not the content: a rebuilt card with the same serial would fail.
    EXPECT_EQ(box(QStringLiteral("QV2401000101")), first.data());
    EXPECT_TRUE(first->device().deviceInfoMqtt.has_value());
    EXPECT_EQ(m_strip->boxes().front(), third.data());
    EXPECT_TRUE(third->isAlive());
    EXPECT_EQ(third->dotColor(), HomeDeviceBox::kOnlineGreen);

    // A device that left loses its card.
    load({emptyDevice(1, "QV2401000101", 1s)});
    // processEvents in `load` need not run deferred deletions; sending them here destroys the card
    // before its pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first);
    EXPECT_FALSE(third);
    EXPECT_EQ(m_strip->boxes().size(), 1U);
}

// Every heartbeat of an unassigned device hands each of its cards a new record; only a change of
// what a card shows draws it again.
TEST_F(StripTest, ACardIsDrawnAgainOnlyWhenWhatItShowsChanged)
{
    load({emptyDevice(1, "QV2401000101", 1s), emptyDevice(2, "QV2401000102", 1s)});
    HomeDeviceBox* first = box(QStringLiteral("QV2401000101"));
    HomeDeviceBox* second = box(QStringLiteral("QV2401000102"));
    ASSERT_TRUE(first && second);
    test::PaintRecorder counter;
    first->installEventFilter(&counter);
    second->installEventFilter(&counter);
    // The first paints are worked off and cleared, so the counts below start at zero.
    QCoreApplication::processEvents();
    counter.clear();

    // A newer heartbeat and device information: serial, dot and pill stay.
    m_controller->state().emptyDevices.update([](auto& list) {
        // Information with the board attached looks the same as none: green dot, no pill. The
        // record is new but the picture is not, so no paint is allowed.
        list[0].lastTickTime = clock().now();
        list[0].deviceInfoMqtt = DeviceInfoMqtt{};
        list[0].deviceInfoMqtt->boxAttached = 1;
    });
    m_controller->updateDeviceUI(QStringLiteral("QV2401000101"));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints(first), 0);
    EXPECT_EQ(counter.paints(second), 0);

    // The device goes offline: its dot turns red.
    m_controller->state().emptyDevices.update([](auto& list) { list[0].alive = false; });
    m_controller->updateDeviceUI(QStringLiteral("QV2401000101"));
    QCoreApplication::processEvents();
    EXPECT_EQ(first->dotColor(), HomeDeviceBox::kOfflineRed);
    EXPECT_EQ(counter.paints(first), 1);
    EXPECT_EQ(counter.paints(second), 0);
}

} // namespace
} // namespace qv
