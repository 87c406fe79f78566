/*
 * Drives the ward home page through its controller and checks what a nurse would see: card texts
 * and colours, room grids, alarm lamps and the preview window. Builder functions make healthy
 * patients, devices and rooms; a test alters a few fields, writes them into the controller's
 * state, shows the page and then passes device messages to the controller's handlers. Results are
 * read back from the widgets, while recorders installed as event filters tell which widgets were
 * painted. Painting waits for the event loop, so a counting test processes events, clears the
 * recorder, acts and processes events again. Edition, MQTT status, clock, cache and registry are
 * shared by the whole process, so whatever a test changes there has to be put back.
 */
#include "alarm_sound_fakes.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/device_alarm_lamp.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/lies_in_view.h"
#include "common/widgets/wifi_signal_icon.h"
#include "core/mqtt/latest_device_cache.h"
#include "core/mqtt/mqtt_connection_status.h"
#include "global/global.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "pages/main/room_device_card.h"
#include "pages/main/rooms_widget.h"
#include "paint_recorder.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

using test::waitUntil;

// Age is text because a patient may carry "-" for no age. The texts expected below show gender 1
// as 男, 2 as 女 and print nothing for 0.
PatientModel pagePatient(const QString& name, const QString& age, std::int64_t gender, std::int64_t id = 7)
{
    PatientModel p;
    p.id = id;
    p.name = name;
    p.age = age;
    p.gender = gender;
    return p;
}

// The defaults describe a device with no complaint: signal box attached and a Wi-Fi level that
// draws as good. Passing an empty wifi leaves reserved6 as the type creates it.
DeviceInfoMqtt pageInfo(std::int64_t battery, std::int64_t currentMa = 0, std::optional<int> wifi = 4)
{
    DeviceInfoMqtt i;
    i.batteryPercent = battery;
    i.currentMa = currentMa;
    i.boxAttached = 1;
    i.sdCardStatus = 1;
    if (wifi) {
        // The level travels as one raw byte, not as a digit character: level 4 is stored as the
        // byte 4, not as "4".
        i.reserved6 = QByteArray(1, static_cast<char>(*wifi));
    }
    return i;
}

// Alive, just ticked, box attached and patient in bed: such a card shows its vitals with no status
// panel over them. Tests reach a given status by spoiling one of these fields.
DeviceModel pageOnline(std::int64_t id, const QString& sn, std::int64_t roomId, const QString& bed)
{
    DeviceModel d;
    d.id = id;
    d.deviceNumber = sn;
    d.displayName = QStringLiteral("心内科床旁监护") + QString::number(id);
    d.roomId = roomId;
    d.wardId = 3;
    d.bedNumber = bed;
    d.alive = true;
    // The tick comes from the replaceable clock, so a test that freezes time must install its
    // clock before it builds devices.
    d.lastTickTime = clock().now();
    d.deviceInfoMqtt = pageInfo(80);
    d.hr = 72;
    d.resp = 16;
    d.motion = 3;
    d.hasBedStatus = true;
    d.onbed = 1;
    return d;
}

// The ward is the same 3 that pageOnline gives its devices, which matters for drag and drop
// between rooms. The devices are taken as passed; their own roomId is not compared with this id.
RoomModel pageRoom(std::int64_t id, const QString& number, std::vector<DeviceModel> devices = {})
{
    RoomModel r;
    r.id = id;
    r.roomNumber = number;
    r.roomName = QStringLiteral("病房") + number;
    r.wardId = 3;
    r.isExpanded = true;
    r.devices = std::move(devices);
    return r;
}

// A registered home controller (the unassigned strip finds it in the registry), a window of the
// design size and the MQTT link connected.
class MainPageTest : public ::testing::Test
{
protected:
    // The controller is held by the registry and the fixture keeps a bare pointer to it, valid
    // until the destructor removes it. The link has to count as connected, because a reconnecting
    // one puts a status panel over the cards.
    MainPageTest()
    {
        AppScale::setScreenSize(QSizeF(2560, 1600));
        controller = &registry().put(std::make_shared<MainController>());
        Global::mqttConnectionStatus().set(MqttConnectionStatus::connected);
        window.resize(2560, 1600);
        window.setObjectName(QStringLiteral("homeTestWindow"));
        window.setStyleSheet(QStringLiteral("#homeTestWindow{background:#EEF1F8;}"));
    }

    // Runs even when an ASSERT leaves the test early, so it is the place to undo process-wide
    // settings. Passing std::nullopt drops the edition and screen size overrides instead of
    // setting another value.
    ~MainPageTest() override
    {
        Global::overrideEditionForTesting(std::nullopt);
        Global::mqttConnectionStatus().set(MqttConnectionStatus::idle);
        registry().remove<MainController>({}, true);
        AppScale::setScreenSize(std::nullopt);
    }

    // The window owns the returned page; a test that shows several pages in turn deletes each one
    // itself. Events are processed once so that the first layout and painting are done before a
    // test measures anything.
    MainPage* showPage(HomeCardActions actions = {})
    {
        auto* page = new MainPage(*controller, std::move(actions), {}, &window);
        page->setGeometry(window.rect());
        window.show();
        QCoreApplication::processEvents();
        return page;
    }

    // Looks the card up by object name among all descendants of the window, hidden ones included.
    // The result is null when no card has this serial.
    RoomDeviceCard* card(const QString& sn) const
    {
        return window.findChild<RoomDeviceCard*>(QStringLiteral("room-device-") + sn);
    }

    test::RegisteredStorage storage; // first: it starts the registry afresh
    MainController* controller = nullptr;
    // Declared last and so destroyed first: the pages it still owns are gone before the registered
    // storage is.
    QWidget window;
};

// One call builds both titles. The patient part has three states: no id or id 0 reads as unbound,
// an id without a patient record reads as still updating, and a record gives the name. The compact
// title shows the bed, or the room when there is no bed.
TEST(MainPageTexts, IdentityTitlesNameDevicePatientAndRoom)
{
    struct Case
    {
        const char* name;
        QString sn;
        QString displayName;
        std::optional<std::int64_t> patientId;
        std::optional<QString> patientName;
        QString roomNumber;
        QString bed;
        QString full;
        QString compact;
    };

    // The third row covers trimming: " QV1 " equals the display name "QV1" once its spaces are
    // gone, so the serial is not repeated in brackets as it is for 一号机（QV1）.
    const std::vector<Case> cases = {
        {"serial only, unbound, no bed",
         "QV1",
         "",
         0,
         {},
         "301",
         "",
         "实时心电图 ｜ 设备：QV1 ｜ 未绑定病人 ｜ 301 / 未分配床位",
         "实时心电图 ｜ QV1 ｜ 未绑定病人 ｜ 301"},
        {"named device, patient loading, bed",
         "QV1",
         "一号机",
         5,
         {},
         "",
         "3",
         "实时心电图 ｜ 设备：一号机（QV1） ｜ 病人信息更新中 ｜ 病房 / 3床",
         "实时心电图 ｜ QV1 ｜ 病人更新中 ｜ 3床"},
        {"patient named",
         " QV1 ",
         "QV1",
         5,
         QStringLiteral(" 张三 "),
         "301",
         "2",
         "实时心电图 ｜ 设备：QV1 ｜ 病人：张三 ｜ 301 / 2床",
         "实时心电图 ｜ QV1 ｜ 张三 ｜ 2床"},
        {"nothing known",
         "",
         "",
         {},
         {},
         "",
         "",
         "实时心电图 ｜ 设备：未知设备 ｜ 未绑定病人 ｜ 病房 / 未分配床位",
         "实时心电图 ｜ 未知设备 ｜ 未绑定病人 ｜ 病房"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel d;
        d.deviceNumber = c.sn;
        d.displayName = c.displayName;
        d.patientId = c.patientId;
        d.bedNumber = c.bed;
        // Without a name in the row no patient record is set at all, which together with patient
        // id 5 gives the updating text of the second row.
        if (c.patientName) {
            d.patient = pagePatient(*c.patientName, "-", 0);
        }
        RoomModel r;
        r.roomNumber = c.roomNumber;
        // The room name stands in when the room number is empty, as in the second and fourth rows;
        // with number 301 it does not appear.
        r.roomName = QStringLiteral("病房");
        const auto titles = buildEcgPreviewIdentityTitles(r, d);
        EXPECT_EQ(titles.full, c.full);
        EXPECT_EQ(titles.compact, c.compact);
    }
}

// Covers the texts in a room's header, from the smallest part up: the age, then one bed with its
// patient, then the whole room.
TEST(MainPageTexts, SummaryBedAndAgeTexts)
{
    // Spaces are trimmed, the unit 岁 is added only when it is missing, and "-" counts as no age,
    // so it yields an empty text rather than a dash.
    EXPECT_EQ(RoomsWidget::formatPatientAge(QStringLiteral(" 45岁 ")), QStringLiteral("45岁"));
    EXPECT_EQ(RoomsWidget::formatPatientAge(QStringLiteral(" - ")), QString());
    EXPECT_EQ(RoomsWidget::formatPatientAge(QStringLiteral("45")), QStringLiteral("45岁"));
    EXPECT_EQ(RoomsWidget::getBedJoinName(QStringLiteral("3"), pagePatient("张三", "45", 1)),
              QStringLiteral("3,张三,45岁,男"));
    // Parts that are empty leave no comma behind: with no bed, no age and gender 0, the name
    // stands alone. Without a patient even a known bed gives nothing.
    EXPECT_EQ(RoomsWidget::getBedJoinName(QString(), pagePatient("李四", "-", 0)), QStringLiteral("李四"));
    EXPECT_EQ(RoomsWidget::getBedJoinName(QStringLiteral("3"), std::nullopt), QString());

    DeviceModel a = pageOnline(1, "A", 1, "1");
    a.patient = pagePatient("张三", "45", 1);
    DeviceModel b = pageOnline(2, "B", 1, "");
    b.patient = pagePatient("", "-", 0); // a patient with nothing to show adds nothing
    DeviceModel c = pageOnline(3, "C", 1, "3");
    c.patient = pagePatient("王五", "60岁", 2);
    // Patients are joined by one space, and the nameless one in the middle leaves no gap of two.
    EXPECT_EQ(RoomsWidget::getRoomPatientsSummary(pageRoom(1, "101", {a, b, c})),
              QStringLiteral("1,张三,45岁,男 3,王五,60岁,女"));
    // A room whose devices have no patients gives an empty summary; bed 4 alone is not worth a
    // line.
    EXPECT_EQ(RoomsWidget::getRoomPatientsSummary(pageRoom(1, "101", {pageOnline(4, "D", 1, "4")})), QString());
}

// Spoils one aspect per device, so each card should end in its own status, and adds a room without
// devices and a device without a room.
TEST_F(MainPageTest, ThreeRoomsOneEmptyAndOneCardPerStatusKind)
{
    Global::overrideEditionForTesting(AppEdition::full);
    DeviceModel normal = pageOnline(1, "QV2401000101", 301, "1");
    normal.patient = pagePatient("张伟", "66", 1, 1001);
    normal.patientId = 1001;
    DeviceModel alert = pageOnline(2, "QV2401000102", 301, "2");
    alert.patient = pagePatient("王芳", "61", 2, 1002);
    alert.hr = 130;
    DeviceModel offBed = pageOnline(3, "QV2401000103", 301, "3");
    offBed.onbed = 0;
    DeviceModel noInfo = pageOnline(4, "QV2401000104", 301, "4");
    // Absent device information is not a status of its own: the card is expected to show no panel.
    noInfo.deviceInfoMqtt.reset();
    DeviceModel protection = pageOnline(5, "QV2401000105", 302, "1");
    protection.deviceInfoMqtt->protectionModeStatus = 0x05;
    // The battery is made low as well, and the card is still expected to report protection mode.
    protection.deviceInfoMqtt->batteryPercent = 18;
    DeviceModel board = pageOnline(6, "QV2401000106", 302, "2");
    board.deviceInfoMqtt->boxAttached = 0;
    DeviceModel weak = pageOnline(7, "QV2401000107", 302, "3");
    // Six seconds without a tick while alive is still true gives an unstable network; the offline
    // device below has a fresh tick but alive set to false.
    weak.lastTickTime = clock().now().addSecs(-6);
    DeviceModel offline = pageOnline(8, "QV2401000108", 302, "4");
    offline.alive = false;
    controller->state().rooms.update([&](auto& rooms) {
        rooms = {pageRoom(301, "301", {normal, alert, offBed, noInfo}),
                 pageRoom(302, "302", {protection, board, weak, offline}),
                 pageRoom(303, "303")};
    });
    DeviceModel spare = pageOnline(9, "QV2401000109", 0, "");
    // A device outside any room has an empty roomId and is kept in emptyDevices, not in a room's
    // list.
    spare.roomId.reset();
    controller->state().emptyDevices.update([&](auto& list) { list = {spare}; });

    MainPage* page = showPage();
    EXPECT_EQ(page->roomsWidget()->roomBoxes().size(), 3u);
    // A room without devices still gets a box, with a placeholder named after the room id.
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("room-empty-303")), nullptr);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("room-card-301")), nullptr);
    EXPECT_TRUE(card("QV2401000102")->isVitalAlert() == false); // built-in limits only: never red
    // Off the bed, the badge shows 离床 instead of the bed number and the heart rate turns to a
    // dash, although the device record still holds 72.
    EXPECT_EQ(card("QV2401000103")->bedBadgeText(), QStringLiteral("离床"));
    EXPECT_EQ(card("QV2401000103")->heartRateText(), QStringLiteral("-"));
    EXPECT_FALSE(card("QV2401000104")->statusDisplay().has_value());
    EXPECT_EQ(card("QV2401000105")->statusDisplay()->kind, DeviceConnectionStatusKind::protectionMode);
    EXPECT_EQ(card("QV2401000106")->statusDisplay()->kind, DeviceConnectionStatusKind::boxDisconnected);
    EXPECT_EQ(card("QV2401000107")->statusDisplay()->kind, DeviceConnectionStatusKind::networkUnstable);
    EXPECT_EQ(card("QV2401000108")->statusDisplay()->kind, DeviceConnectionStatusKind::deviceDisconnected);
    EXPECT_EQ(card("QV2401000101")->titleText(), QStringLiteral("1_张伟_66岁_男"));
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("home_page_rooms.png")));
}

// A reply to a start or stop command carries no battery or box state. Were a blank record created
// to hold its bit, the card could take it for a device without a signal box and cover vitals that
// are in alarm.
TEST_F(MainPageTest, ACommandReplyNeverInventsDeviceInformation)
{
    // The cache outlives a single test, so a record left for this serial would supply the very
    // information that must be absent here. It is cleared again at the end for the tests that
    // follow.
    Global::latestDeviceCache().clear();
    Global::overrideEditionForTesting(AppEdition::full);
    DeviceModel unreported = pageOnline(4, "QV2401000104", 301, "4");
    unreported.deviceInfoMqtt.reset();
    unreported.hr = 150; // a high alarm: the vitals must stay in sight
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", {unreported})}; });
    showPage();
    const QString sn = QStringLiteral("QV2401000104");
    // Reads the record out of the controller's state, independent of the card, and returns a copy
    // that stays valid when the state changes.
    const auto shownInfo = [&]() -> std::optional<DeviceInfoMqtt> {
        return controller->state().rooms.get().front().devices.front().deviceInfoMqtt;
    };

    // The replies go to the same page one after another, so a record created by an earlier one
    // would also show up in the later rounds.
    for (const int type : {67, 68, 71}) {
        SCOPED_TRACE(type);
        controller->handleStartEnd(StartEndMqtt{sn, 0, type});
        EXPECT_FALSE(shownInfo().has_value());
        EXPECT_FALSE(card(sn)->statusDisplay().has_value()) << "vitals, not a missing signal board";
        EXPECT_EQ(card(sn)->heartRateText(), QStringLiteral("150"));
        EXPECT_TRUE(card(sn)->previewButton()->isVisible());
    }

    // Device information the station did receive is the record the bit goes into.
    DeviceInfoMqtt reported = pageInfo(64);
    // The cache call gets no serial besides the one inside the record, so it must be filled in
    // before the record is stored.
    reported.deviceSn = sn;
    Global::latestDeviceCache().upsertDeviceInfo(reported, clock().now());
    controller->handleStartEnd(StartEndMqtt{sn, 0, 67});
    ASSERT_TRUE(shownInfo().has_value());
    // Battery 64 proves that the cached report was taken as the base; the lowest bit of
    // curAcqStatus is what the reply added to it.
    EXPECT_EQ(shownInfo()->batteryPercent, 64);
    EXPECT_NE(shownInfo()->curAcqStatus & 1, 0);
    Global::latestDeviceCache().clear();
}

// Checks the card on both sides of its limits, with no page around it.
TEST_F(MainPageTest, BatteryWifiAndChargingFollowTheDeviceInformation)
{
    struct Case
    {
        const char* name;
        std::optional<DeviceInfoMqtt> info;
        QColor color;
        int bars;
        bool charging;
        QColor wifi;
    };

    const QColor red(0xE3, 0x26, 0x1C);
    const QColor amber(0xFF, 0xB8, 0x22);
    // The rows sit at the edges: 20 is red and 21 amber, 41 is black with its first bar, a current
    // of 10 is not charging and 11 is. Wi-Fi level 5 and missing information both draw as weak.
    const std::vector<Case> cases = {
        {"20 %", pageInfo(20), red, 0, false, WifiSignalIcon::kGood},
        {"21 %", pageInfo(21), amber, 0, false, WifiSignalIcon::kGood},
        {"41 %", pageInfo(41, 10), Qt::black, 1, false, WifiSignalIcon::kGood},
        {"100 % charging", pageInfo(100, 11, 2), Qt::black, 4, true, WifiSignalIcon::kFair},
        {"level 5", pageInfo(60, 0, 5), Qt::black, 2, false, WifiSignalIcon::kWeak},
        {"no information", std::nullopt, Qt::black, 0, false, WifiSignalIcon::kWeak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel d = pageOnline(1, "QV1", 301, "1");
        d.deviceInfoMqtt = c.info;
        // This local card hides the fixture's card() function inside the loop. It has no parent
        // and is never shown, since the values checked are computed from the device and need no
        // painting.
        RoomDeviceCard card(*controller, pageRoom(301, "301"), d, {});
        EXPECT_EQ(card.batteryColor(), c.color);
        EXPECT_EQ(card.batteryBars(), c.bars);
        EXPECT_EQ(card.isCharging(), c.charging);
        EXPECT_EQ(WifiSignalIcon::colorFor(card.wifiLevel()), c.wifi);
    }
}

// A ward page takes in many messages, so each one should cost only the pixels it changes. The test
// counts paint events and their area for two neighbouring cards, their record buttons and the room
// box.
TEST_F(MainPageTest, ADeviceMessageRepaintsOnlyWhatItChangedOfItsOwnCard)
{
    controller->state().rooms.update([](auto& rooms) {
        rooms = {pageRoom(301, "301", {pageOnline(1, "QV1", 301, "1"), pageOnline(2, "QV2", 301, "2")})};
    });
    showPage();
    RoomDeviceCard* changed = card("QV1");
    RoomDeviceCard* neighbour = card("QV2");
    ASSERT_NE(changed, nullptr);
    ASSERT_NE(neighbour, nullptr);
    test::PaintRecorder counter;
    // The buttons are watched separately because they are widgets of their own with their own
    // paint events. The casts give the list one element type.
    for (QWidget* widget : {static_cast<QWidget*>(changed),
                            static_cast<QWidget*>(neighbour),
                            static_cast<QWidget*>(changed->recordButton()),
                            static_cast<QWidget*>(neighbour->recordButton())}) {
        widget->installEventFilter(&counter);
    }
    // The card fills its rounded corners with the room's colour: nothing beneath it draws again.
    auto* room = qobject_cast<RoomBox*>(changed->parentWidget());
    // Scroll area widgets may lie between a card and its box, so the search climbs from parent to
    // parent until the first RoomBox.
    for (QWidget* up = changed; room == nullptr && up != nullptr; up = up->parentWidget()) {
        room = qobject_cast<RoomBox*>(up);
    }
    ASSERT_NE(room, nullptr);
    room->installEventFilter(&counter);
    // With this attribute Qt does not draw what lies behind the card, so the card itself has to
    // fill every pixel, including those outside its rounded corners.
    EXPECT_TRUE(changed->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(changed->grab().toImage().pixelColor(0, 0), RoomBox::kFill);
    QCoreApplication::processEvents();
    // Must come after the grab above, because grab() sends paint events of its own that would
    // otherwise be counted.
    counter.clear();

    HrReplyMqtt hr;
    hr.sn = QStringLiteral("QV1");
    hr.hr = 75;
    hr.motion = 3;
    hr.onbed = 1;
    const int titlePaints = changed->titlePaintCount();
    // The device starts at 72, so a reading of 75 changes the vitals. Handling it only schedules
    // the repaint; the painting itself happens in the processEvents below.
    controller->handleReceiveHR(hr);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed->heartRateText(), QStringLiteral("75"));
    EXPECT_EQ(counter.paints(changed), 1);
    EXPECT_LT(counter.area(changed).height(), changed->height()) << "only the vitals, not the whole card";
    EXPECT_EQ(changed->titlePaintCount(), titlePaints) << "the title above the vitals is left as drawn";
    EXPECT_EQ(counter.paints(neighbour), 0) << "the room's repaint id leaves the other cards as drawn";
    EXPECT_EQ(counter.paints(changed->recordButton()), 0);
    EXPECT_EQ(counter.paints(room), 0);
    // The screen shows what a fresh drawing of the card shows.
    EXPECT_EQ(test::shownPixels(*changed), changed->grab().toImage().convertToFormat(QImage::Format_RGB32));

    // The same reading again changes nothing anyone sees.
    counter.clear();
    controller->handleReceiveHR(hr);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints(changed), 0);
    EXPECT_EQ(counter.paints(neighbour), 0);

    // A device information message that takes the signal box off: the status panel covers the card.
    counter.clear();
    DeviceInfoMqtt detached = pageInfo(80);
    detached.deviceSn = QStringLiteral("QV1");
    detached.boxAttached = 0;
    controller->handleDeviceUpdate128(detached);
    QCoreApplication::processEvents();
    ASSERT_TRUE(changed->statusDisplay().has_value());
    // The panel replaces the card's whole content, so here the painted area has to be the full
    // rectangle and not just the strip of the vitals.
    EXPECT_EQ(counter.area(changed), changed->rect());
    EXPECT_TRUE(changed->recordButton()->isHidden());
    EXPECT_EQ(counter.paints(neighbour), 0);
    EXPECT_EQ(counter.paints(room), 0);

    // Under the panel a new reading shows nothing: the card is not drawn for it.
    counter.clear();
    hr.hr = 81;
    controller->handleReceiveHR(hr);
    QCoreApplication::processEvents();
    // The text is updated even though nothing is drawn, so the right value is there once the panel
    // goes away.
    EXPECT_EQ(changed->heartRateText(), QStringLiteral("81"));
    EXPECT_EQ(counter.paints(changed), 0);
}

// The lamp keeps a picture of the card behind it, so a blink step can be drawn without painting
// the card again. That picture has to be renewed whenever the card's own drawing changes.
TEST_F(MainPageTest, ABlinkingLampRedrawsItselfOverTheCardsOwnDrawing)
{
    test::AlarmServiceHarness alarms{[] { return true; }};
    // The serial is allowed before the page is shown, and the beat comes afterwards, when a card
    // exists to carry the lamp.
    alarms.allow({QStringLiteral("QV1")});
    controller->state().rooms.update(
        [](auto& rooms) { rooms = {pageRoom(301, "301", {pageOnline(1, "QV1", 301, "1")})}; });
    showPage();
    alarms.beat(QStringLiteral("QV1"), 1); // high: the red lamp blinks
    RoomDeviceCard* alarming = card("QV1");
    ASSERT_NE(alarming, nullptr);
    auto* lamp = alarming->findChild<DeviceAlarmLamp*>();
    ASSERT_NE(lamp, nullptr);
    ASSERT_TRUE(lamp->isBlinking());
    const auto beneath = [&] {
        QImage drawn(lamp->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::white);
        // Renders just the patch of the card that lies under the lamp. The empty flags leave out
        // child widgets, so neither the lamp nor a button gets into the comparison picture.
        alarming->render(&drawn, QPoint(), QRegion(QRect(lamp->mapTo(alarming, QPoint()), lamp->size())), {});
        return drawn;
    };
    EXPECT_EQ(lamp->backdrop().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), beneath());

    // The blink steps redraw the lamp alone.
    test::PaintRecorder counter;
    alarming->installEventFilter(&counter);
    lamp->installEventFilter(&counter);
    QCoreApplication::processEvents();
    // Paints still pending from the alarm's start are flushed and forgotten first; what is counted
    // from here on comes from blinking.
    counter.clear();
    ASSERT_TRUE(waitUntil([&] { return counter.paints(lamp) >= 5; }));
    EXPECT_EQ(counter.paints(alarming), 0);

    // The status panel comes under the lamp: so does its backdrop.
    DeviceInfoMqtt detached = pageInfo(80);
    detached.deviceSn = QStringLiteral("QV1");
    detached.boxAttached = 0;
    // Kept to show that the panel really alters this patch. If the patch stayed the same, a stale
    // backdrop would pass the last comparison too.
    const QImage before = beneath();
    controller->handleDeviceUpdate128(detached);
    QCoreApplication::processEvents();
    ASSERT_TRUE(alarming->statusDisplay().has_value());
    EXPECT_NE(beneath(), before);
    EXPECT_EQ(lamp->backdrop().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), beneath());
    ASSERT_TRUE(test::savePicture(*alarming, QStringLiteral("home_card_lamp_on_status_panel.png")));
}

// Two status sources compete for a card, and a running firmware update takes precedence over the
// lost MQTT link.
TEST_F(MainPageTest, ReconnectingMqttCoversEveryCardExceptAFirmwareUpdate)
{
    DeviceModel updating = pageOnline(1, "QV1", 301, "1");
    DeviceModel plain = pageOnline(2, "QV2", 301, "2");
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", {updating, plain})}; });
    HomeCardActions actions;
    // Asked with a device serial; an empty answer means no update is running there, so the link
    // status decides, as for QV2.
    actions.firmwareOtaUiStatusFor = [](const QString& sn) -> std::optional<FirmwareOtaUiStatus> {
        if (sn != QStringLiteral("QV1")) {
            return std::nullopt;
        }
        FirmwareOtaUiStatus status;
        status.deviceSn = sn;
        status.tone = QStringLiteral("progress");
        status.ackText = QStringLiteral("传输中 40%");
        return status;
    };
    showPage(actions);
    // No events are processed after the status changes: the cards are expected to follow it within
    // the call itself.
    Global::mqttConnectionStatus().set(MqttConnectionStatus::reconnecting);
    EXPECT_EQ(card("QV1")->statusDisplay()->kind, DeviceConnectionStatusKind::firmwareUpdating);
    EXPECT_EQ(card("QV2")->statusDisplay()->title, QStringLiteral("MQTT 连接异常..."));
    EXPECT_TRUE(card("QV2")->recordButton()->isHidden());
    // Once the link is back the panel goes and the record button returns without rebuilding the
    // page.
    Global::mqttConnectionStatus().set(MqttConnectionStatus::connected);
    EXPECT_FALSE(card("QV2")->recordButton()->isHidden());
}

// Covers three button states at once: a start still waiting for its reply, a running recording and
// an idle device.
TEST_F(MainPageTest, RecordAndPreviewButtonsReadTheController)
{
    // The recording time counts in whole seconds: a frozen clock keeps a second boundary from
    // passing between the start stamp and the read.
    FakeClock frozen(SystemClock().now());
    test::ScopedClock scoped(frozen);
    Global::overrideEditionForTesting(AppEdition::full);
    DeviceModel pending = pageOnline(1, "QV1", 301, "1");
    DeviceModel recording = pageOnline(2, "QV2", 301, "2");
    recording.deviceInfoMqtt->curAcqStatus = 2;
    DeviceModel other = pageOnline(3, "QV3", 301, "3");
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", {pending, recording, other})}; });
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds, hence 01:02:05 on the
    // button.
    controller->setRecordStartedAt(QStringLiteral("QV2"), clock().now().addSecs(-3725));
    HomeCardActions actions;
    // Returns the reply type a device is waiting for, with 0 for none; a pending 70 gives QV1 the
    // starting text and the spinner.
    actions.pendingRecordAckType = [](const QString& sn) { return sn == QStringLiteral("QV1") ? 70 : 0; };
    showPage(actions);
    // The preview serial picks the card whose button offers to stop. QV3 keeps an enabled preview
    // button, so the user can switch straight to it.
    controller->state().previewSn.set(QStringLiteral("QV2"));
    controller->state().previewDevice.update([&](auto& value) { value = recording; });

    EXPECT_EQ(card("QV1")->recordButton()->text(), QStringLiteral("开始记录中..."));
    EXPECT_TRUE(card("QV1")->recordButton()->isSpinnerShown());
    EXPECT_EQ(card("QV2")->recordButton()->text(), QStringLiteral("记录中 01:02:05"));
    EXPECT_EQ(card("QV2")->previewButton()->text(), QStringLiteral("停止预览"));
    EXPECT_EQ(card("QV3")->previewButton()->text(), QStringLiteral("信号预览"));
    EXPECT_TRUE(card("QV3")->previewButton()->isEnabled());
}

// Whether a card lies wholly inside its room's one-row window.
bool isShownInRoom(RoomDeviceCard* card, QScrollArea* scroll)
{
    // Mapping to the viewport takes the scroll position into account. A card cut off by a single
    // pixel does not count as shown. The viewport must be an ancestor of the card, as mapTo
    // requires.
    const QRect inViewport(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
    return scroll->viewport()->rect().contains(inViewport);
}

// One notch towards the user: Qt counts wheel angles in eighths of a degree, so -120 is 15
// degrees, the usual step. sendEvent delivers at once, so the scroll position can be checked right
// after the call.
void sendWheelNotch(QWidget* target)
{
    const QPointF position(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(position,
                      target->mapToGlobal(position),
                      QPoint(),
                      QPoint(0, -120),
                      Qt::NoButton,
                      Qt::NoModifier,
                      Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(target, &wheel);
}

// The last argument is the set of buttons held during the event: the left one for press and move,
// none for the release.
void pageSendMouse(QWidget* target, QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
{
    QMouseEvent mouse(type, position, target->mapToGlobal(position), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &mouse);
}

// Nine devices make rows of 4, 4 and 1, in a box that shows one row at a time.
TEST_F(MainPageTest, NineDevicesFillAFourColumnGridThatScrollsRowByRow)
{
    std::vector<DeviceModel> nine;
    for (int i = 1; i <= 9; ++i) {
        nine.push_back(pageOnline(i, QStringLiteral("QV%1").arg(i), 301, QString::number(i)));
    }
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", nine), pageRoom(302, "302")}; });
    RoomModel other = pageRoom(501, "501");
    // Another ward than the dragged device's 3, which makes this room refuse the drop further
    // down.
    other.wardId = 5;
    controller->state().rooms.update([&](auto& rooms) { rooms.push_back(other); });
    MainPage* page = showPage();
    const auto boxes = page->roomsWidget()->roomBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    const auto cards = boxes[0]->cards();
    ASSERT_EQ(cards.size(), 9u);
    // Cards 0 and 3 share the first row, and card 4 starts the second one directly below card 0.
    EXPECT_EQ(cards[0]->y(), cards[3]->y());
    EXPECT_EQ(cards[0]->x(), cards[4]->x());
    EXPECT_GT(cards[4]->y(), cards[0]->y());
    // The box is lower than two cards, so the second row can be seen only by scrolling.
    EXPECT_LT(boxes[0]->height(), 2 * cards[0]->height());
    auto* scroll = boxes[0]->findChild<QScrollArea*>(QStringLiteral("roomCardsScroll"));
    ASSERT_NE(scroll, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(isShownInRoom(cards[i], scroll)) << i;
    }
    EXPECT_FALSE(isShownInRoom(cards[4], scroll));

    // Wheel notches over a card reach the room's grid: one row each, cards 5 to 9 come into view.
    sendWheelNotch(cards[0]);
    for (int i = 4; i < 8; ++i) {
        EXPECT_TRUE(isShownInRoom(cards[i], scroll)) << i;
    }
    // Sent to a card of the second row, which now lies in view. The last row holds card 8 alone,
    // and a scroll of a full row pushes card 4 out.
    sendWheelNotch(cards[4]);
    EXPECT_TRUE(isShownInRoom(cards[8], scroll));
    EXPECT_FALSE(isShownInRoom(cards[4], scroll));
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("home_page_nine_devices_scrolled.png")));

    // Dragging the empty space beside the last card pulls the grid back down.
    QWidget* viewport = scroll->viewport();
    // A point 40 pixels right of card 8, at half its height. It is empty because that card is
    // alone in its row, and it is given in viewport coordinates since the events go to the
    // viewport.
    const QPointF space = QPointF(cards[8]->mapTo(viewport, QPoint(cards[8]->width() + 40, cards[8]->height() / 2)));
    const int before = scroll->verticalScrollBar()->value();
    pageSendMouse(viewport, QEvent::MouseButtonPress, space, Qt::LeftButton);
    pageSendMouse(viewport, QEvent::MouseMove, space + QPointF(0, 60), Qt::LeftButton);
    pageSendMouse(viewport, QEvent::MouseButtonRelease, space + QPointF(0, 60), Qt::NoButton);
    // The content follows the pointer: 60 pixels down lowers the scroll value by 60.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), before - 60);

    const DeviceModel dragged = nine[0];
    // The three boxes answer differently for a device of room 301 in ward 3: its own room, another
    // room of the same ward (302) and a room of ward 5 (501).
    boxes[0]->dragEnteredWith(dragged);
    EXPECT_EQ(boxes[0]->dropState(), RoomDropState::sameRoom);
    boxes[1]->dragEnteredWith(dragged);
    EXPECT_EQ(boxes[1]->dropState(), RoomDropState::valid);
    boxes[2]->dragEnteredWith(dragged);
    EXPECT_EQ(boxes[2]->dropState(), RoomDropState::invalid);
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("home_page_drop_states.png")));
    EXPECT_EQ(RoomsWidget::roomAccentColor(RoomDropState::invalid), QColor(0xE0, 0x7A, 0x2F));
    EXPECT_EQ(RoomsWidget::roomAccentColor(RoomDropState::sameRoom), QColor(0x6C, 0x6C, 0x6C));
    boxes[2]->dragLeft();
    EXPECT_EQ(boxes[2]->dropState(), RoomDropState::idle);
}

// Follows the fifth card, which is laid out and not hidden in Qt's sense, but lies below its
// room's one-row window.
TEST_F(MainPageTest, ACardOutOfSightIsNotRedrawnUntilItComesBackWithItsLatestVitals)
{
    std::vector<DeviceModel> six;
    for (int i = 1; i <= 6; ++i) {
        six.push_back(pageOnline(i, QStringLiteral("QV%1").arg(i), 301, QString::number(i)));
    }
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", six)}; });
    MainPage* page = showPage();
    const auto cards = page->roomsWidget()->roomBoxes().at(0)->cards();
    ASSERT_EQ(cards.size(), 6u);
    RoomDeviceCard* hidden = cards[4];
    auto* scroll = page->roomsWidget()->roomBoxes().at(0)->findChild<QScrollArea*>(QStringLiteral("roomCardsScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_FALSE(isShownInRoom(hidden, scroll));
    test::PaintRecorder counter;
    hidden->installEventFilter(&counter);
    test::UpdateRequestCounter requests;
    // Installed on the window, as that is where a request for a new frame arrives; a card asking
    // for an update it cannot show would be noticed here.
    window.installEventFilter(&requests);
    QCoreApplication::processEvents();
    counter.clear();
    // Both counters are reset only after the pending events are processed, so the work of showing
    // the page is not charged to the message.
    requests.count = 0;

    HrReplyMqtt hr;
    hr.sn = QStringLiteral("QV5");
    hr.hr = 93;
    hr.onbed = 1;
    controller->handleReceiveHR(hr);
    QCoreApplication::processEvents();
    EXPECT_EQ(hidden->heartRateText(), QStringLiteral("93"));
    EXPECT_EQ(requests.count, 0) << "nothing to draw: the window is not asked for a frame";
    EXPECT_EQ(counter.paints(hidden), 0);

    sendWheelNotch(cards[0]);
    QCoreApplication::processEvents();
    ASSERT_TRUE(isShownInRoom(hidden, scroll));
    // At least one paint, because the scroll may take more than one; the area check below demands
    // that together they cover the whole card.
    EXPECT_GE(counter.paints(hidden), 1);
    EXPECT_EQ(counter.area(hidden), hidden->rect()) << "drawn whole, with the reading that came while hidden";
}

// Cards out of sight leave a message's work until they are seen: scrolled into view, or shown again
// with the home, each shows at once, before any further event, what changed meanwhile (the record
// button of a recording that started, the vitals, the status panel of a device that went offline).
TEST_F(MainPageTest, ACardOutOfSightShowsWhatChangedTheMomentItIsSeenAgain)
{
    // The recording time below is compared to the second, so time must not move while the test
    // scrolls and hides the window.
    FakeClock frozen(SystemClock().now());
    test::ScopedClock scoped(frozen);
    std::vector<DeviceModel> six;
    for (int i = 1; i <= 6; ++i) {
        six.push_back(pageOnline(i, QStringLiteral("QV%1").arg(i), 301, QString::number(i)));
    }
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", six)}; });
    MainPage* page = showPage();
    RoomBox* box = page->roomsWidget()->roomBoxes().at(0);
    auto* scroll = box->findChild<QScrollArea*>(QStringLiteral("roomCardsScroll"));
    ASSERT_NE(scroll, nullptr);
    const auto cards = box->cards();
    ASSERT_FALSE(isShownInRoom(cards[4], scroll));
    // The state before the messages is asserted, so the later text can only come from a change
    // made while the card was out of sight.
    ASSERT_EQ(cards[4]->recordButton()->text(), QStringLiteral("开始记录"));
    ASSERT_TRUE(cards[4]->recordButton()->isVisibleTo(cards[4]));

    // Sends what a device reports when a recording has begun, then a new reading. The target card
    // must be out of sight when this is called.
    const auto changeWhileUnseen = [&](const QString& sn) {
        DeviceInfoMqtt recording = pageInfo(80);
        recording.deviceSn = sn;
        recording.curAcqStatus = DeviceInfoMqtt::curAcqRecordingBit;
        // The stamp is in whole seconds, so the milliseconds are divided by 1000. Cutting the
        // fraction moves the start back by less than a second, and with the frozen clock the
        // button still reads 00:01:05.
        recording.recordStartTimestamp = clock().now().addSecs(-65).msecsSinceEpoch() / 1000;
        controller->handleDeviceUpdate128(recording);
        HrReplyMqtt hr;
        hr.sn = sn;
        hr.hr = 151;
        hr.onbed = 1;
        controller->handleReceiveHR(hr);
    };

    // Scrolled into view.
    changeWhileUnseen(QStringLiteral("QV5"));
    // Scrolls to the top of the second row. No events are processed before the checks, because the
    // card must be up to date as soon as it is seen, not one loop later.
    scroll->verticalScrollBar()->setValue(cards[4]->y());
    ASSERT_TRUE(isShownInRoom(cards[4], scroll));
    EXPECT_EQ(cards[4]->recordButton()->text(), QStringLiteral("记录中 00:01:05"));
    EXPECT_EQ(cards[4]->heartRateText(), QStringLiteral("151"));

    // Shown again with the home: a reading and a device gone offline while the page was hidden.
    window.hide();
    changeWhileUnseen(QStringLiteral("QV6"));
    // Index 4 is QV5, whose last tick is moved back a minute. The quiet edit tells no widget, so
    // it is the heartbeat check below that has to bring the change out.
    controller->state().rooms.editQuietly(
        [](std::vector<RoomModel>& rooms) { rooms[0].devices[4].lastTickTime = clock().now().addSecs(-60); });
    controller->checkDeviceHeartbeat();
    window.show();
    // QV6 was still unseen with its messages and the checks run directly after show(), again
    // without processing events.
    EXPECT_EQ(cards[5]->recordButton()->text(), QStringLiteral("记录中 00:01:05"));
    EXPECT_FALSE(cards[4]->recordButton()->isVisibleTo(cards[4])) << "the offline panel covers the buttons";
}

// A card keeps its answer to whether it lies in view from one device message to the next: however
// it comes into view, by a scroll or not, the next reading after that is drawn; a card that left
// the screen with the home draws none.
TEST_F(MainPageTest, ACardThatCameIntoViewDrawsTheNextReadingHoweverItCame)
{
    struct Case
    {
        const char* name;
        QString sn;
        std::function<void(MainPage&)> bringIntoView;
    };

    // Finds the scroll bar of the outer list of rooms, not the one inside a room's grid.
    const auto listBar = [](MainPage& page) {
        return page.roomsWidget()->findChild<QScrollArea*>(QStringLiteral("roomsScroll"))->verticalScrollBar();
    };
    // QV6 sits alone in room 306, the last one, below the visible part of the list. QV1 is in the
    // first room, so it can be taken out of view only by hiding the window.
    const std::vector<Case> cases = {
        {"the room list scrolled", "QV6", [&](MainPage& page) { listBar(page)->setValue(listBar(page)->maximum()); }},
        {"the home shown again", "QV1", [this](MainPage&) { window.show(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RoomModel> rooms;
        for (int i = 1; i <= 6; ++i) {
            const QString number = QString::number(300 + i);
            rooms.push_back(pageRoom(300 + i, number, {pageOnline(i, QStringLiteral("QV%1").arg(i), 300 + i, "1")}));
        }
        // Set anew in each pass, since the readings of the pass before have changed the devices in
        // the state.
        controller->state().rooms.update([&](auto& list) { list = rooms; });
        window.resize(2560, 1600);
        MainPage* page = showPage();
        RoomDeviceCard* target = card(c.sn);
        ASSERT_NE(target, nullptr);
        if (c.sn == QStringLiteral("QV1")) {
            window.hide();
        }
        HrReplyMqtt hr;
        hr.sn = c.sn;
        hr.hr = 90;
        hr.onbed = 1;
        controller->handleReceiveHR(hr); // out of sight: left until the card is seen
        QCoreApplication::processEvents();
        // Confirms the starting point: the card must have noted that it is out of view while
        // handling a message, otherwise the next step would prove nothing.
        ASSERT_FALSE(liesInView(*target));

        c.bringIntoView(*page);
        QCoreApplication::processEvents();
        ASSERT_TRUE(liesInView(*target));
        test::PaintRecorder counter;
        // Installed only now, so the paints of coming into view are not mistaken for the drawing
        // of the next reading.
        target->installEventFilter(&counter);
        hr.hr = 97;
        controller->handleReceiveHR(hr);
        QCoreApplication::processEvents();
        EXPECT_EQ(target->heartRateText(), QStringLiteral("97"));
        EXPECT_GE(counter.paints(target), 1) << "the reading is drawn";

        // The opposite direction: the card was in view for the last message and must notice that
        // the window has gone.
        window.hide();
        counter.clear();
        hr.hr = 99;
        controller->handleReceiveHR(hr);
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints(target), 0);
        target->removeEventFilter(&counter);
        // A page left in the window would keep a card of the same object name, and card() could
        // return that one in the next pass.
        delete page;
    }
}

// A room box finds its own room again for each device message, even when the rooms changed places
// in the same list without a notice.
TEST_F(MainPageTest, ARoomBoxKeepsItsOwnRoomWhenTheRoomsChangePlacesQuietly)
{
    controller->state().rooms.update([](auto& rooms) {
        rooms = {pageRoom(301, "301", {pageOnline(1, "QV1", 301, "1")}),
                 pageRoom(302, "302", {pageOnline(2, "QV2", 302, "1")})};
    });
    MainPage* page = showPage();
    const auto boxes = page->roomsWidget()->roomBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    HrReplyMqtt hr;
    hr.sn = QStringLiteral("QV1");
    hr.hr = 80;
    hr.onbed = 1;
    // A first message lets the box find its room at index 0 and settle, so that the rebuild count
    // below is a fair start.
    controller->handleReceiveHR(hr);
    const int rebuilds = boxes[0]->rebuildCount();

    // After the swap index 0 holds room 302. A box that relied on its remembered position would
    // take that room's devices; it has to notice by the room id.
    controller->state().rooms.editQuietly([](std::vector<RoomModel>& rooms) { std::swap(rooms[0], rooms[1]); });
    hr.hr = 81;
    controller->handleReceiveHR(hr);
    EXPECT_EQ(boxes[0]->room().id, 301);
    EXPECT_EQ(boxes[0]->rebuildCount(), rebuilds) << "its devices are the same";
    ASSERT_EQ(boxes[0]->cards().size(), 1u);
    EXPECT_EQ(boxes[0]->cards()[0]->device().deviceNumber, QStringLiteral("QV1"));
    EXPECT_EQ(boxes[0]->cards()[0]->heartRateText(), QStringLiteral("81"));
}

// Every device message names its room, and the box looks at the room's record only for the first
// message after each notice of the rooms: a quiet change of the lists comes with one.
TEST_F(MainPageTest, ARoomBoxLooksAtItsRoomOnceAfterEachNoticeOfTheRooms)
{
    controller->state().rooms.update([](auto& rooms) {
        rooms = {pageRoom(301, "301", {pageOnline(1, "QV1", 301, "1"), pageOnline(2, "QV2", 301, "2")})};
    });
    MainPage* page = showPage();
    RoomBox* box = page->roomsWidget()->roomBoxes().front();
    HrReplyMqtt hr;
    hr.sn = QStringLiteral("QV1");
    hr.onbed = 1;
    int value = 60;
    // Steps through 60 to 99 and wraps: from 60 comes 60 + 1 % 40 = 61, from 99 comes 60 + 40 % 40
    // = 60. Neighbouring readings therefore differ, and value keeps the last one sent for the
    // check below.
    const auto send = [&](int count) {
        for (int i = 0; i < count; ++i) {
            value = 60 + (value - 59) % 40;
            hr.hr = value;
            controller->handleReceiveHR(hr);
        }
    };
    // Uses up the look that the notice from setting the rooms left due, so the fifty messages that
    // follow start from a steady state.
    send(1);
    const int checks = box->roomCheckCount();
    send(50);
    EXPECT_EQ(box->roomCheckCount(), checks) << "a steady room is not looked at again";

    controller->state().rooms.editQuietly([](std::vector<RoomModel>& rooms) { rooms[0].devices.pop_back(); });
    // Changes nothing itself but sends the notice that makes the earlier quiet removal of QV2
    // known.
    controller->state().rooms.update([](std::vector<RoomModel>&) {});
    send(3);
    // Three messages after one notice cost a single look, and that look is enough to drop the card
    // of the removed device.
    EXPECT_EQ(box->roomCheckCount(), checks + 1);
    ASSERT_EQ(box->cards().size(), 1u);
    EXPECT_EQ(box->cards()[0]->heartRateText(), QString::number(value));

    // A report that changes nothing on its card names its room all the same.
    controller->state().rooms.update([](std::vector<RoomModel>&) {});
    controller->handleReceiveHR(hr);
    EXPECT_EQ(box->roomCheckCount(), checks + 2);
}

// A lamp scrolled out of sight goes on blinking (its fade holds the time) without asking the
// window for a frame at every step; scrolled back it is drawn at once.
TEST_F(MainPageTest, ALampOutOfSightAsksForNoFramesUntilItComesBack)
{
    test::AlarmServiceHarness alarms{[] { return true; }};
    std::vector<DeviceModel> six;
    for (int i = 1; i <= 6; ++i) {
        six.push_back(pageOnline(i, QStringLiteral("QV%1").arg(i), 301, QString::number(i)));
    }
    alarms.allow({QStringLiteral("QV5")});
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", six)}; });
    MainPage* page = showPage();
    alarms.beat(QStringLiteral("QV5"), 1);
    const auto cards = page->roomsWidget()->roomBoxes().at(0)->cards();
    auto* scroll = page->roomsWidget()->roomBoxes().at(0)->findChild<QScrollArea*>(QStringLiteral("roomCardsScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_FALSE(isShownInRoom(cards[4], scroll));
    auto* lamp = cards[4]->findChild<DeviceAlarmLamp*>();
    ASSERT_NE(lamp, nullptr);
    ASSERT_TRUE(lamp->isFading());
    test::PaintRecorder counter;
    lamp->installEventFilter(&counter);
    test::UpdateRequestCounter requests;
    window.installEventFilter(&requests);
    const double first = lamp->opacity();
    // Waits until the fade has visibly moved, so that the counter is reset while the blinking is
    // under way.
    ASSERT_TRUE(waitUntil([&] { return lamp->opacity() != first; }));
    requests.count = 0;

    int steps = 0;
    double last = lamp->opacity();
    // Compares the opacity from one poll to the next. Several steps between two polls count as
    // one, so at least five steps have happened when this ends.
    ASSERT_TRUE(waitUntil([&] {
        steps += lamp->opacity() != last ? 1 : 0;
        last = lamp->opacity();
        return steps >= 5;
    }));
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(counter.paints(lamp), 0);

    sendWheelNotch(cards[0]);
    QCoreApplication::processEvents();
    ASSERT_TRUE(isShownInRoom(cards[4], scroll));
    EXPECT_GE(counter.paints(lamp), 1);
    // The first paint may come from the scroll alone; further paints show that the blinking drives
    // the drawing again.
    ASSERT_TRUE(waitUntil([&] { return counter.paints(lamp) >= 3; })) << "it blinks again in view";
}

TEST_F(MainPageTest, AnEmptyWardSaysWhichWardHasNoRooms)
{
    auto& store = registry().put(std::make_shared<UserStore>());
    // The empty name stands for a profile without a ward, where the notice falls back to the
    // general wording 该科室.
    for (const QString& wardName : {QStringLiteral("心内科"), QString()}) {
        SCOPED_TRACE(wardName.toStdString());
        UserLoginResponseEntity profile;
        profile.wardName = wardName;
        store.profile.set(profile);
        // Built anew in each pass after the profile is set, with a controller that has been given
        // no rooms.
        RoomsWidget rooms(*controller, {});
        const QString expected =
            wardName.isEmpty() ? QStringLiteral("该科室未设置房间") : QStringLiteral("心内科 未设置房间");
        EXPECT_EQ(rooms.notice()->text(), expected + QStringLiteral("\n请联系管理员设置房间"));
    }
    // The fixture takes back only its own controller, so the store registered here has to be
    // removed by the test.
    registry().remove<UserStore>({}, true);
}

// Runs the same preview request under both editions and expects a floating panel in just one of
// them.
TEST_F(MainPageTest, OnlyTheFullEditionFloatsThePreviewWindow)
{
    DeviceModel previewed = pageOnline(1, "QV1", 301, "1");
    controller->state().rooms.update([&](auto& rooms) { rooms = {pageRoom(301, "301", {previewed})}; });
    for (const AppEdition edition : {AppEdition::simple, AppEdition::full}) {
        Global::overrideEditionForTesting(edition);
        // The simple pass ends with the preview serial still set; clearing it here keeps the next
        // page from starting with an open preview.
        controller->state().previewSn.set(QString());
        MainPage* page = showPage();
        controller->state().previewRoom.update([&](auto& value) { value = pageRoom(301, "301"); });
        controller->state().previewDevice.update([&](auto& value) { value = previewed; });
        // Set last, because it is what opens the panel, and room and device must already be in
        // place when the page reacts.
        controller->state().previewSn.set(QStringLiteral("QV1"));
        EXPECT_EQ(page->previewPanel() != nullptr, edition == AppEdition::full);
        if (edition == AppEdition::full) {
            EXPECT_TRUE(test::savePicture(window, QStringLiteral("home_page_preview_window.png")));
            controller->state().previewSn.set(QString());
            // Clearing the serial closes the preview at once: the page gives up its panel without
            // waiting for events.
            EXPECT_EQ(page->previewPanel(), nullptr);
        }
        delete page;
    }
}

TEST_F(MainPageTest, ThePreviewWindowsTitlesFollowItsBedRoomAndPatient)
{
    Global::overrideEditionForTesting(AppEdition::full);
    DeviceModel previewed = pageOnline(1, "QV1", 301, "1");
    // With the display name equal to the serial the title reads QV1 alone, without the serial in
    // brackets.
    previewed.displayName = QStringLiteral("QV1");
    controller->state().rooms.update([&](auto& rooms) {
        rooms = {pageRoom(301, "301", {previewed}), pageRoom(302, "302")};
    });
    MainPage* page = showPage();
    controller->state().previewRoom.update([&](auto& value) { value = pageRoom(301, "301"); });
    controller->state().previewDevice.update([&](auto& value) { value = previewed; });
    controller->state().previewSn.set(QStringLiteral("QV1"));
    ASSERT_NE(page->previewPanel(), nullptr);
    auto* title = page->previewPanel()->findChild<ElidedLabel*>(QStringLiteral("panelTitleLabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->toolTip().endsWith(QStringLiteral("未绑定病人 ｜ 301 / 1床"))) << title->toolTip().toStdString();

    // Moved to bed 2 of room 302 with a patient: the same window, new titles.
    DeviceModel moved = previewed;
    moved.roomId = 302;
    moved.bedNumber = QStringLiteral("2");
    moved.patient = pagePatient("张伟", "66", 1, 1001);
    moved.patientId = 1001;
    // Kept to compare afterwards. The title pointer above belongs to this panel, so reading it
    // later relies on the panel not being replaced.
    DraggableResizablePanel* before = page->previewPanel();
    controller->syncActivePreviewIdentity(moved, pageRoom(302, "302"));
    EXPECT_EQ(page->previewPanel(), before);
    // The tooltip holds the full title whatever fits in the label, and the accessible name has to
    // match it.
    EXPECT_EQ(title->toolTip(), QStringLiteral("实时心电图 ｜ 设备：QV1 ｜ 病人：张伟 ｜ 302 / 2床"));
    EXPECT_EQ(title->accessibleName(), title->toolTip());
    // Narrows the panel until the full title no longer fits. The label then switches to the
    // compact title instead of cutting the full one, once the events below have carried out the
    // new layout.
    page->previewPanel()->resize(AppScale::w(560), page->previewPanel()->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(title->text(), QStringLiteral("实时心电图 ｜ QV1 ｜ 张伟 ｜ 2床"));
    controller->state().previewSn.set(QString());
}

} // namespace
} // namespace qv
