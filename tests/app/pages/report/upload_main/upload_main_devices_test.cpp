/*
 * Runs the upload page's controller against the fake back-end to check how device records, lists,
 * filters and ward rights follow the server and the devices. Each test signs in before start(),
 * because the account decides which wards and devices are loaded. Heartbeats and device
 * information then go mostly straight to the controller's handlers, and the outcome is read from
 * the page state: deviceList with the full set, onlineDevices and offlineDevices with the filtered
 * split of it. Time stands on a fake clock that the tests advance by hand, so the age of a
 * heartbeat is known exactly when a reload or the silence check judges it.
 */
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/latest_device_cache.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"
#include "toolkit/json.h"
#include "upload_main_fixture.h"
#include "upload_main_test_peer.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using DevicesPeer = UploadMainControllerTestPeer;
using qv::test::await;
using qv::test::waitUntil;

const QString devicesBed101 = QStringLiteral("QV2401000101"); // room 301, 张伟
const QString devicesBed102 = QStringLiteral("QV2401000102"); // room 301, 王芳
const QString devicesBed103 = QStringLiteral("QV2401000103"); // room 302
// The order is the server's, and whole lists are compared with it, so a device added to the
// back-end's data also needs its place here. The first five belong to ward 3, the last two to ward
// 5.
const QStringList allDevices = {QStringLiteral("QV2401000101"),
                                QStringLiteral("QV2401000102"),
                                QStringLiteral("QV2401000103"),
                                QStringLiteral("QV2401000104"),
                                QStringLiteral("QV2401000105"),
                                QStringLiteral("QV2401000201"),
                                QStringLiteral("QV2401000202")};

// The receive time is a parameter rather than the clock's present, so a test can hand over a
// heartbeat that is already seconds old.
DeviceHeartbeatMqtt heartbeat(const QString& sn, const DateTime& at)
{
    DeviceHeartbeatMqtt beat;
    beat.sn = sn;
    beat.receivedAt = at;
    return beat;
}

// The division drops everything below a millisecond: 1'234'567 µs becomes 1234 ms and ends in
// 01.234. A time that must compare equal after the trip through the server has to be in whole
// milliseconds beforehand.
QString utcText(const DateTime& time)
{
    return QDateTime::fromMSecsSinceEpoch(time.microsSinceEpoch() / 1000, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

class UploadMainDevicesTest : public test::UploadMainFixture
{
protected:
    // Online devices come first, so the order shifts when a device changes state: with only 102
    // online the result starts 102, 101, 103.
    [[nodiscard]] QStringList shownSns() const
    {
        return sns(state().onlineDevices.get()) + sns(state().offlineDevices.get());
    }

    // Near the real time: the back-end refuses requests stamped far from its own clock.
    FakeClock m_clock{SystemClock().now()};
    // Built from m_clock and therefore declared after it; members are destroyed in reverse order,
    // so this one is gone before the clock it was given.
    qv::test::ScopedClock m_scopedClock{m_clock};
};

// Takes one heartbeat across the 10 s limit with two reloads: it is 2 s old at the start, 2 + 4 =
// 6 s at the first reload and 6 + 5 = 11 s at the second.
TEST_F(UploadMainDevicesTest, FirstLoadShowsTheServersStateAndReloadsKeepOnlyRecentLiveState)
{
    // Whole milliseconds, as the server's text carries them.
    const DateTime serverTick = DateTime::fromMicrosSinceEpoch((m_clock.now().microsSinceEpoch() / 1000 - 2000) * 1000);
    // Set before start(), so that the very first load already carries the connection and its time.
    m_ward->setDeviceConnection(devicesBed101, true, utcText(serverTick));
    signInAsSuperAdmin();
    start();

    // As the server reports them, in its order.
    EXPECT_EQ(sns(state().deviceList.get()), allDevices);
    EXPECT_EQ(sns(state().onlineDevices.get()), QStringList{devicesBed101});
    EXPECT_EQ(device(devicesBed101)->lastTickTime->microsSinceEpoch(), serverTick.microsSinceEpoch());
    EXPECT_EQ(device(devicesBed101)->room->id, 301);
    // This device stands in no room, which the record shows as a null pointer; code that reads
    // room->id has to check for that.
    EXPECT_EQ(device(QStringLiteral("QV2401000105"))->room, nullptr);

    // Live state on the shown records; an unlisted device is known to the device link.
    device(devicesBed101)->isChecked = true;
    // The server knows nothing of these values, so finding them after the reload shows that they
    // were carried over from the old record.
    device(devicesBed101)->hr = 72;
    device(devicesBed101)->resp = 18;
    m_ward->addDevice(QStringLiteral("QV2401000106"), QStringLiteral("心内科床旁监护6"), 3);
    m_ward->placeDevice(QStringLiteral("QV2401000106"), 302, QStringLiteral("2"));
    DeviceInfoMqtt cached;
    cached.deviceSn = QStringLiteral("QV2401000106");
    cached.batteryPercent = 55;
    // Filled before the reload, because the new device gets its first record there and has had no
    // handler call of its own to bring it a battery level.
    Global::latestDeviceCache().upsertDeviceInfo(cached, m_clock.now());
    // One second old now and 5 s old after the 4 s advance, so still within the limit when the
    // reload reads it.
    Global::latestDeviceCache().noteHeartbeat(QStringLiteral("QV2401000106"), m_clock.now().addSecs(-1), 0);
    // The server now calls 101 offline with an unchanged time, so if the device is alive after the
    // reload, that cannot be the server's flag.
    m_ward->setDeviceConnection(devicesBed101, false, utcText(serverTick));

    // 6 s after its heartbeat the device still counts as alive, whatever the server says.
    m_clock.advance(4s);
    await(m_controller->getRoomsAndDevices());
    // Looked up again after the reload, since a reload may put a new record in the place of the
    // old one.
    const DeviceRef kept = device(devicesBed101);
    EXPECT_TRUE(kept->alive);
    EXPECT_TRUE(kept->isChecked);
    EXPECT_EQ(kept->hr, 72);
    EXPECT_EQ(kept->resp, 18);
    EXPECT_EQ(kept->lastTickTime->microsSinceEpoch(), serverTick.microsSinceEpoch());
    const DeviceRef added = device(QStringLiteral("QV2401000106"));
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->alive);
    ASSERT_TRUE(added->deviceInfoMqtt.has_value());
    EXPECT_EQ(added->deviceInfoMqtt->batteryPercent, 55);
    EXPECT_EQ(added->room->id, 302);

    // 11 s after it, the reload leaves the server's word, and the check mark goes with the device.
    m_clock.advance(5s);
    await(m_controller->getRoomsAndDevices());
    EXPECT_FALSE(device(devicesBed101)->alive);
    EXPECT_FALSE(device(devicesBed101)->isChecked);
    // Going offline ends the live state and the check mark, but the last heart rate stays on the
    // record.
    EXPECT_EQ(device(devicesBed101)->hr, 72);
    EXPECT_TRUE(sns(state().offlineDevices.get()).contains(devicesBed101));
}

// At the check the three heartbeats are 10.5 s, 5 s and 2 s old, so only the first is past the
// limit.
TEST_F(UploadMainDevicesTest, TheOneSecondCheckTakesSilentDevicesOfflineOnly)
{
    signInAsSuperAdmin();
    start();
    const DateTime now = m_clock.now();
    // 10'500'000 µs are 10.5 s. The handler does not judge the age: the device goes online even
    // with this old heartbeat, and it is the check that takes it off again.
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed101, now.addMicros(-10'500'000)));
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed102, now.addSecs(-5)));
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed103, now.addSecs(-2)));
    EXPECT_EQ(sns(state().onlineDevices.get()), (QStringList{devicesBed101, devicesBed102, devicesBed103}));

    // 101 is checked, read and listed.
    device(devicesBed101)->isChecked = true;
    // Gives 101 a listing and a pending read, so that the check has something of each to clear
    // away.
    DirectoryResult listing;
    listing.sn = devicesBed101;
    state().directoryResults.update([&](DirectoryList& list) { list.push_back(listing); });
    DevicesPeer::awaitDirectory(*m_controller, devicesBed101);
    ASSERT_TRUE(state().isWaitingDirectory.get());

    // Called through the peer, so exactly one pass at a known time lies between the state above
    // and the expectations below.
    DevicesPeer::checkDeviceHeartbeat(*m_controller);
    EXPECT_FALSE(device(devicesBed101)->alive);
    EXPECT_FALSE(device(devicesBed101)->isChecked);
    // A device that goes offline takes its directory work with it: the listing, the entry among
    // the waiting devices and the mark that it is being read. As no other device is waited for,
    // the waiting flag falls too.
    EXPECT_TRUE(state().directoryResults.get().empty());
    EXPECT_FALSE(state().showFileList.get());
    EXPECT_TRUE(DevicesPeer::directoryWaitingSns(*m_controller).isEmpty());
    EXPECT_TRUE(state().readingDeviceSns.get().isEmpty());
    EXPECT_FALSE(state().isWaitingDirectory.get());
    EXPECT_EQ(state().directoryWaitingText.get(), QStringLiteral("正在等待目录返回..."));
    // 5 s silent is a weak network, still alive; each list holds the very record of deviceList.
    EXPECT_EQ(sns(state().onlineDevices.get()), (QStringList{devicesBed102, devicesBed103}));
    EXPECT_EQ(state().onlineDevices.get().front(), device(devicesBed102));
    EXPECT_TRUE(sns(state().offlineDevices.get()).contains(devicesBed101));
    EXPECT_EQ(state().offlineDevices.get().front(), device(devicesBed101));

    // Only a heartbeat brings it back.
    m_clock.advance(1s);
    // The heartbeat is 11.5 s old by now; a further pass leaves the device offline and does not
    // toggle it back.
    DevicesPeer::checkDeviceHeartbeat(*m_controller);
    EXPECT_FALSE(device(devicesBed101)->alive);
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed101, m_clock.now()));
    // 101 is first again although it came back last: the online list follows the order of
    // deviceList, not the order of the heartbeats.
    EXPECT_EQ(sns(state().onlineDevices.get()), (QStringList{devicesBed101, devicesBed102, devicesBed103}));
}

TEST_F(UploadMainDevicesTest, HeartbeatsMatchTrimmedAndDeviceInformationExactly)
{
    signInAsSuperAdmin();
    start();
    // Blanks trim to an empty number, and the second number is not in the list. Both heartbeats
    // are dropped without creating a record.
    m_controller->handleDeviceHeartbeat132(heartbeat(QStringLiteral("   "), m_clock.now()));
    m_controller->handleDeviceHeartbeat132(heartbeat(QStringLiteral("QV9999999999"), m_clock.now()));
    EXPECT_TRUE(state().onlineDevices.get().empty());

    m_controller->handleDeviceHeartbeat132(heartbeat(QStringLiteral(" QV2401000103 "), m_clock.now()));
    EXPECT_TRUE(device(devicesBed103)->alive);
    EXPECT_EQ(device(devicesBed103)->lastTickTime, m_clock.now());

    DeviceInfoMqtt info;
    // The same padded number that the heartbeat handler just accepted; this handler compares
    // without trimming, so the record gets no information.
    info.deviceSn = QStringLiteral(" QV2401000103 ");
    m_controller->handleDeviceUpdate128(info);
    EXPECT_FALSE(device(devicesBed103)->deviceInfoMqtt.has_value());
    info.deviceSn = devicesBed103;
    info.batteryPercent = 42;
    m_controller->handleDeviceUpdate128(info);
    ASSERT_TRUE(device(devicesBed103)->deviceInfoMqtt.has_value());
    EXPECT_EQ(device(devicesBed103)->deviceInfoMqtt->batteryPercent, 42);

    // Through the event bus too, as the station's dispatch posts them.
    AppEventBus::deviceHeartbeatStream.add(heartbeat(devicesBed102, m_clock.now()));
    // Read right after the add with no waiting, so the stream has to deliver to the controller
    // within the call.
    EXPECT_TRUE(device(devicesBed102)->alive);
}

// An SN has to be looked up in the list as it stands at the heartbeat. A lookup kept from an
// earlier list would mark the replaced record or the dropped one and miss the added one.
TEST_F(UploadMainDevicesTest, HeartbeatsReachTheRecordsOfTheListAsItIsNow)
{
    signInAsSuperAdmin();
    start();
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed101, m_clock.now()));
    const DeviceRef before = device(devicesBed101);
    ASSERT_TRUE(before && before->alive);

    // A reload hands 101 a record of its own, leaves 103 out and adds a device.
    auto fresh = std::make_shared<DeviceModel>(*before);
    // Starts offline, so that alive can turn true only through a heartbeat that reaches this very
    // record.
    fresh->alive = false;
    auto added = std::make_shared<DeviceModel>(*before);
    // As a copy of 101 it needs an id and number of its own; otherwise two entries would answer to
    // the same SN.
    added->id = 9101;
    added->deviceNumber = QStringLiteral("QV2401009101");
    added->alive = false;
    DeviceList list;
    for (const DeviceRef& entry : state().deviceList.get()) {
        if (entry->deviceNumber == devicesBed101) {
            list.push_back(fresh);
        } else if (entry->deviceNumber != devicesBed103) {
            list.push_back(entry);
        }
    }
    list.push_back(added);
    // Taken before the list is replaced, because afterwards the dropped record can no longer be
    // found through it.
    const DeviceRef gone = device(devicesBed103);
    state().deviceList.set(list);

    // Moves time on, so that the new tick differs from the one the old record holds and the two
    // can be told apart below.
    m_clock.advance(1s);
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed101, m_clock.now()));
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed103, m_clock.now()));
    m_controller->handleDeviceHeartbeat132(heartbeat(QStringLiteral("QV2401009101"), m_clock.now()));
    EXPECT_TRUE(fresh->alive);
    EXPECT_TRUE(added->alive);
    EXPECT_EQ(fresh->lastTickTime, m_clock.now());
    EXPECT_NE(before->lastTickTime, m_clock.now());
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->alive);
}

// Each announcement makes listeners redraw, so routine traffic that changes nothing visible must
// stay silent on all three lists.
TEST_F(UploadMainDevicesTest, SteadyHeartbeatsAndRepeatedInformationRefreshNoList)
{
    signInAsSuperAdmin();
    start();
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed101, m_clock.now()));
    int announced = 0;
    const auto count = [&announced](const auto&) { ++announced; };
    const Subscription a = state().deviceList.listen(count);
    const Subscription b = state().onlineDevices.listen(count);
    const Subscription c = state().offlineDevices.listen(count);
    DeviceInfoMqtt info;
    info.deviceSn = devicesBed101;
    info.batteryPercent = 42;
    m_controller->handleDeviceUpdate128(info);
    // The first information is a real change and may announce; the count starts after it, so that
    // it covers repeats alone.
    announced = 0;
    // The loop spans 50 s, five times the silence limit. Each check follows a heartbeat of the
    // same instant, so the age it sees is 0 and 101 stays online.
    for (int i = 0; i < 50; ++i) {
        m_clock.advance(1s);
        m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed101, m_clock.now()));
        m_controller->handleDeviceUpdate128(info); // the same information repeated
        DevicesPeer::checkDeviceHeartbeat(*m_controller);
    }
    EXPECT_EQ(announced, 0);
    // The tick time was written to the record without any list being announced, so listeners of
    // the lists do not learn of it.
    EXPECT_EQ(device(devicesBed101)->lastTickTime, m_clock.now());
    info.batteryPercent = 41;
    m_controller->handleDeviceUpdate128(info);
    EXPECT_GT(announced, 0) << "changed information reaches the cards";
}

TEST_F(UploadMainDevicesTest, FiltersNarrowByWardRoomPatientAndDeviceAtTheNextSearch)
{
    // A ward or room of 0 and an empty text mean no restriction. The choices are combined, so room
    // 301 under ward 5 yields nothing.
    struct Case
    {
        const char* name;
        std::int64_t ward;
        std::int64_t room;
        const char* patientName;
        const char* patientNumber;
        const char* device;
        QStringList expected;
    };

    const std::vector<Case> cases = {
        {"nothing chosen", 0, 0, "", "", "", allDevices},
        {"respiratory ward", 5, 0, "", "", "", {QStringLiteral("QV2401000201"), QStringLiteral("QV2401000202")}},
        {"room 301", 0, 301, "", "", "", {devicesBed101, devicesBed102}},
        {"room of another ward", 5, 301, "", "", "", {}},
        {"patient name, blanks around", 0, 0, "  王芳 ", "", "", {devicesBed102}},
        {"patient number in lower case", 0, 0, "", "zy2025030101", "", {devicesBed101}},
        {"display name", 0, 0, "", "", "备用", {QStringLiteral("QV2401000105")}},
        {"SN in lower case", 0, 0, "", "", "qv2401000202", {QStringLiteral("QV2401000202")}},
        {"no device matches", 0, 0, "", "", "QV77", {}},
    };
    signInAsSuperAdmin();
    start();
    // Heartbeats put part of the ward online: both lists are filtered alike.
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed102, m_clock.now()));
    m_controller->handleDeviceHeartbeat132(heartbeat(QStringLiteral("QV2401000202"), m_clock.now()));

    // All cases share one page, so each sets all five choices; one left out would carry over from
    // the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = shownSns();
        m_controller->onUploadWardChanged(c.ward);
        m_controller->onUploadRoomChanged(c.room);
        m_controller->patientNameController.set(QString::fromUtf8(c.patientName));
        m_controller->patientNumberController.set(QString::fromUtf8(c.patientNumber));
        m_controller->deviceNumberController.set(QString::fromUtf8(c.device));
        EXPECT_EQ(shownSns(), before) << "choices alone filter nothing";

        await(m_controller->onSearch());
        QStringList shown = sns(state().onlineDevices.get());
        for (const QString& sn : sns(state().offlineDevices.get())) {
            shown << sn;
        }
        // A copy, because the cases are const and the order depends on who is online. With nothing
        // chosen, 102 and 202 move to the front and the other five keep their order behind them.
        QStringList expected = c.expected;
        // Online devices come first; each list keeps the server's order.
        std::stable_partition(
            expected.begin(), expected.end(), [this](const QString& sn) { return device(sn)->alive; });
        EXPECT_EQ(shown, expected);
    }

    // Device information applies the current choices too.
    m_controller->onUploadWardChanged(3);
    m_controller->onUploadRoomChanged(0);
    // The last case left both patient fields empty, so once this field is cleared the ward is the
    // one filter in force.
    m_controller->deviceNumberController.set(QString());
    DeviceInfoMqtt info;
    info.deviceSn = devicesBed101;
    // No search is run here: new information on 101 rebuilds the lists by itself. 102 leads the
    // result as the one device of ward 3 online.
    m_controller->handleDeviceUpdate128(info);
    EXPECT_EQ(shownSns(),
              (QStringList{devicesBed102,
                           devicesBed101,
                           devicesBed103,
                           QStringLiteral("QV2401000104"),
                           QStringLiteral("QV2401000105")}));
}

TEST_F(UploadMainDevicesTest, SearchRunsOnceAtATimeAndResetRestoresEverything)
{
    signInAsSuperAdmin();
    start();
    // Keeps the first search open long enough for the second call to meet it.
    m_controller->searchDelay = 200ms;
    m_controller->deviceNumberController.set(QStringLiteral("备用"));
    bool firstDone = false;
    // Controller and flag are parameters, not captures: parameters are copied into the coroutine's
    // frame, while captures would vanish with the temporary lambda at the end of this statement,
    // before the coroutine resumes.
    auto first = [](UploadMainController* controller, bool* done) -> QCoro::Task<> {
        co_await controller->onSearch();
        *done = true;
    }(m_controller, &firstDone);
    // Already true without the event loop having turned, as the coroutine runs in the caller up to
    // its first suspension.
    EXPECT_TRUE(state().isSearching.get());
    // Ignored while the first runs: done without the event loop turning once, so no timer of the
    // first search can end it meanwhile, however loaded the machine.
    EXPECT_TRUE(m_controller->onSearch().isReady());
    EXPECT_FALSE(firstDone);
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_FALSE(state().isSearching.get());
    EXPECT_EQ(shownSns(), QStringList{QStringLiteral("QV2401000105")});

    m_controller->onUploadWardChanged(5);
    m_controller->onUploadRoomChanged(501);
    m_controller->searchDelay = 10ms;
    await(m_controller->onResetUploadSearch());
    EXPECT_TRUE(m_controller->deviceNumberController.get().isEmpty());
    EXPECT_EQ(state().uploadWardId.get(), 0);
    EXPECT_EQ(state().uploadRoomId.get(), 0);
    EXPECT_EQ(state().uploadRooms.get().size(), 6u); // "全部" and the five rooms
    EXPECT_EQ(shownSns().size(), allDevices.size());
}

// A ward nurse gets a single ward and no "全部" entry, so both tabs start on ward 3 instead of 0.
TEST_F(UploadMainDevicesTest, AWardNurseIsHeldToTheirWardEverywhere)
{
    signInAsCardiologyNurse();
    start();
    ASSERT_EQ(state().wards.get().size(), 1u);
    EXPECT_EQ(state().wards.get().front().name, QStringLiteral("心内科"));
    EXPECT_EQ(state().uploadWardId.get(), 3);
    EXPECT_EQ(state().storageWardId.get(), 3);
    EXPECT_FALSE(state().canToggleDeleted.get());
    QStringList rooms;
    for (const RoomModel& room : state().uploadRooms.get()) {
        rooms << room.roomNumber;
    }
    EXPECT_EQ(rooms, (QStringList{QStringLiteral("全部"), "301", "302", "303"}));
    for (const DeviceRef& entry : state().deviceList.get()) {
        EXPECT_TRUE(entry->deviceNumber.startsWith(QStringLiteral("QV24010001"))) << entry->deviceNumber.toStdString();
    }

    const auto roomRequests = requestsTo(QStringLiteral("/Room/list"));
    // The ward id is expected under both spellings, wardId and wardid, in the same request.
    EXPECT_TRUE(std::ranges::any_of(roomRequests, [](const qv::test::FakeRequest& r) {
        return r.queryValue(QStringLiteral("wardId")) == QStringLiteral("3")
               && r.queryValue(QStringLiteral("wardid")) == QStringLiteral("3")
               && r.queryValue(QStringLiteral("pageIndex")) == QStringLiteral("0")
               && r.queryValue(QStringLiteral("pageSize")) == QStringLiteral("1000");
    }));

    // Another ward cannot be chosen on either tab; every session request carries the own ward.
    const int sessionRequests = requestCount(QStringLiteral("/Storage/search-sessions"));
    m_controller->onUploadWardChanged(5);
    m_controller->onStorageWardChanged(5);
    EXPECT_EQ(state().uploadWardId.get(), 3);
    EXPECT_EQ(state().storageWardId.get(), 3);
    // A refused choice must not start a search either, so the count stays where it was before the
    // two calls.
    EXPECT_EQ(requestCount(QStringLiteral("/Storage/search-sessions")), sessionRequests);
    await(m_controller->onSearch());
    EXPECT_EQ(shownSns().size(), 5);
    m_controller->onStorageSearch();
    // The storage search is started without being awaited, so its end is seen from the loading
    // flag.
    ASSERT_TRUE(waitUntil([this] { return !state().isStorageLoading.get(); }));
    await(m_controller->onResetStorageSearch());
    const auto sessionBodies = requestsTo(QStringLiteral("/Storage/search-sessions"));
    // One request from the first load, one from the search and one from the reset. The reset
    // counts most here, as it must return to the own ward and not to 0.
    ASSERT_EQ(sessionBodies.size(), 3);
    for (const auto& request : sessionBodies) {
        EXPECT_EQ(request.json.value("wardId", -1), 3);
    }
    EXPECT_EQ(state().storageWardId.get(), 3);
}

TEST_F(UploadMainDevicesTest, ASuperAdminChoosesAnyWardOrAll)
{
    signInAsSuperAdmin();
    start();
    QStringList wards;
    for (const WardModel& ward : state().wards.get()) {
        wards << QStringLiteral("%1:%2").arg(ward.id).arg(ward.name);
    }
    // "全部" is put first with id 0, the value that stands for no ward restriction in the requests
    // as well.
    EXPECT_EQ(wards, (QStringList{QStringLiteral("0:全部"), QStringLiteral("5:呼吸内科"), QStringLiteral("3:心内科")}));
    EXPECT_TRUE(state().canToggleDeleted.get());
    const auto roomRequests = requestsTo(QStringLiteral("/Room/list"));
    EXPECT_TRUE(std::ranges::any_of(roomRequests, [](const qv::test::FakeRequest& r) {
        return r.queryValue(QStringLiteral("wardId")) == QStringLiteral("0")
               && r.queryValue(QStringLiteral("wardid")) == QStringLiteral("0");
    }));
    // The fallback is -1 because 0 is a real value here: a request without the field must not pass
    // as one for all wards.
    EXPECT_EQ(requestsTo(QStringLiteral("/Storage/search-sessions")).constLast().json.value("wardId", -1), 0);

    m_controller->onStorageWardChanged(5);
    QStringList rooms;
    for (const RoomModel& room : state().storageRooms.get()) {
        rooms << room.roomNumber;
    }
    // Read before the new request has finished, so the room choices are narrowed within the call,
    // from rooms already loaded.
    EXPECT_EQ(rooms, (QStringList{QStringLiteral("全部"), "501", "502"}));
    ASSERT_TRUE(waitUntil([this] { return !state().isStorageLoading.get(); }));
    EXPECT_EQ(requestsTo(QStringLiteral("/Storage/search-sessions")).constLast().json.value("wardId", -1), 5);
}

TEST_F(UploadMainDevicesTest, ARoomThatIsGoneAfterAReloadFallsBackToAll)
{
    signInAsSuperAdmin();
    start();
    // The two tabs choose different rooms, of which only 303 is removed; this shows that each
    // choice is checked by itself.
    m_controller->onUploadRoomChanged(303);
    m_controller->onStorageRoomChanged(302);
    m_ward->removeRoom(303);
    m_controller->onResume();
    // onResume() reloads in the background, so the test waits for the fallback itself.
    ASSERT_TRUE(waitUntil([this] { return state().uploadRoomId.get() == 0; }));
    EXPECT_EQ(state().storageRoomId.get(), 302);
    // "全部" and the four rooms left of five.
    EXPECT_EQ(state().uploadRooms.get().size(), 5u);

    // A refused room list reads as no rooms: only "全部" is left, and the choices fall back to it.
    answer("GET", "/Room/list", qv::test::FakeReply::json(200, {{"code", 1}, {"message", "失败"}}));
    await(m_controller->getRoomList());
    EXPECT_TRUE(state().rooms.get().empty());
    ASSERT_EQ(state().uploadRooms.get().size(), 1u);
    EXPECT_EQ(state().uploadRooms.get().front().roomNumber, QStringLiteral("全部"));
    // Room 302 still exists on the server, but the choice is checked against the loaded list,
    // which is now empty.
    EXPECT_EQ(state().storageRoomId.get(), 0);
}

TEST_F(UploadMainDevicesTest, ARebindingKeepsTheDevicesMarkAndLiveValues)
{
    signInAsSuperAdmin();
    start();
    m_controller->handleDeviceHeartbeat132(heartbeat(devicesBed103, m_clock.now()));
    const DeviceRef before = device(devicesBed103);
    before->isChecked = true;
    before->hr = 66;

    // An edited copy without live state: offline, heart rate 0 and no room object. What the page
    // knows of the device must win over these blanks.
    DeviceModel moved = *before;
    moved.roomId = 301;
    // Only roomId names the new room; the page has to find the matching room object among its own.
    moved.room = nullptr;
    moved.bedNumber = QStringLiteral("3");
    moved.alive = false;
    moved.hr = 0;
    m_controller->syncDeviceBinding(moved);
    const DeviceRef after = device(devicesBed103);
    // The binding is applied to a new record at the old one's place in the list, so a reference
    // held from before no longer shows the device's present state.
    EXPECT_NE(after, before);
    EXPECT_EQ(sns(state().deviceList.get()).indexOf(devicesBed103), 2);
    ASSERT_NE(after->room, nullptr);
    EXPECT_EQ(after->room->id, 301);
    EXPECT_EQ(after->bedNumber, QStringLiteral("3"));
    EXPECT_TRUE(after->isChecked);
    EXPECT_TRUE(after->alive);
    EXPECT_EQ(after->hr, 66);
    EXPECT_EQ(state().onlineDevices.get().front(), after);

    DeviceModel removed = *after;
    // The copy still points to room 301, yet the result has no room: roomId decides, and the
    // pointer passed in is not taken over.
    removed.roomId = 0;
    m_controller->syncDeviceBinding(removed);
    EXPECT_EQ(device(devicesBed103)->room, nullptr);

    // A device the page does not list makes it reload everything.
    const int reloads = requestCount(QStringLiteral("/Main/getRoomsAndDevices"))
                        + requestCount(QStringLiteral("/Main/getCurrentWardRoomsAndDevices"));
    DeviceModel unknown;
    unknown.id = 999;
    unknown.deviceNumber = QStringLiteral("QV2401009999");
    m_controller->syncDeviceBinding(unknown);
    // The reload runs in the background and may use either address, so the sum of both counts is
    // awaited to rise.
    EXPECT_TRUE(waitUntil([&] {
        return requestCount(QStringLiteral("/Main/getRoomsAndDevices"))
                   + requestCount(QStringLiteral("/Main/getCurrentWardRoomsAndDevices"))
               > reloads;
    }));
}

TEST_F(UploadMainDevicesTest, TabsSwitchWithoutLoading)
{
    signInAsSuperAdmin();
    start();
    // Counted after start(), so the requests of the first load are part of the base.
    const auto requests = m_backend.requests().size();
    m_controller->changePage(1);
    EXPECT_EQ(m_controller->currentPage.get(), 1);
    ASSERT_EQ(state().tabs.get().size(), 2u);
    EXPECT_FALSE(state().tabs.get()[0].isChecked);
    EXPECT_TRUE(state().tabs.get()[1].isChecked);
    EXPECT_EQ(state().tabs.get()[1].name, QStringLiteral("已上传数据"));
    EXPECT_EQ(m_backend.requests().size(), requests);
}

} // namespace
} // namespace qv::upload
