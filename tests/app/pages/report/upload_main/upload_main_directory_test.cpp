/*
 * Drives the upload page's controller against three simulated devices over a real Mosquitto
 * broker. Checking a device makes the controller send a 130 command; the reply comes back through
 * the station's client into Global::onMessage, reaches AppEventBus::deviceDicStream and ends up in
 * the page state, where the tests read it. Ticked sessions then leave as 72 commands through
 * Upload72CommandService, and the simulators keep what they received so that the bytes can be
 * checked. The fixture has to set up cards, client and service before the controller starts, and
 * take them down in the reverse sense, because the registry and Global hold on to objects that
 * live in the test.
 */
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/device_simulator.h"
#include "fixtures/device_simulator_upload72.h"
#include "fixtures/mosquitto_broker.h"
#include "fixtures/simulated_storage_card.h"
#include "pages/report/upload_main/upload_directory_rules.h"
#include "upload_main_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <array>

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using qv::test::await;
using qv::test::waitUntil;
using Card = qv::test::SimulatedStorageCard;

// The three SNs must exist in the ward's device list: device(sn) returns null for an unknown SN,
// and setCheck dereferences the result.
const QString directoryBed101 = QStringLiteral("QV2401000101");
const QString directoryBed102 = QStringLiteral("QV2401000102");
const QString directoryBed103 = QStringLiteral("QV2401000103");

// A card with one folder per patient and the given number of sessions in each, an hour apart.
std::shared_ptr<Card> cardWith(const QString& tag, std::initializer_list<int> sessionsPerFolder)
{
    // For tag "a" and {3, 2} this gives the folders Pa_0 and Pa_1, with the sessions a_0_0 to
    // a_0_2 and a_1_0 to a_1_1.
    std::vector<Card::Folder> folders;
    int folderIndex = 0;
    for (const int count : sessionsPerFolder) {
        Card::Folder folder;
        folder.parentDir = QStringLiteral("P%1_%2").arg(tag).arg(folderIndex);
        folder.patient = QStringLiteral("病人%1").arg(folderIndex);
        folder.caseNo = QStringLiteral("ZY%1").arg(folderIndex);
        for (int i = 0; i < count; ++i) {
            Card::Session session;
            session.name = QStringLiteral("%1_%2_%3").arg(tag).arg(folderIndex).arg(i);
            session.fileSize = 1048576;
            // The start depends on i alone, so session i starts at the same second in every folder
            // and the folder with more sessions holds the newest one. With {3, 2} the last starts
            // are 1'765'007'200 and 1'765'003'600.
            session.startSeconds = 1'765'000'000 + static_cast<std::uint32_t>(i) * 3600;
            session.endSeconds = session.startSeconds + 1800;
            folder.sessions.push_back(session);
        }
        folders.push_back(std::move(folder));
        ++folderIndex;
    }
    return std::make_shared<Card>(std::move(folders));
}

// The upload page of the cardiology ward with the station's MQTT client on a real broker and three
// simulated devices with storage cards; the upload-control service sends through the same client.
// Waits are short: the directory wait 400 ms, acknowledgements 400 ms.
class UploadDirectoryOverBrokerTest : public test::UploadMainFixture
{
protected:
    UploadDirectoryOverBrokerTest()
    {
        signInAsCardiologyNurse();
        const std::array<std::shared_ptr<Card>, 3> cards{cardWith(QStringLiteral("a"), {3, 2}),
                                                         cardWith(QStringLiteral("b"), {2}),
                                                         cardWith(QStringLiteral("c"), {1})};
        // A device gets its card before it starts. The state shares the card by pointer, which
        // lets a test change the card's content later without setting the state again.
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            qv::test::SimulatedDeviceState s;
            s.storageCard = cards[i];
            m_devices[i]->setState(s);
            m_devices[i]->start();
        }
        await(m_station.connect());
        // The listener is in place before the subscription, so a message that arrives right after
        // subscribing is not lost.
        m_received = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
        Global::setMqttClient(&m_station);
        // The registry owns the service; m_uploads is a plain pointer to it. The publish function
        // captures this, so the service has to be removed while m_station still exists.
        m_uploads = &registry().put(
            std::make_shared<Upload72CommandService>(Upload72CommandService::Collaborators{
                .publish = [this](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
                    co_await m_station.publishBytes(topic, bytes, qos);
                },
                .recordAudit = {},
            }),
            {},
            true);
        m_uploads->setBatchGap(1ms);
        m_uploads->setAckTimeout(400ms);
        // The controller is created here, once client and service are in place. The settings below
        // need m_controller, which is null until start() returns.
        start();
        m_controller->directoryWaitTimeout = 400ms;
        // Answers the delete question with yes, so that deleteSelectedFiles runs through without a
        // dialog.
        m_controller->confirmDelete = []() -> QCoro::Task<bool> { co_return true; };
        for (auto* device : m_devices) {
            device->publishHeartbeat();
        }
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(waitUntil([this] { return state().onlineDevices.get().size() == 3; }));
    }

    ~UploadDirectoryOverBrokerTest() override
    {
        // The controller goes first, while the client and the devices still exist; the base
        // destructor would run only after the members of this class are gone. Setting the pointer
        // to null keeps the base from removing it a second time.
        registry().remove<UploadMainController>({}, true);
        m_controller = nullptr;
        registry().remove<Upload72CommandService>({}, true);
        // Global holds a bare pointer to m_station, which is destroyed right after this body.
        Global::setMqttClient(nullptr);
        for (auto* device : m_devices) {
            device->stop();
        }
    }

    qv::test::DeviceSimulator& sim(const QString& sn)
    {
        // Any SN other than the first two ends at the third device.
        return sn == directoryBed101 ? m_device101 : sn == directoryBed102 ? m_device102 : m_device103;
    }

    void setCheck(const QString& sn, bool checked)
    {
        // The mark is set first, as a tap would do, and the controller is told afterwards. It may
        // take the mark back when it refuses the request, so a test must read isChecked again
        // after this call.
        device(sn)->isChecked = checked;
        await(m_controller->onDeviceSelectionChanged(device(sn)));
    }

    [[nodiscard]] const DirectoryResult* listing(const QString& sn) const
    {
        // The result points into the state's list and holds only until that list changes, which is
        // why the tests ask again after each toggle.
        for (const DirectoryResult& entry : state().directoryResults.get()) {
            if (entry.sn == sn) {
                return &entry;
            }
        }
        return nullptr;
    }

    // The bodies (after the SN field) of the commands of a type the device received.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> bodies(const QString& sn, int type)
    {
        std::vector<std::vector<std::uint8_t>> found;
        for (const auto& command : sim(sn).receivedCommands()) {
            if (command.type == type) {
                // The payload starts with a 32-byte SN field, so it must be at least that long.
                // Index 0 of a body is the first byte after the SN.
                found.emplace_back(command.payload.begin() + 32, command.payload.end());
            }
        }
        return found;
    }

    void selectAndWaitForListing(const QString& sn)
    {
        setCheck(sn, true);
        // Both conditions are needed: the listing may be there while the wait for another device
        // is still running. A failure here leaves this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return listing(sn) != nullptr && !state().isWaitingDirectory.get(); }));
    }

    // The declaration order matters: the broker is built first and destroyed last, since devices
    // and station take their options from it. m_received follows m_station and so ends before it.
    qv::test::MosquittoBroker m_broker;
    qv::test::DeviceSimulator m_device101{m_broker.deviceConfig(directoryBed101)};
    qv::test::DeviceSimulator m_device102{m_broker.deviceConfig(directoryBed102)};
    qv::test::DeviceSimulator m_device103{m_broker.deviceConfig(directoryBed103)};
    std::array<qv::test::DeviceSimulator*, 3> m_devices{&m_device101, &m_device102, &m_device103};
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-upload-dir"))};
    Subscription m_received;
    Upload72CommandService* m_uploads = nullptr;
};

TEST_F(UploadDirectoryOverBrokerTest, ARequestedListingIsOrderedExpandedAndItsMarksPropagate)
{
    selectAndWaitForListing(directoryBed101);
    ASSERT_EQ(bodies(directoryBed101, 130).size(), 1U);
    // The first byte is the include-deleted choice, 0 until it is switched on.
    EXPECT_EQ(bodies(directoryBed101, 130)[0], (std::vector<std::uint8_t>{0, 0}));
    EXPECT_TRUE(state().showFileList.get());
    EXPECT_TRUE(state().readingDeviceSns.get().isEmpty());

    const DirectoryResult& shown = *listing(directoryBed101);
    EXPECT_TRUE(shown.isExpanded);
    ASSERT_EQ(shown.groups.size(), 2U);
    // Folder 0 holds the newest session (three, an hour apart); newest first inside.
    EXPECT_EQ(shown.groups[0].parentDir, QStringLiteral("Pa_0"));
    EXPECT_TRUE(shown.groups[0].isExpanded);
    EXPECT_FALSE(shown.groups[1].isExpanded);
    EXPECT_EQ(shown.groups[0].children[0].name, QStringLiteral("a_0_2"));

    // Sessions start unticked. Folder 1 counts as ticked once both of its sessions are, and the
    // device once both folders are. With everything ticked, toggleDeviceAll clears the lot.
    m_controller->toggleFile(directoryBed101, 1, 0);
    EXPECT_FALSE(listing(directoryBed101)->groups[1].isChecked);
    m_controller->toggleFile(directoryBed101, 1, 1);
    EXPECT_TRUE(listing(directoryBed101)->groups[1].isChecked);
    EXPECT_FALSE(listing(directoryBed101)->isChecked);
    m_controller->toggleGroupAll(directoryBed101, 0);
    EXPECT_TRUE(listing(directoryBed101)->isChecked);
    m_controller->toggleDeviceAll(directoryBed101);
    EXPECT_EQ(m_controller->selectedSessionCount(), 0);
    // Despite its name, this call with a folder index closes or opens that folder and leaves the
    // ticks alone.
    m_controller->toggleDevice(directoryBed101, 0);
    EXPECT_FALSE(listing(directoryBed101)->groups[0].isExpanded);
}

TEST_F(UploadDirectoryOverBrokerTest, TwoSilentDevicesAskedApartFailTogetherAfterTheSecondsWaitWithOneToast)
{
    for (const QString& sn : {directoryBed101, directoryBed102}) {
        auto s = sim(sn).state();
        // The device receives the 130 command but stays silent, so the wait has to end by its
        // timeout.
        s.unansweredCommandTypes = {130};
        sim(sn).setState(s);
    }
    QElapsedTimer clock;
    clock.start();
    setCheck(directoryBed101, true);
    // Half the wait passes before the second request.
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= 200; }));
    EXPECT_TRUE(device(directoryBed101)->isChecked);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    setCheck(directoryBed102, true);
    EXPECT_EQ(state().directoryWaitingText.get(), QStringLiteral("正在读取设备目录（2 台）..."));
    EXPECT_EQ(state().readingDeviceSns.get(), (QSet<QString>{directoryBed101, directoryBed102}));

    // The second request moves the common end of the wait: asked at 0 and 200 ms with a wait of
    // 400 ms, both fail near 600 ms, about 400 ms after the second request. The limit of 300 ms
    // lies between that and the 200 ms an unmoved end would give.
    ASSERT_TRUE(waitUntil([&] { return !state().isWaitingDirectory.get(); }));
    // The first request's own wait would have ended 200 ms after the second request.
    EXPECT_GE(sinceSecond.elapsed(), 300);
    EXPECT_FALSE(device(directoryBed101)->isChecked);
    EXPECT_FALSE(device(directoryBed102)->isChecked);
    EXPECT_TRUE(state().readingDeviceSns.get().isEmpty());
    EXPECT_EQ(state().directoryWaitingText.get(), kDirectoryIdleText);
    // Toasts stay for a minute in this fixture, so an exact list also proves that no second one
    // was shown.
    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("SD卡读取失败,请稍后再试")});
}

TEST_F(UploadDirectoryOverBrokerTest, OfTwoDevicesOneAnswersAndTheOverlayNamesTheOther)
{
    auto s = m_device102.state();
    s.unansweredCommandTypes = {130};
    m_device102.setState(s);
    QStringList texts;
    const Subscription watching = state().directoryWaitingText.listen([&texts](const QString& text) { texts << text; });
    // The silent device is asked first: it is named alone, then two are counted, then it is named
    // again once 101 has answered. This happens within the 400 ms wait for 102.
    setCheck(directoryBed102, true);
    setCheck(directoryBed101, true);
    ASSERT_TRUE(waitUntil([&] { return listing(directoryBed101) != nullptr; }));
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("正在读取设备目录: ") + directoryBed102,
                           QStringLiteral("正在读取设备目录（2 台）..."),
                           QStringLiteral("正在读取设备目录: ") + directoryBed102}));
    EXPECT_TRUE(state().isWaitingDirectory.get());
    EXPECT_EQ(state().readingDeviceSns.get(), QSet<QString>{directoryBed102});
    EXPECT_TRUE(state().showFileList.get());
}

TEST_F(UploadDirectoryOverBrokerTest, ALateReplyAfterTheDeviceWasCheckedAgainEndsTheNewWait)
{
    auto s = m_device101.state();
    s.unansweredCommandTypes = {130};
    m_device101.setState(s);
    setCheck(directoryBed101, true);
    // The controller takes the mark back when the wait times out, which makes the unchecked device
    // the sign of the failed read.
    ASSERT_TRUE(waitUntil([&] { return !device(directoryBed101)->isChecked; }));
    EXPECT_EQ(shownToasts().size(), 1);
    // Checked again; the first request's reply lands now and answers the new request.
    setCheck(directoryBed101, true);
    EXPECT_TRUE(state().isWaitingDirectory.get());
    DirectoryResult late;
    late.sn = directoryBed101;
    late.groups = {DirGroup{}};
    // The reply is put straight on the event bus and is handled within this call, so the checks
    // below need no waiting.
    AppEventBus::deviceDicStream.add(late);
    ASSERT_NE(listing(directoryBed101), nullptr);
    EXPECT_FALSE(state().isWaitingDirectory.get());
    EXPECT_TRUE(state().readingDeviceSns.get().isEmpty());
    EXPECT_TRUE(device(directoryBed101)->isChecked);
    EXPECT_EQ(shownToasts().size(), 1);
}

TEST_F(UploadDirectoryOverBrokerTest, AListingOfAnUncheckedOrOfflineDeviceIsNotShown)
{
    // That something is not shown cannot be waited for. The counter tells when a reply has come
    // through, and only then is the empty state worth checking.
    int arrived = 0;
    const Subscription counting =
        AppEventBus::deviceDicStream.listen([&arrived](const DirectoryResult&) { ++arrived; });
    // Asked by another station: the device is not checked here.
    const auto frame = PacketTool::buildFrame(130, directoryBed103, buildDirectoryPayload(false));
    // The request bypasses the controller, so the device answers a question this page did not ask.
    await(m_station.publishBytes(QStringLiteral("bio/") + directoryBed103,
                                 QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())),
                                 1));
    ASSERT_TRUE(waitUntil([&] { return arrived == 1; }));
    EXPECT_TRUE(state().directoryResults.get().empty());

    // Checked, but gone offline before its reply.
    auto s = m_device103.state();
    // 200 ms is long enough to take the device offline first and short enough to fall within the
    // 400 ms wait, so the reply is not merely too late.
    s.replyDelay = 200ms;
    m_device103.setState(s);
    setCheck(directoryBed103, true);
    device(directoryBed103)->alive = false;
    ASSERT_TRUE(waitUntil([&] { return arrived == 2; }));
    EXPECT_TRUE(state().directoryResults.get().empty());
    EXPECT_FALSE(state().showFileList.get());
}

TEST_F(UploadDirectoryOverBrokerTest, TheIncludeDeletedChoiceSurvivesUncheckAndCheck)
{
    selectAndWaitForListing(directoryBed101);
    // Puts a tick in place, so that the count of 0 below shows it was cleared.
    m_controller->toggleFile(directoryBed101, 0, 0);
    m_controller->onDeviceToggleChanged(directoryBed101, true);
    // Shown until the new reply, its marks cleared.
    ASSERT_NE(listing(directoryBed101), nullptr);
    EXPECT_TRUE(listing(directoryBed101)->includeDeleted);
    EXPECT_EQ(m_controller->selectedSessionCount(), 0);
    // Two received requests do not yet mean two replies, hence the second condition.
    ASSERT_TRUE(
        waitUntil([&] { return bodies(directoryBed101, 130).size() == 2 && !state().isWaitingDirectory.get(); }));
    EXPECT_EQ(bodies(directoryBed101, 130)[1][0], 1);

    setCheck(directoryBed101, false);
    EXPECT_EQ(listing(directoryBed101), nullptr);
    EXPECT_FALSE(state().showFileList.get());
    selectAndWaitForListing(directoryBed101);
    ASSERT_EQ(bodies(directoryBed101, 130).size(), 3U);
    // Unchecking dropped the listing, yet the new request still carries 1: the choice is kept
    // apart from the listing.
    EXPECT_EQ(bodies(directoryBed101, 130)[2][0], 1);
    EXPECT_TRUE(listing(directoryBed101)->includeDeleted);
}

TEST_F(UploadDirectoryOverBrokerTest, AMissingCardIsRefusedBeforeAnythingIsSent)
{
    // Changes the shared card in place. The page learns of it through the device info published
    // next, so the test waits for that before checking the device.
    sim(directoryBed102).state().storageCard->setMissing(true);
    sim(directoryBed102).publishDeviceInfo();
    ASSERT_TRUE(waitUntil([&] { return device(directoryBed102)->deviceInfoMqtt.has_value(); }));
    setCheck(directoryBed102, true);
    EXPECT_FALSE(device(directoryBed102)->isChecked);
    EXPECT_FALSE(state().isWaitingDirectory.get());
    EXPECT_TRUE(bodies(directoryBed102, 130).empty());
    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("SD卡异常，无法读取")});
}

TEST_F(UploadDirectoryOverBrokerTest, FiftySessionsOverThreeDevicesAreSentAndFiftyOneAreRefused)
{
    // 20 + 20 + 11 makes 51, one above the limit for an upload across devices.
    m_device101.state().storageCard->setFolders(cardWith(QStringLiteral("a"), {20})->folders());
    m_device102.state().storageCard->setFolders(cardWith(QStringLiteral("b"), {20})->folders());
    m_device103.state().storageCard->setFolders(cardWith(QStringLiteral("c"), {11})->folders());
    for (const QString& sn : {directoryBed101, directoryBed102, directoryBed103}) {
        selectAndWaitForListing(sn);
        m_controller->toggleDeviceAll(sn);
    }
    ASSERT_EQ(m_controller->selectedSessionCount(), 51);
    await(m_controller->uploadSelectedFiles());
    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("单次最多上传50个Session，当前已选51个")});
    EXPECT_TRUE(bodies(directoryBed101, 72).empty());
    // A refusal keeps the ticks, so that unticking one session is enough to get to 50.
    EXPECT_EQ(m_controller->selectedSessionCount(), 51);

    m_controller->toggleFile(directoryBed103, 0, 0);
    await(m_controller->uploadSelectedFiles());
    int sent = 0;
    for (const QString& sn : {directoryBed101, directoryBed102, directoryBed103}) {
        // A device's sessions may be spread over several payloads, so the names are summed over
        // all bodies. An upload carries 1 in the first byte, a delete 5.
        for (const auto& body : bodies(sn, 72)) {
            EXPECT_EQ(body[0], 1);
            sent += static_cast<int>(qv::test::upload72SessionNames(body).size());
        }
    }
    EXPECT_EQ(sent, 50);
    // contains() and not equality, because the refusal's toast is still showing.
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("上传操作执行成功，请查看上传进度")));
    EXPECT_FALSE(state().showFileList.get());
    EXPECT_FALSE(state().isSubmitting.get());
    EXPECT_FALSE(device(directoryBed101)->isChecked);
    EXPECT_EQ(m_controller->selectedSessionCount(), 0);
}

TEST_F(UploadDirectoryOverBrokerTest, ADeleteOf120GoesOutInThreePayloadsAndTheListingIsReadAgainWithDeleted)
{
    m_device101.state().storageCard->setFolders(cardWith(QStringLiteral("a"), {70, 50})->folders());
    selectAndWaitForListing(directoryBed101);
    m_controller->onDeviceToggleChanged(directoryBed101, true);
    ASSERT_TRUE(
        waitUntil([&] { return bodies(directoryBed101, 130).size() == 2 && !state().isWaitingDirectory.get(); }));
    // 70 + 50 = 120 sessions, more than an upload may take; the delete is split into payloads
    // instead of being refused.
    m_controller->toggleDeviceAll(directoryBed101);
    ASSERT_EQ(m_controller->selectedSessionCount(), 120);

    await(m_controller->deleteSelectedFiles());
    const auto deletes = bodies(directoryBed101, 72);
    ASSERT_EQ(deletes.size(), 3U);
    for (const auto& body : deletes) {
        EXPECT_EQ(body[0], 5);
    }
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("删除指令已提交给设备执行")));
    // The third 130 command is sent by the controller itself after the delete. It keeps the
    // include-deleted choice, and so the deleted sessions come back with their status set.
    ASSERT_TRUE(
        waitUntil([&] { return bodies(directoryBed101, 130).size() == 3 && !state().isWaitingDirectory.get(); }));
    EXPECT_EQ(bodies(directoryBed101, 130)[2][0], 1);
    ASSERT_NE(listing(directoryBed101), nullptr);
    EXPECT_TRUE(state().showFileList.get());
    for (const DirGroup& group : listing(directoryBed101)->groups) {
        for (const SessionMeta& session : group.children) {
            EXPECT_EQ(session.deleteStatus, 1) << session.name.toStdString();
        }
    }
}

TEST_F(UploadDirectoryOverBrokerTest, ASecondCommandWhileOneWaitsIsRefused)
{
    auto s = m_device101.state();
    s.unansweredCommandTypes = {72};
    m_device101.setState(s);
    selectAndWaitForListing(directoryBed101);
    m_controller->toggleFile(directoryBed101, 0, 0);
    // A QCoro task starts running when it is called, so the first upload is already under way and
    // holds the wait while the next two calls are made.
    QCoro::Task<> first = m_controller->uploadSelectedFiles();
    ASSERT_TRUE(waitUntil([&] { return state().isWaitingUploadAck.get(); }));
    await(m_controller->uploadSelectedFiles());
    await(m_controller->deleteSelectedFiles());
    EXPECT_EQ(shownToasts(), QStringList(2, Upload72CommandService::kBusyText));
    // The first task is awaited before the test ends, since it works on the controller. Without an
    // acknowledgement it ends after the 400 ms timeout.
    await(std::move(first));
    EXPECT_FALSE(state().isSubmitting.get());
    EXPECT_FALSE(state().isWaitingUploadAck.get());
    EXPECT_EQ(bodies(directoryBed101, 72).size(), 1U);
}

TEST_F(UploadDirectoryOverBrokerTest, AnSnThatWouldLeaveItsTopicFailsLikeAFailedRead)
{
    DeviceRef odd = device(directoryBed103);
    // The record is shared, so the renamed device is found under its new SN. In an MQTT topic "/"
    // starts a new level and "+" is a wildcard, so this SN cannot be appended to a topic prefix as
    // one level.
    odd->deviceNumber = QStringLiteral("QV24/+");
    setCheck(QStringLiteral("QV24/+"), true);
    EXPECT_FALSE(odd->isChecked);
    EXPECT_FALSE(state().isWaitingDirectory.get());
    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("SD卡读取失败,请稍后再试")});
}

} // namespace
} // namespace qv::upload
