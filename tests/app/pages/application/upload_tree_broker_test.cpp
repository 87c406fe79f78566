/*
 * Runs the upload tree end to end: a simulated device reports its card's uploads to a real broker,
 * the station client receives them, Global::onMessage passes them on, and the controller's state
 * is what the tests read. Commands travel the other way, from the controller through the upload
 * service and the station client to the device. The fixture connects, subscribes and initialises
 * the controller before any device starts. Everything arrives asynchronously, so the tests poll
 * with waitUntil instead of assuming that a report has come in.
 */
#include "common/store/user_store.h"
#include "common/widgets/toast_service.h"
#include "core/commands/upload72_command_service.h"
#include "core/mqtt/mqtt_service.h"
#include "fixtures/device_simulator.h"
#include "fixtures/device_simulator_upload72.h"
#include "fixtures/mosquitto_broker.h"
#include "fixtures/simulated_storage_card.h"
#include "global/global.h"
#include "pages/application/application_controller.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The frame's controller on a signed-in station whose MQTT client talks over a real broker to a
// simulated device uploading from its storage card.
class UploadTreeOverBrokerTest : public ::testing::Test
{
protected:
    UploadTreeOverBrokerTest()
    {
        m_store->isLogin.set(true);
        // Listening starts before the connection does, so no message can arrive without a
        // receiver.
        m_messages = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        test::await(m_station.connect());
        test::await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
        // The service publishes through this fixture's own client. The publish lambda is a
        // coroutine that reads its captured pointer from the closure, so the service and the
        // fixture must both outlive a running publish.
        m_uploads = std::make_unique<Upload72CommandService>(Upload72CommandService::Collaborators{
            .publish = [this](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
                co_await m_station.publishBytes(topic, bytes, qos);
            },
            .recordAudit = {},
        });
        // A short gap between batches keeps the tests from waiting in real time.
        m_uploads->setBatchGap(1ms);
        m_controller = std::make_unique<ApplicationController>(*m_uploads);
        m_controller->onInit();
    }

    ~UploadTreeOverBrokerTest() override
    {
        // The controller is closed while the upload service, the client and the broker still
        // exist, since members are destroyed only after this body.
        m_controller->onClose();
        // One test points the global client at m_station, which is about to be destroyed; clearing
        // it keeps later tests from reaching a dead object.
        Global::setMqttClient(nullptr);
        // The device exists only once a test has created it.
        if (m_device) {
            m_device->stop();
        }
        registry().remove<UserStore>({}, true);
    }

    // The controller again with a shorter stall period, as the stall tests need it.
    void restartWithStallAfter(std::chrono::milliseconds stallAfter)
    {
        // The periods change between close and init, so the controller starts again with both new
        // values in place. Call this before starting a device, as the stall tests do.
        m_controller->onClose();
        m_controller->stallAfter = stallAfter;
        m_controller->stallTick = 20ms;
        m_controller->onInit();
    }

    // A simulated device uploading from the given card, reporting every 50 ms.
    void startUploadingDevice(const QString& sn, std::shared_ptr<test::SimulatedStorageCard> card)
    {
        m_device = std::make_unique<test::DeviceSimulator>(m_broker.deviceConfig(sn));
        test::SimulatedDeviceState state;
        state.storageCard = std::move(card);
        // The card is part of the state before the device starts. The caller keeps its own shared
        // pointer to the card and can go on changing it during the upload.
        m_device->setState(state);
        m_device->start();
        m_device->setReportPeriod(50ms);
    }

    // Declaration order matters from here on: the station's options come from the broker, and the
    // controller refers to the upload service. Destruction runs in reverse, so the device goes
    // before the broker and the controller before the service it uses.
    test::RegisteredStorage m_storage;
    // A plain pointer to the store that was put into the registry; it must not be used after the
    // destructor removes the entry.
    UserStore* m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    test::MosquittoBroker m_broker;
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-upload-tree"))};
    Subscription m_messages;
    std::unique_ptr<Upload72CommandService> m_uploads;
    std::unique_ptr<ApplicationController> m_controller;
    std::unique_ptr<test::DeviceSimulator> m_device;
};

TEST_F(UploadTreeOverBrokerTest, PausingASelectedDeviceSendsOneFrameGroupedByFolderAndTheReportsFollow)
{
    using Card = test::SimulatedStorageCard;
    // Two folders with three sessions between them, so that a single frame has to span folders.
    auto card = std::make_shared<Card>(std::vector<Card::Folder>{
        {QStringLiteral("P1"),
         QStringLiteral("张三"),
         QStringLiteral("C1"),
         {{QStringLiteral("a"), 4000, 0, 1, true}, {QStringLiteral("b"), 2000, 0, 1, true}}},
        {QStringLiteral("P2"), QStringLiteral("李四"), QStringLiteral("C2"), {{QStringLiteral("c"), 1000, 0, 1, true}}},
    });
    card->setReportInterval(50ms);
    card->setStep(2);
    // Set up by hand because startUploadingDevice does not switch on the short form.
    m_device = std::make_unique<test::DeviceSimulator>(m_broker.deviceConfig(QStringLiteral("SIM-UP-01")));
    test::SimulatedDeviceState state;
    state.storageCard = card;
    state.upload72ShortForm = true;
    m_device->setState(state);
    m_device->start();
    m_device->setReportPeriod(50ms);

    ApplicationState& tree = m_controller->state();
    // Both folders must be listed before anything is ticked, or the pause would miss a session.
    // The emptiness check comes first because it guards the access to element 0.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !tree.uploadingResults.get().empty() && tree.uploadingResults.get()[0].groups.size() == 2; }));
    // The ticks are set on the device, its folders and their sessions alike, as for a fully
    // selected device.
    tree.uploadingResults.update([](std::vector<DirectoryResult>& list) {
        list[0].isChecked = true;
        for (DirGroup& group : list[0].groups) {
            group.isChecked = true;
            for (SessionMeta& session : group.children) {
                session.isChecked = true;
            }
        }
    });
    test::await(m_controller->pauseSelectedUploadTasks());

    // Commands of other types may have reached the device too, so only type 72 is counted.
    std::vector<test::DeviceCommand> commands;
    for (const auto& command : m_device->receivedCommands()) {
        if (command.type == 72) {
            commands.push_back(command);
        }
    }
    ASSERT_EQ(commands.size(), 1U);
    // The body starts after the first 32 bytes. The span is only a view into commands[0].payload,
    // so the vector has to stay alive and unchanged while it is read.
    const auto body = std::span(commands[0].payload).subspan(32);
    EXPECT_EQ(body[0], 3); // pause
    EXPECT_EQ(test::upload72SessionNames(body), (QStringList{"a", "b", "c"}));
    // By the time the pause has been awaited, the busy flag and the ticks are already cleared; no
    // further report is needed for that.
    EXPECT_FALSE(tree.uploadControlBusy.get());
    const DirectoryResult& entry = tree.uploadingResults.get()[0];
    EXPECT_FALSE(entry.isChecked);
    EXPECT_FALSE(entry.groups[0].children[0].isChecked);

    // The next reports show every session paused.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto& list = tree.uploadingResults.get();
        // An empty list must count as not yet paused, because the loops below would otherwise pass
        // without looking at a session.
        if (list.empty()) {
            return false;
        }
        for (const DirGroup& group : list[0].groups) {
            for (const SessionMeta& session : group.children) {
                if (session.uploadStatus != 5) {
                    return false;
                }
            }
        }
        return true;
    }));
}

TEST_F(UploadTreeOverBrokerTest, ADeviceFallingSilentMidUploadRaisesTheStallWarningAndItsNextReportClearsIt)
{
    using Card = test::SimulatedStorageCard;
    auto card = std::make_shared<Card>(std::vector<Card::Folder>{
        {QStringLiteral("P1"),
         QStringLiteral("张三"),
         QStringLiteral("C1"),
         {{QStringLiteral("a"), 90000, 0, 1, true}}},
    });
    card->setReportInterval(50ms);
    card->setStep(1);
    // Reports come every 50 ms, so 400 ms leaves room for about eight of them: ordinary jitter
    // does not raise the warning, yet real silence is noticed quickly.
    restartWithStallAfter(400ms);
    startUploadingDevice(QStringLiteral("SIM-UP-02"), card);

    ApplicationState& tree = m_controller->state();
    ASSERT_TRUE(test::waitUntil([&] { return !tree.uploadingResults.get().empty(); }));
    // Reports are flowing at this point, so a warning here would mean the stall period is not
    // being restarted by them.
    EXPECT_FALSE(tree.uploadStalled.get());
    m_device->setFault(test::DeviceFault::silence);
    ASSERT_TRUE(test::waitUntil([&] { return tree.uploadStalled.get(); }));
    EXPECT_EQ(tree.uploadStalledMessage.get(), ApplicationController::kStalledMessage);
    EXPECT_FALSE(tree.uploadingResults.get().empty()) << "the unfinished upload stays listed";

    m_device->setFault(test::DeviceFault::none);
    EXPECT_TRUE(test::waitUntil([&] { return !tree.uploadStalled.get(); }));
}

TEST_F(UploadTreeOverBrokerTest, AnUploadWhoseLastReportsWereLostEndsFromTheDevicesListing)
{
    using Card = test::SimulatedStorageCard;
    auto card = std::make_shared<Card>(std::vector<Card::Folder>{
        {QStringLiteral("P1"),
         QStringLiteral("张三"),
         QStringLiteral("C1"),
         {{QStringLiteral("a"), 90000, 0, 1, true}, {QStringLiteral("b"), 90000, 0, 1, true}}},
    });
    card->setReportInterval(50ms);
    card->setStep(1);
    // Session b is set to fail at 90, which matches the final state written further down.
    card->setFailingSessions({QStringLiteral("b")}, 90);
    // The listing requests go out over the station's client.
    Global::setMqttClient(&m_station);
    restartWithStallAfter(300ms);
    startUploadingDevice(QStringLiteral("SIM-UP-03"), card);

    ApplicationState& tree = m_controller->state();
    ASSERT_TRUE(test::waitUntil([&] { return !tree.uploadingResults.get().empty(); }));
    // The broker goes away while the device finishes: its last reports never arrive.
    card->setSilent(true);
    // The folders are edited as a copy and handed back in one call, so a listing does not see one
    // session finished and the other still running.
    std::vector<Card::Folder> done = card->folders();
    done[0].sessions[0].progress = 100;
    done[0].sessions[0].uploadStatus = 0;
    done[0].sessions[1].progress = 90;
    done[0].sessions[1].uploadStatus = 6;
    card->setFolders(done);

    // The listing splits one folder by outcome: a, at 100 with status 0, goes to the finished
    // results, and b, at 90 with status 6, goes to the exceptions. The uploading list ends up
    // empty.
    ASSERT_TRUE(test::waitUntil([&] { return tree.uploadingResults.get().empty(); }));
    ASSERT_EQ(tree.finishedResults.get().size(), 1U);
    EXPECT_EQ(tree.finishedResults.get()[0].groups[0].children.size(), 1U);
    EXPECT_EQ(tree.finishedResults.get()[0].groups[0].children[0].name, QStringLiteral("a"));
    ASSERT_EQ(tree.exceptionResults.get().size(), 1U);
    EXPECT_EQ(tree.exceptionResults.get()[0].groups[0].children[0].name, QStringLiteral("b"));
    // With no upload left to wait for, the warning has to go away without another report from the
    // device.
    EXPECT_TRUE(test::waitUntil([&] { return !tree.uploadStalled.get(); }));
}

} // namespace
} // namespace qv
