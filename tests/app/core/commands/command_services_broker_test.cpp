/*
 * Drives the limit and upload commands end to end and checks what the devices received, what the
 * caller was told and what was audited. The fixture gives both services one publish function,
 * which notes the time of a send and hands the bytes to the station client; replies come back in
 * through the listener on that client. The registry and the latest-device cache are shared state,
 * filled for a test and emptied after it, so one test does not see another's devices. Results are
 * awaited, while effects on devices and back-end are polled because they may land later.
 */
#include "api_test_fixture.h"
#include "common/apis/audit_api.h"
#include "common/apis/setting_api.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/user_store.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/commands/upload72_command_service.h"
#include "core/mqtt/latest_device_cache.h"
#include "core/mqtt/mqtt_service.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;
using Steady = std::chrono::steady_clock;

constexpr auto cardiologyDevice = "QV2401000101";   // ward 3: limits of its own, 55-110 / 10-24
constexpr auto respiratoryDevice1 = "QV2401000201"; // ward 5: follows the global limits
constexpr auto respiratoryDevice2 = "QV2401000202"; // ward 5

// The number is zero-padded to four digits, so index 3 gives S0003. The delete test lists two of
// these strings in the simulator's status table, so a change of format here has to be made there
// too.
QStringList sessionNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
    }
    return names;
}

// The whole road of the device commands: the station's services → its MQTT client → a real broker
// over TLS → simulated devices, whose answers come back through the receive dispatch; limits and
// audit events go to the fake back-end over HTTPS.
class CommandServicesOverBrokerTest : public test::WardApiFixture
{
protected:
    // The listener is attached before the topic is subscribed, so a message that arrives right
    // after subscribing already reaches Global::onMessage.
    CommandServicesOverBrokerTest()
    {
        m_store->isLogin.set(true);
        Global::latestDeviceCache().clear();
        m_messages = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));

        // The time is taken before the await, so the gaps measured later run from the start of one
        // send to the start of the next. Both services share this function, so a limits command
        // adds an entry to m_publishedAt just as an upload frame does.
        const auto publish = [this](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
            m_publishedAt.push_back(Steady::now());
            co_await m_station.publishBytes(topic, bytes, qos);
        };
        // An instance already in the registry is dropped first, then the one wired to this fixture
        // takes its place. The registry owns it; m_thresholdCommands is a plain pointer and must
        // not be used after the remove in the destructor.
        registry().remove<AlarmThreshold75CommandService>({}, true);
        m_thresholdCommands = &registry().put(
            std::make_shared<AlarmThreshold75CommandService>(
                [](const DateTime& now) { return Global::getOnlineMqttDeviceSns(now); },
                publish,
                [](QString sn) { return SettingAPI::getDeviceVitalSignAlarmThresholdSetting(std::move(sn)); }),
            {},
            true);
        // This service stays out of the registry and belongs to the fixture, so tests call submit
        // on it directly. It gets its own copy of publish, whose captured fixture must outlive it.
        m_uploads = std::make_unique<Upload72CommandService>(Upload72CommandService::Collaborators{
            .publish = publish,
            .recordAudit =
                [](const Upload72AuditEvent& e) {
                    AuditLogAPI::recordClientEventBestEffort(e.actionKey,
                                                             e.actionName,
                                                             e.details(),
                                                             e.errorMessage,
                                                             e.resourceId,
                                                             e.resourceType,
                                                             e.success);
                },
        });
    }

    // The devices stop first, so no new replies come in while the services are taken down. The
    // threshold service holds a closure over this fixture, so it has to leave the registry before
    // the members that closure uses are destroyed.
    ~CommandServicesOverBrokerTest() override
    {
        for (auto& device : m_devices) {
            device->stop();
        }
        registry().remove<AlarmThreshold75CommandService>({}, true);
        registry().remove<UserStore>({}, true);
        Global::latestDeviceCache().clear();
    }

    // The state is set before start, so even the first command is answered by it. Each simulator
    // has its own heap allocation, so the returned reference stays valid when a later call makes
    // m_devices grow.
    test::DeviceSimulator& device(const char* sn, test::SimulatedDeviceState state = {})
    {
        auto simulator = std::make_unique<test::DeviceSimulator>(m_broker.deviceConfig(QString::fromLatin1(sn)));
        simulator->setState(state);
        simulator->start();
        m_devices.push_back(std::move(simulator));
        return *m_devices.back();
    }

    // The limits a device received, as HR lower-upper / RR lower-upper, in order.
    static QStringList limitsReceived(const test::DeviceSimulator& device)
    {
        QStringList received;
        for (const auto& command : device.receivedCommands()) {
            // A limits payload is 36 bytes: 32 that are skipped here, then four limits with each
            // upper before its lower. The bytes 110, 55, 24, 10 thus read as 55-110/10-24. A
            // command of another size is left out, so a malformed one shows up as a missing entry.
            if (command.type == 75 && command.payload.size() == 36) {
                const auto* l = command.payload.data() + 32;
                received << QStringLiteral("%1-%2/%3-%4").arg(l[1]).arg(l[0]).arg(l[3]).arg(l[2]);
            }
        }
        return received;
    }

    static int commandsOfType(const test::DeviceSimulator& device, std::uint16_t type)
    {
        const auto commands = device.receivedCommands();
        return static_cast<int>(std::count_if(
            commands.begin(), commands.end(), [&](const test::DeviceCommand& c) { return c.type == type; }));
    }

    // The order of these members matters. The client takes its options from the broker, and the
    // subscription listens on the client. Destruction runs in reverse, so simulators, upload
    // service and subscription go before the client, and the client before its broker.
    test::RegisteredStorage m_storage;
    UserStore* m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    test::MosquittoBroker m_broker;
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-commands"))};
    Subscription m_messages;
    std::vector<Steady::time_point> m_publishedAt;
    AlarmThreshold75CommandService* m_thresholdCommands = nullptr;
    std::unique_ptr<Upload72CommandService> m_uploads;
    std::vector<std::unique_ptr<test::DeviceSimulator>> m_devices;
};

TEST_F(CommandServicesOverBrokerTest, DevicesGetTheirWardsLimitsOnlineAndAfterAGlobalSave)
{
    auto& cardiology = device(cardiologyDevice);
    auto& respiratory1 = device(respiratoryDevice1, {.replyDelay = 20ms});
    auto& respiratory2 = device(respiratoryDevice2, {.thresholdAckStatus = 7});
    for (auto* d : {&cardiology, &respiratory1, &respiratory2}) {
        d->publishHeartbeat();
    }
    // Coming online, each device gets its own ward's limits.
    ASSERT_TRUE(waitUntil([&] {
        return limitsReceived(cardiology).size() == 1 && limitsReceived(respiratory1).size() == 1
               && limitsReceived(respiratory2).size() == 1;
    }));
    EXPECT_EQ(limitsReceived(cardiology), QStringList{"55-110/10-24"});
    EXPECT_EQ(limitsReceived(respiratory1), QStringList{"60-110/10-24"});

    // The global limits are the super administrator's to change.
    signIn(QString::fromLatin1(test::FakeWardData::superAdminUser));
    VitalSignAlarmThresholdService cache;
    const auto saved = await(cache.save(0, false, 62, 115, 11, 25, QStringLiteral("夜班调整")));
    EXPECT_EQ(saved.heartRateLower, 62);
    // The new limits reach the devices separately from the awaited save, hence the poll. The
    // second entry must be the saved 62, 115, 11 and 25, for the refusing device as well.
    ASSERT_TRUE(waitUntil(
        [&] { return limitsReceived(respiratory1).size() == 2 && limitsReceived(respiratory2).size() == 2; }));
    EXPECT_EQ(limitsReceived(respiratory1).back(), QStringLiteral("62-115/11-25"));
    EXPECT_EQ(limitsReceived(respiratory2).back(), QStringLiteral("62-115/11-25"));
    // Each device acknowledged (one of them refusing): both sends are over and nothing more is sent.
    ASSERT_TRUE(waitUntil([&] { return respiratory1.sentReplies().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return respiratory2.sentReplies().size() == 2; }));
    // Checked last, after the other two devices have replied, so a send that wrongly included ward
    // 3 has had a chance to show.
    EXPECT_EQ(limitsReceived(cardiology).size(), 1) << "the cardiology ward keeps limits of its own";
}

// A frame holds at most 50 names, so 120 go out as 50, 50 and 20. The serial number is passed with
// a blank on either side and the frames must still reach the device, so submit has to trim it.
TEST_F(CommandServicesOverBrokerTest, AnUploadOf120SessionsGoesOutInThreeAcknowledgedFrames)
{
    auto& sim = device(cardiologyDevice, {.replyDelay = 10ms});
    const auto result = await(m_uploads->submit(QStringLiteral("上传"),
                                                {{QStringLiteral(" ") + cardiologyDevice + QStringLiteral(" "),
                                                  {{QStringLiteral("20250305"), sessionNames(120)}}}},
                                                1,
                                                QStringLiteral("已通知设备上传")));
    EXPECT_EQ(result,
              (Upload72CommandResult{Upload72CommandPromptLevel::success, QStringLiteral("已通知设备上传"), true}));
    EXPECT_EQ(commandsOfType(sim, 72), 3);
    EXPECT_EQ(sim.sentReplies().size(), 3u);
    // Exactly three entries also means that no limits command went through the shared publish
    // function; this test publishes no heartbeat that would trigger one.
    ASSERT_EQ(m_publishedAt.size(), 3u);
    // Three sends give two gaps, so the loop starts at the second send. The 50 ms must hold with
    // the service's default gap, which is not overridden here.
    for (std::size_t i = 1; i < m_publishedAt.size(); ++i) {
        EXPECT_GE(m_publishedAt[i] - m_publishedAt[i - 1], 50ms);
    }

    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/Audit/client-event")).size() == 1; }));
    const json::Json audit = requestsTo(QStringLiteral("/Audit/client-event")).front().json;
    EXPECT_EQ(audit["actionKey"], "Mqtt.CommandSent");
    EXPECT_EQ(audit["resourceType"], "UploadSession");
    EXPECT_EQ(audit["success"], true);
    EXPECT_EQ(audit["details"]["sessionCount"], 120);
    EXPECT_EQ(audit["details"]["batchCount"], 3);
    EXPECT_EQ(audit["details"]["resultLevel"], "success");
}

// Of S0000 to S0003, status 3 makes S0001 a missing file and status 5 makes S0003 a failure, which
// leaves 2 successes. Both forms must give the same text, so the form of the reply may not affect
// the result.
TEST_F(CommandServicesOverBrokerTest, ADeleteReportsEachSessionsStatusInEitherAcknowledgementForm)
{
    for (const bool shortForm : {false, true}) {
        SCOPED_TRACE(shortForm ? "short form" : "echo form");
        test::SimulatedDeviceState state;
        state.upload72SessionStatuses = {{QStringLiteral("S0001"), 3}, {QStringLiteral("S0003"), 5}};
        state.upload72ShortForm = shortForm;
        // The device is created in the first round only. The second round changes the state of the
        // running one, so there are never two simulators answering for the same serial number.
        if (m_devices.empty()) {
            device(respiratoryDevice1, state);
        }
        m_devices.front()->setState(state);
        const auto result = await(m_uploads->submit(QStringLiteral("删除"),
                                                    {{respiratoryDevice1, {{QStringLiteral("D"), sessionNames(4)}}}},
                                                    5,
                                                    QStringLiteral("删除成功")));
        EXPECT_EQ(result,
                  (Upload72CommandResult{Upload72CommandPromptLevel::warning,
                                         QStringLiteral("删除部分成功：成功2个，文件缺失1个，执行失败1个。"
                                                        "文件缺失: %1/S0001；执行失败: %1/S0003")
                                             .arg(respiratoryDevice1),
                                         true}));
    }
}

// 60 names make two frames. Batch indexes count from zero, so the second frame with its 10 names
// stays unanswered and the 50 of the first are reported. The device is still listed as unanswered,
// since it owes one of its two replies.
TEST_F(CommandServicesOverBrokerTest, AnUnacknowledgedFrameEndsInTheTimeOutWithWhatDidArrive)
{
    auto& sim = device(cardiologyDevice, {.upload72UnansweredBatches = {1}});
    // Shortened so the test does not sit out the default wait, but it must leave room for the
    // first reply to arrive.
    m_uploads->setAckTimeout(400ms);
    const auto result = await(m_uploads->submit(QStringLiteral("上传"),
                                                {{cardiologyDevice, {{QStringLiteral("F"), sessionNames(60)}}}},
                                                1,
                                                QStringLiteral("已通知设备上传")));
    EXPECT_EQ(result,
              (Upload72CommandResult{
                  Upload72CommandPromptLevel::warning,
                  QStringLiteral("上传回执超时：已收到1/2条，未回执设备: %1；成功50个").arg(cardiologyDevice),
                  true}));
    EXPECT_EQ(commandsOfType(sim, 72), 2);
    EXPECT_EQ(sim.sentReplies().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/Audit/client-event")).size() == 1; }));
    const json::Json audit = requestsTo(QStringLiteral("/Audit/client-event")).front().json;
    // A partial result is audited as not successful although 50 sessions went through;
    // hasSucceededSessions keeps that part visible.
    EXPECT_EQ(audit["success"], false);
    EXPECT_EQ(audit["details"]["resultLevel"], "warning");
    EXPECT_EQ(audit["details"]["hasSucceededSessions"], true);
    EXPECT_TRUE(audit.contains("errorMessage"));
}

} // namespace
} // namespace qv
