// Draws the pictures of the manual from the station's own widgets, offscreen, over the local
// ward's data (the rooms, devices and patients of 心内科 that tools/ward_sim serves), and lists the
// manuals the help reader expects:
//
//   manual_pictures OUTPUT_FOLDER
//
// writes OUTPUT_FOLDER/<name>.png for each picture and OUTPUT_FOLDER/editions.txt. A picture whose
// bytes are unchanged is left alone, so the pages are drawn again only when a picture changed.
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_player.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/storage_service.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/alarm_status_overlay.h"
#include "core/mqtt/mqtt_connection_status.h"
#include "global/global.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/frame/sign_in/sign_in_controller.h"
#include "pages/frame/sign_in/sign_in_page.h"
#include "pages/help/manual_definition.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "pages/main/room_device_card.h"
#include "pages/report/upload_main/widgets/device_card.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using namespace qv;

// Returns false so that a caller can report and give up in one statement.
bool failWith(const QString& message)
{
    std::fprintf(stderr, "manual_pictures: %s\n", qUtf8Printable(message));
    return false;
}

bool writeIfChanged(const QString& path, const QByteArray& bytes)
{
    // A file that cannot be opened, as on a first run, counts as changed and is written.
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes) {
        return true;
    }
    QSaveFile file(path);
    // QSaveFile writes beside the target and replaces it only on commit, so a failed or short
    // write leaves the old file whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return failWith(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return true;
}

bool savePicture(const QDir& folder, const QString& name, const QImage& image)
{
    if (image.isNull()) {
        return failWith(QStringLiteral("the picture %1 came out empty").arg(name));
    }
    // Encoded in memory first, because the comparison with the file on disk is made on the
    // finished PNG bytes.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return failWith(QStringLiteral("cannot encode %1").arg(name));
    }
    return writeIfChanged(folder.filePath(name + QStringLiteral(".png")), buffer.data());
}

// Callers pass the result of findChild straight in, so a widget whose object name has changed
// arrives here as null and stops the run with the picture's name. grab paints the widget with its
// children and nothing around it, which makes a crop of a card out of the full window.
bool saveWidget(const QDir& folder, const QString& name, QWidget* widget)
{
    if (widget == nullptr) {
        return failWith(QStringLiteral("the picture %1 has no widget to draw").arg(name));
    }
    return savePicture(folder, name, widget->grab().toImage());
}

// The format is the one manual_pages reads: four tab-separated fields for an edition, three for a
// chapter. Chapters must follow their own edition, since the reader adds each to the last edition
// seen, and a tab or line break inside a title would make the line unreadable there.
bool writeEditions(const QDir& folder)
{
    QByteArray text;
    for (const ManualDefinition* manual : {&ManualDefinition::simpleEdition(), &ManualDefinition::fullEdition()}) {
        // The last part of the asset path names the edition's folder: a path "a/b/c" gives "c".
        const QString name = manual->assetFolder.section(QLatin1Char('/'), -1);
        text += QStringLiteral("edition\t%1\t%2\t%3\n").arg(name, manual->title).arg(manual->pageCount).toUtf8();
        for (const ManualChapter& chapter : manual->chapters) {
            text += QStringLiteral("chapter\t%1\t%2\n").arg(chapter.title).arg(chapter.startPage).toUtf8();
        }
    }
    return writeIfChanged(folder.filePath(QStringLiteral("editions.txt")), text);
}

// The pictures are silent: the alarm service plays nothing and leaves the volume alone.
class SilentAlarmPlayer : public AlarmSoundPlayer
{
public:
    // The overrides of this class finish at once, so a service that awaits them is not held up.
    QCoro::Task<> playBurst(AlarmSoundLevel) override
    {
        co_return;
    }

    QCoro::Task<> stop() override
    {
        co_return;
    }

    QCoro::Task<> dispose() override
    {
        co_return;
    }
};

// Drawing the alarm pictures must not raise the volume of the machine that builds the manual, so
// acquire, enforce and release finish without doing anything.
class UntouchedVolume : public AlarmSystemVolumeController
{
public:
    QCoro::Task<> acquireMaximumVolume() override
    {
        co_return;
    }

    QCoro::Task<> enforceMaximumVolume() override
    {
        co_return;
    }

    QCoro::Task<> releaseMaximumVolume() override
    {
        co_return;
    }
};

// Lets timers and animations of the shown widgets run their course.
void settle(std::chrono::milliseconds time)
{
    // processEvents would handle only what is due now; running a loop until the single shot quits
    // it also lets timers that fall due within the given time fire.
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The serial number has to be that of a device on the page: drawHome raises three alarms and then
// crops the card of one of those devices.
ActiveDeviceAlarm
wardAlarm(const QString& sn, int status, const QString& reason, const QString& room, const QString& patient)
{
    ActiveDeviceAlarm alarm;
    alarm.sn = sn;
    alarm.alarmStatus = status;
    alarm.reasonLabels = {reason};
    alarm.receivedAt = qv::clock().now();
    alarm.roomName = room;
    alarm.patientName = patient;
    return alarm;
}

PatientModel wardPatient(std::int64_t id, const QString& name, const QString& number, const QString& age, int gender)
{
    PatientModel p;
    p.id = id;
    // The same ward number and name stand in wardDevice and wardRoom; change them in all three
    // together.
    p.wardId = 3;
    p.wardName = QStringLiteral("心内科");
    p.patientNumber = number;
    p.name = name;
    p.age = age;
    p.gender = gender;
    return p;
}

// Gives a device with nothing wrong: alive, a tick at the current time, signal board attached, on
// the bed. drawHome changes one or two fields of it for each state it wants to show, so a changed
// default here shows up in many cards.
DeviceModel wardDevice(std::int64_t id, const QString& sn, std::optional<std::int64_t> roomId, const QString& bed)
{
    DeviceModel d;
    d.id = id;
    d.deviceNumber = sn;
    d.displayName = QStringLiteral("心内科床旁监护") + QString::number(id);
    d.roomId = roomId;
    d.wardId = 3;
    d.wardName = QStringLiteral("心内科");
    d.bedNumber = bed;
    d.alive = true;
    // The clock is the fixed one set in main, so this tick is exactly zero seconds old however
    // long the drawing takes.
    d.lastTickTime = qv::clock().now();
    DeviceInfoMqtt info;
    info.batteryPercent = 86;
    info.boxAttached = 1;
    info.sdCardStatus = 1;
    info.reserved6 = QByteArray(1, static_cast<char>(4)); // full Wi-Fi bars
    // Must be set for every device, as drawHome reaches through it to switch one signal board off.
    d.deviceInfoMqtt = info;
    d.hr = 72;
    d.resp = 16;
    d.motion = 2;
    d.hasBedStatus = true;
    d.onbed = 1;
    return d;
}

// The number and name come from the id: 301 gives "301" and "病房301". The id must equal the roomId
// of the devices passed in; nothing here checks it.
RoomModel wardRoom(std::int64_t id, std::vector<DeviceModel> devices)
{
    RoomModel r;
    r.id = id;
    r.roomNumber = QString::number(id);
    r.roomName = QStringLiteral("病房") + r.roomNumber;
    r.wardId = 3;
    r.wardName = QStringLiteral("心内科");
    r.isExpanded = true;
    r.devices = std::move(devices);
    return r;
}

// The ward home of 心内科: room 301 with 张伟 and 王芳, room 302 with a bed whose device is
// unstable and one whose signal board is off, room 303 with 刘洋 off the bed and one device gone
// offline; the spare device waits in the unassigned strip.
bool drawHome(const QDir& folder, AppEdition edition, const QString& prefix)
{
    // Set before the controller and the page are made, so both are built under this edition.
    Global::overrideEditionForTesting(edition);
    auto* controller = &registry().put(std::make_shared<MainController>());
    Global::mqttConnectionStatus().set(MqttConnectionStatus::connected);

    DeviceModel zhang = wardDevice(1, QStringLiteral("QV2401000101"), 301, QStringLiteral("1"));
    zhang.patient = wardPatient(1001, QStringLiteral("张伟"), QStringLiteral("ZY2025030101"), QStringLiteral("66"), 1);
    // The id stands beside the patient record as well as in it, and the two must agree.
    zhang.patientId = 1001;
    DeviceModel wang = wardDevice(2, QStringLiteral("QV2401000102"), 301, QStringLiteral("2"));
    wang.patient = wardPatient(1002, QStringLiteral("王芳"), QStringLiteral("ZY2025030102"), QStringLiteral("61"), 2);
    wang.patientId = 1002;
    wang.hr = 88;
    wang.resp = 19;
    DeviceModel unstable = wardDevice(3, QStringLiteral("QV2401000103"), 302, QStringLiteral("1"));
    // Still alive, but its last tick is six seconds old. The offline device below is the reverse:
    // a fresh tick, with alive set to false.
    unstable.lastTickTime = qv::clock().now().addSecs(-6);
    DeviceModel board = wardDevice(6, QStringLiteral("QV2401000106"), 302, QStringLiteral("2"));
    board.deviceInfoMqtt->boxAttached = 0;
    DeviceModel liu = wardDevice(4, QStringLiteral("QV2401000104"), 303, QStringLiteral("1"));
    liu.patient = wardPatient(1004, QStringLiteral("刘洋"), QStringLiteral("ZY2025030104"), QStringLiteral("77"), 1);
    liu.patientId = 1004;
    liu.onbed = 0;
    DeviceModel offline = wardDevice(7, QStringLiteral("QV2401000107"), 303, QStringLiteral("2"));
    offline.alive = false;
    controller->state().rooms.update([&](auto& rooms) {
        // The rooms take copies, so any change to a device has to come before this line.
        rooms = {wardRoom(301, {zhang, wang}), wardRoom(302, {unstable, board}), wardRoom(303, {liu, offline})};
    });
    // No room and an empty bed number: this device goes into emptyDevices and not into a room.
    DeviceModel spare = wardDevice(5, QStringLiteral("QV2401000105"), std::nullopt, QString());
    spare.displayName = QStringLiteral("心内科备用监护");
    controller->state().emptyDevices.update([&](auto& list) { list = {spare}; });

    QWidget window;
    window.setObjectName(QStringLiteral("manualHomeWindow"));
    window.setStyleSheet(QStringLiteral("#manualHomeWindow{background:#EEF1F8;}"));
    window.resize(2560, 1600); // the design size: a card crop is as large as the station draws it
    auto* page = new MainPage(*controller, {}, {}, &window);
    // The window has no layout, so the page has to be given its size by hand.
    page->setGeometry(window.rect());
    window.show();
    // Runs the events that building and showing the page have posted, such as pending layouts,
    // before the first picture is taken.
    QCoreApplication::processEvents();

    const auto card = [&](const QString& sn) {
        // Searches the window anew on each call, so the same lambda later finds the cards of the
        // alarm page.
        return window.findChild<QWidget*>(QStringLiteral("room-device-") + sn);
    };
    // The chain stops at the first picture that fails, and those after it are not written.
    const bool drawn =
        saveWidget(folder, prefix + QStringLiteral("home_rooms"), &window)
        && saveWidget(folder, prefix + QStringLiteral("home_card"), card(QStringLiteral("QV2401000101")))
        && saveWidget(folder, prefix + QStringLiteral("home_card_off_bed"), card(QStringLiteral("QV2401000104")))
        && saveWidget(folder, prefix + QStringLiteral("home_card_unstable"), card(QStringLiteral("QV2401000103")))
        && saveWidget(folder, prefix + QStringLiteral("home_card_board"), card(QStringLiteral("QV2401000106")))
        && saveWidget(folder, prefix + QStringLiteral("home_card_offline"), card(QStringLiteral("QV2401000107")))
        && saveWidget(folder,
                      prefix + QStringLiteral("home_unassigned"),
                      window.findChild<QWidget*>(QStringLiteral("emptyDeviceWidget")));
    // Deleted at once and not later: the alarm page names its cards alike, and a search would
    // otherwise find the old cards without alarms.
    delete page;
    if (!drawn) {
        return false;
    }

    // The same ward with three devices in alarm, a signed-in nurse and the alarm panel over it.
    auto* users = &registry().put(std::make_shared<UserStore>());
    users->isLogin.set(true);
    auto* alarms = &registry().put(std::make_shared<AlarmSoundService>(
        std::make_unique<AlarmSoundCoordinator>(std::make_shared<SilentAlarmPlayer>(),
                                                std::make_shared<UntouchedVolume>()),
        [] { return true; }));
    AlarmStatusOverlay::setStackAnimationDuration(std::chrono::milliseconds(0));
    // Made without a parent and handed to the overlay, a child of the window; card() reaches its
    // cards only as descendants of that window.
    auto* alarmPage = new MainPage(*controller, {}, {});
    auto* overlay = new AlarmStatusOverlay(alarmPage, &window);
    overlay->setGeometry(window.rect());
    overlay->show();
    alarms->activeAlarms.set({
        wardAlarm(QStringLiteral("QV2401000102"),
                  1,
                  QStringLiteral("心率超限"),
                  QStringLiteral("301"),
                  QStringLiteral("王芳")),
        wardAlarm(QStringLiteral("QV2401000104"),
                  2,
                  QStringLiteral("电量过低"),
                  QStringLiteral("303"),
                  QStringLiteral("刘洋")),
        wardAlarm(QStringLiteral("QV2401000101"),
                  3,
                  QStringLiteral("SD 卡路径不存在/不可用"),
                  QStringLiteral("301"),
                  QStringLiteral("张伟")),
    });
    // Longer than a single round of events, so that delayed updates of the panel and cards are in
    // the picture.
    settle(std::chrono::milliseconds(400));
    const bool alarmDrawn =
        saveWidget(folder, prefix + QStringLiteral("home_alarm"), &window)
        && saveWidget(folder,
                      prefix + QStringLiteral("alarm_panel"),
                      window.findChild<QWidget*>(QStringLiteral("alarm-status-panel")))
        && saveWidget(folder, prefix + QStringLiteral("home_card_alarm"), card(QStringLiteral("QV2401000102")));
    // The widgets go before the services and the controller they were built on. The services then
    // leave in reverse order of their registration, and the edition and connection state are put
    // back, because main calls this function again for the other edition.
    delete overlay;
    registry().remove<AlarmSoundService>({}, true);
    registry().remove<UserStore>({}, true);
    Global::overrideEditionForTesting(std::nullopt);
    Global::mqttConnectionStatus().set(MqttConnectionStatus::idle);
    registry().remove<MainController>({}, true);
    return alarmDrawn;
}

// The sign-in page of the edition, empty, in a window of a common desktop size.
bool drawSignIn(const QDir& folder, AppEdition edition, const QString& prefix)
{
    Global::overrideEditionForTesting(edition);
    // The scale is set to the window's own size before the page is built, and put back to the size
    // main chose once the picture is taken.
    AppScale::setScreenSize(QSizeF(1440, 900));
    registry().put(std::make_shared<SignInController>());
    // Declared outside the block so that the block's end destroys the window, and the page with
    // it, before the controller is removed below.
    bool drawn = false;
    {
        QWidget window;
        window.resize(1440, 900);
        auto* page = new SignInPage(&window);
        page->setGeometry(window.rect());
        window.show();
        settle(std::chrono::milliseconds(100));
        drawn = saveWidget(folder, prefix + QStringLiteral("sign_in"), &window);
    }
    registry().remove<SignInController>({}, true);
    AppScale::setScreenSize(QSizeF(2560, 1600));
    Global::overrideEditionForTesting(std::nullopt);
    return drawn;
}

// Two devices of the data centre, one online and one offline, as its device grid lays them out.
bool drawDataCentreCards(const QDir& folder)
{
    QWidget row;
    row.setObjectName(QStringLiteral("manualDataCentreRow"));
    row.setStyleSheet(QStringLiteral("#manualDataCentreRow{background:#EEF1F8;}"));
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(20);
    DeviceModel online = wardDevice(1, QStringLiteral("QV2401000101"), 301, QStringLiteral("1"));
    online.patient = wardPatient(1001, QStringLiteral("张伟"), QStringLiteral("ZY2025030101"), QStringLiteral("66"), 1);
    DeviceModel offline = wardDevice(7, QStringLiteral("QV2401000107"), 303, QStringLiteral("2"));
    offline.alive = false;
    for (const auto& [device, isOnline] : {std::pair{online, true}, std::pair{offline, false}}) {
        // The card gets a device copy of its own through the shared pointer, so it does not depend
        // on the loop's temporary list.
        auto* card = new upload::DeviceCard(std::make_shared<DeviceModel>(device), isOnline, false, {});
        // Two cards of 440, a gap of 20 and margins of 16 make the row 932 by 288 pixels. That is
        // under the 1000 of a manual page, so it is not shrunk there.
        card->setFixedSize(440, 256);
        layout->addWidget(card);
    }
    row.show();
    QCoreApplication::processEvents();
    // The name has no edition prefix: one picture serves both manuals.
    return saveWidget(folder, QStringLiteral("data_centre_devices"), &row);
}

} // namespace

int main(int argc, char** argv)
{
    // The ward's zone and one fixed morning: the times the pictures show stay the same from build to
    // build, so the pages around them are not encoded again.
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library take up the new TZ value; it has to run before the first conversion to
    // local time.
    tzset();
    // The seconds are counted in UTC, where it is 01:30; Shanghai is eight hours ahead. The factor
    // turns them into microseconds.
    const FakeClock morning(DateTime::fromMicrosSinceEpoch(1741397400LL * 1000000, true)); // 2025-03-08 09:30
    setClock(&morning);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: manual_pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QApplication::arguments().at(1));
    // The path "." creates the output folder itself, along with any parents it needs, and succeeds
    // when it already exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        failWith(QStringLiteral("cannot create %1").arg(folder.path()));
        return 1;
    }
    // The widgets read the station's storage; a throw-away one serves.
    QTemporaryDir storageFolder;
    auto storage =
        std::make_shared<StorageService>(storageFolder.path(), std::make_unique<test::InMemorySecureStorageBackend>());
    // Blocks until the storage is ready, so nothing can fetch it from the registry half set up.
    // Waiting needs an event loop and so the QApplication made above.
    QCoro::waitFor(storage->init());
    registry().put(storage, {}, true);
    AppScale::setScreenSize(QSizeF(2560, 1600));
    AppTheme::apply(); // the station's palette and font, as its root view sets them

    // Each edition's manual shows that edition's home: only the full one previews ECG.
    const bool ok = writeEditions(folder) && drawHome(folder, AppEdition::simple, QStringLiteral("tavrin_"))
                    && drawHome(folder, AppEdition::full, QStringLiteral("korlith_")) && drawDataCentreCards(folder)
                    && drawSignIn(folder, AppEdition::simple, QStringLiteral("tavrin_"))
                    && drawSignIn(folder, AppEdition::full, QStringLiteral("korlith_"));
    // The registered objects are released while the QApplication and the storage folder still
    // exist.
    registry().reset();
    // The clock lives on this function's stack, so the global pointer to it is cleared before it
    // goes.
    setClock(nullptr);
    return ok ? 0 : 1;
}
