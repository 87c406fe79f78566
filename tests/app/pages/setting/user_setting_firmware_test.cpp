/*
 * Drives the firmware section of the settings controller end to end. The fixture routes what the
 * simulated devices publish from the broker through the station client into Global::onMessage,
 * while each test starts from readyController() and acts through firmware(). Results are read back
 * from the shared UserSettingState, the toasts, the audit requests at the fake server, and the
 * statuses collected from the event bus. Three tests bypass the broker for some reports and add
 * them straight to the AppEventBus streams, so the effect shows without waiting. Because the rest
 * arrives asynchronously, outcomes are polled with waitUntil before they are compared.
 */
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "fixtures/device_simulator.h"
#include "fixtures/fake_release_routes.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "pages/setting/user_setting_firmware.h"
#include "scoped_clock.h"
#include "setting_station.h"
#include "toolkit/clock.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::DeviceSimulator;
using test::waitUntil;

// The expected toasts further down spell these numbers out as literals, so changing one here means
// changing those texts too.
const QString firmwareBed101 = QStringLiteral("QV2401000101");
const QString firmwareBed102 = QStringLiteral("QV2401000102");
const QString firmwareBed103 = QStringLiteral("QV2401000103");

// The firmware section of a signed-in super administrator against the fake ward over HTTPS, with
// the station's MQTT client on a real broker and three simulated bedside devices below the
// published release 1.4.2. The waits are shortened: 200 ms for an acknowledgement, 1.5 s for the
// whole update.
class FirmwareCampaignTest : public test::SettingStation
{
protected:
    // Signs in, starts the devices and brings the station client up before a controller exists.
    // What the devices send at start is not relied on: readyController() makes each of them
    // publish again once everything is listening.
    FirmwareCampaignTest()
    {
        signInAs(QStringLiteral("admin"));
        for (DeviceSimulator* device : {&m_device101, &m_device102, &m_device103}) {
            // state() is copied, changed and set back whole, so the other fields keep their
            // defaults. Doing this before start() means that whatever the device reports first
            // already carries 1.3.0.
            test::SimulatedDeviceState state = device->state();
            state.firmwareVersion = QStringLiteral("1.3.0");
            device->setState(state);
            device->start();
        }
        await(m_station.connect());
        // The listener is attached before the subscription, so a message that arrives right after
        // subscribing already has somewhere to go.
        m_received = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
        // Global gets a plain pointer to a member of this fixture, which is why the destructor has
        // to clear it.
        Global::setMqttClient(&m_station);
        m_statuses = AppEventBus::firmwareOtaUiStatusStream.listen(
            [this](const FirmwareOtaUiStatus& status) { m_posted.push_back(status); });
    }

    // The global pointer is cleared while m_station still exists, so nothing reaches a destroyed
    // client through it. The devices are stopped next, with the broker still running, because
    // members are destroyed only after this body.
    ~FirmwareCampaignTest() override
    {
        Global::setMqttClient(nullptr);
        for (DeviceSimulator* device : {&m_device101, &m_device102, &m_device103}) {
            device->stop();
        }
    }

    // The controller, made ready, with the three devices reporting and the list loaded.
    UserSettingController& readyController()
    {
        UserSettingController& controller = makeController();
        // The timings belong to the controller's firmware part, so they can be set only once it
        // exists, and they have to be set before a test starts an update that uses them.
        firmware().timings.commandAck = 200ms;
        firmware().timings.process = 1500ms;
        firmware().timings.heartbeatCheck = 20ms;
        QCoreApplication::processEvents(); // the ready hook
        for (DeviceSimulator* device : {&m_device101, &m_device102, &m_device103}) {
            device->publishDeviceInfo();
            device->publishHeartbeat();
        }
        // Reports travel through the broker, so the load waits until both kinds have arrived for
        // 103, the last to publish. EXPECT_TRUE is used because the ASSERT macros cannot appear in
        // a function that returns a value.
        EXPECT_TRUE(waitUntil([] {
            return Global::getLatestDeviceInfo(firmwareBed103).has_value()
                   && Global::getLatestDeviceHeartbeatAt(firmwareBed103);
        }));
        await(firmware().loadFirmwareDevices());
        return controller;
    }

    // Usable only after readyController(), which creates the controller, and no longer once a test
    // has removed it from the registry.
    UserSettingFirmware& firmware()
    {
        return m_controller->firmware();
    }

    UserSettingState& state()
    {
        return m_controller->state;
    }

    [[nodiscard]] const DeviceModel& device(const QString& sn)
    {
        for (const DeviceModel& d : state().firmwareDevices.get()) {
            if (d.deviceNumber == sn) {
                return d;
            }
        }
        throw std::runtime_error("not listed: " + sn.toStdString());
    }

    // A device without an entry gives an empty string, so callers cannot tell a missing tone from
    // an empty one.
    [[nodiscard]] QString tone(const QString& sn)
    {
        const auto& tones = state().firmwareStatusTones.get();
        return tones.contains(sn) ? tones.at(sn) : QString();
    }

    [[nodiscard]] QString text(const QString& sn)
    {
        const auto& texts = state().firmwareStatusTexts.get();
        return texts.contains(sn) ? texts.at(sn) : QString();
    }

    // The client events sent for one device: action key and the request body.
    [[nodiscard]] std::vector<json::Json> auditEvents(const QString& sn) const
    {
        std::vector<json::Json> events;
        for (const test::FakeRequest& request : requestsTo(QStringLiteral("/Audit/client-event"))) {
            // value() with a default lets a request without a resourceId be passed over instead of
            // raising an error.
            if (request.json.value("resourceId", std::string()) == sn.toStdString()) {
                events.push_back(request.json);
            }
        }
        return events;
    }

    // Applies the change to a copy and sets the whole state back. It works before the device is
    // ready and also in the middle of a test, where it alters what the device reports or answers
    // next.
    void configure(DeviceSimulator& device, const std::function<void(test::SimulatedDeviceState&)>& change)
    {
        test::SimulatedDeviceState s = device.state();
        change(s);
        device.setState(s);
    }

    // The declaration order matters: the device and station initialisers take their settings from
    // the broker, so it is built first and destroyed last. m_received follows m_station and is
    // therefore released before it.
    test::MosquittoBroker m_broker;
    DeviceSimulator m_device101{m_broker.deviceConfig(firmwareBed101)};
    DeviceSimulator m_device102{m_broker.deviceConfig(firmwareBed102)};
    DeviceSimulator m_device103{m_broker.deviceConfig(firmwareBed103)};
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-firmware"))};
    Subscription m_received;
    Subscription m_statuses;
    std::vector<FirmwareOtaUiStatus> m_posted;
};

TEST_F(FirmwareCampaignTest, ListsEveryWardForSuperAdminWithLiveVersionsAndEligibility)
{
    readyController();
    const auto lists = requestsTo(QStringLiteral("/Device/list"));
    ASSERT_FALSE(lists.isEmpty());
    // Ward 0 does not limit the list to one ward, as the seven devices counted below show. The
    // last request is the one checked because earlier ones may exist.
    EXPECT_EQ(lists.last().queryValue(QStringLiteral("wardId")), QStringLiteral("0"));
    EXPECT_EQ(lists.last().queryValue(QStringLiteral("pageSize")), QStringLiteral("500"));
    EXPECT_EQ(state().firmwareDevices.get().size(), 7u); // both wards
    EXPECT_EQ(state().latestFirmwareVersion.get(), "1.4.2");

    const DeviceModel& reporting = device(firmwareBed101);
    EXPECT_TRUE(reporting.alive);
    EXPECT_EQ(UserSettingFirmware::firmwareVersionOf(reporting), "1.3.0");
    EXPECT_TRUE(firmware().canSelectFirmwareDevice(reporting));
    // This device has no simulator behind it, so no live information arrives: its version shows as
    // "-", and it is neither online nor selectable.
    const DeviceModel& silent = device(QStringLiteral("QV2401000201"));
    EXPECT_EQ(UserSettingFirmware::firmwareVersionOf(silent), "-");
    EXPECT_FALSE(firmware().canSelectFirmwareDevice(silent));
    EXPECT_FALSE(firmware().isFirmwareDeviceEffectivelyOnline(silent));

    // Without a published release the list still loads, but nothing is eligible.
    test::FakeReleaseRoutes releases(m_backend);
    // Having no release is a valid answer and not a failed request, so the flag is set while the
    // error text stays empty. Device 101 was selectable a moment ago and now is not, since there
    // is no version to compare with.
    releases.setLatestOf(QStringLiteral("FW"), std::nullopt);
    await(firmware().loadFirmwareDevices());
    EXPECT_TRUE(state().noPublishedFirmware.get());
    EXPECT_TRUE(state().latestFirmwareVersion.get().isEmpty());
    EXPECT_TRUE(state().latestFirmwareError.get().isEmpty());
    EXPECT_EQ(state().firmwareDevices.get().size(), 7u);
    EXPECT_FALSE(firmware().canSelectFirmwareDevice(device(firmwareBed101)));
}

TEST_F(FirmwareCampaignTest, EligibilityFollowsVersionsLivenessAndUpdates)
{
    readyController();

    struct Row
    {
        const char* name;
        // A null updateVersion means the device has sent no information at all, while an empty one
        // means it reported a blank. Only the blank falls back to mainFw.
        const char* updateVersion;
        const char* mainFw;
        bool alive;
        const char* tone;
        const char* latest;
        bool selectable;
    };

    // Versions compare part by part as numbers: 1.2.9 is older than 1.2.10 because 9 < 10, though
    // as text it would sort after it. 1.3 is newer than 1.2.10 because 3 > 2 decides at the second
    // part, and a leading v is ignored. The remaining rows start from an older version and spoil
    // one other condition each.
    const Row rows[] = {
        {"older", "1.2.9", "", true, "", "1.2.10", true},
        {"same with a v", "v1.2.10", "", true, "", "1.2.10", false},
        {"main board when blank", "", "1.0.4", true, "", "1.2.10", true},
        {"no information", nullptr, nullptr, true, "", "1.2.10", false},
        {"updating", "1.2.9", "", true, "progress", "1.2.10", false},
        {"not alive", "1.2.9", "", false, "", "1.2.10", false},
        {"no release", "1.2.9", "", true, "", "", false},
        {"newer", "1.3", "", true, "", "1.2.10", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceModel d;
        d.deviceNumber = QStringLiteral("SN-ELIGIBLE");
        d.alive = row.alive;
        if (row.updateVersion) {
            DeviceInfoMqtt info;
            info.updateVersion = QString::fromUtf8(row.updateVersion);
            info.mainFw = QString::fromUtf8(row.mainFw);
            d.deviceInfoMqtt = info;
        }
        // Replaces the whole map, so no tone from the previous row remains. An empty tone counts
        // as not updating.
        state().firmwareStatusTones.set({{d.deviceNumber, QString::fromUtf8(row.tone)}});
        state().latestFirmwareVersion.set(QString::fromUtf8(row.latest));
        EXPECT_EQ(firmware().canSelectFirmwareDevice(d), row.selectable);
        // A device counts as online when it is alive or while its tone is "progress". The "not
        // alive" row has neither and must come out offline.
        EXPECT_EQ(firmware().isFirmwareDeviceEffectivelyOnline(d),
                  row.alive || QString::fromUtf8(row.tone) == "progress");
    }
}

TEST_F(FirmwareCampaignTest, OneDeviceAcceptsReportsEveryStepAndSucceeds)
{
    // At 20 ms a step, the nine reports after the acknowledgement take roughly 180 ms, well inside
    // the 1.5 s allowed for the update.
    configure(m_device101, [](auto& s) { s.otaProgressStep = 20ms; });
    readyController();
    await(firmware().triggerFirmwareUpdate(device(firmwareBed101)));
    ASSERT_TRUE(waitUntil([this] { return tone(firmwareBed101) == "success"; }));

    QStringList posted;
    for (const FirmwareOtaUiStatus& status : m_posted) {
        EXPECT_EQ(status.deviceSn, firmwareBed101);
        posted << status.ackText;
    }
    // Both the content and the order are compared: one text for sending, one for the
    // acknowledgement, then nine for the progress codes up to the final success.
    EXPECT_EQ(posted,
              (QStringList{"发送指令中",
                           "开始升级",
                           "正在请求版本信息并下载 OTA 包",
                           "正在校验并解压 OTA 包",
                           "解压完成，正在检查制品和准备执行",
                           "正在执行 signal OTA",
                           "signal 已下发，等待板子重启和回报",
                           "signal OTA 已确认成功",
                           "已进入主控升级交接，但尚未把控制权完全交给 shell",
                           "shell 已成功启动并接管主控升级，后续只能由新进程确认结果",
                           "组合 OTA 已确认成功"}));
    EXPECT_EQ(m_posted.front().tone, "sending");
    EXPECT_FALSE(firmware().hasCommandTimer(firmwareBed101));
    EXPECT_FALSE(firmware().hasProcessTimer(firmwareBed101));
    EXPECT_FALSE(state().firmwareCommandSending.get());
    EXPECT_FALSE(state().firmwareBatchUpdating.get());
    EXPECT_EQ(state().firmwareDeviceLogs.get().at(firmwareBed101).size(), 10); // "发送指令中" gave way
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("设备QV2401000101已接受升级指令，开始升级")));
    EXPECT_TRUE(waitUntil([this] { return m_device101.state().firmwareVersion == "1.4.2"; }));

    // The command named the version on the device's own topic.
    const auto commands = m_device101.receivedCommands();
    // The counts are asserted, not just expected, because the lines below index into the command
    // and its payload and would read past the end otherwise.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, 74);
    ASSERT_EQ(commands[0].payload.size(), 65u);
    // The five bytes from offset 32 carry the version, one byte per part: 1, 4 and 2 stand at
    // offsets 33 to 35, and the zeros on either side are checked as well.
    EXPECT_EQ(std::vector<std::uint8_t>(commands[0].payload.begin() + 32, commands[0].payload.begin() + 37),
              (std::vector<std::uint8_t>{0, 1, 4, 2, 0}));

    // Every step was recorded with its details. The events go out as separate best-effort requests,
    // so the server may receive neighbours in either order.
    ASSERT_TRUE(waitUntil([this] { return auditEvents(firmwareBed101).size() == 11; }));
    const auto events = auditEvents(firmwareBed101);
    QStringList keys;
    for (const json::Json& event : events) {
        keys << QString::fromStdString(event.value("actionKey", std::string()));
    }
    // Eleven events are expected: one sent, one acknowledged, eight steps and one completion.
    // Sorting both lists compares how often each key occurs without depending on arrival order.
    QStringList expected{"FirmwareOta.CommandSent", "FirmwareOta.AckReceived"};
    for (int i = 0; i < 8; ++i) {
        expected << "FirmwareOta.Progress";
    }
    expected << "FirmwareOta.Completed";
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected);
    // Finds an event by its key because its position is not fixed. It returns the first match, so
    // it is used only for the three keys that occur once.
    const auto eventOf = [&events](const char* key) {
        const auto found = std::find_if(events.begin(), events.end(), [key](const json::Json& event) {
            return event.value("actionKey", std::string()) == key;
        });
        return found == events.end() ? json::Json::object() : *found;
    };
    const json::Json sent = eventOf("FirmwareOta.CommandSent")["details"];
    EXPECT_EQ(sent.begin().key(), "deviceSn"); // masked by the log redaction on the way out
    EXPECT_TRUE(sent.contains("topic"));
    EXPECT_EQ(sent["qos"], "atLeastOnce");
    EXPECT_EQ(sent["targetVersion"], "1.4.2");
    EXPECT_EQ(sent["frameLength"], 99); // 34 bytes of frame around the 65-byte payload
    const json::Json ack = eventOf("FirmwareOta.AckReceived")["details"];
    // The details keep the order in which they were written: sorted by name, ackCodeHex would come
    // before deviceSn.
    EXPECT_EQ(ack.begin().key(), "deviceSn");
    EXPECT_EQ(ack["ackCodeHex"], "0x00");
    EXPECT_EQ(ack["tone"], "progress");
    const json::Json completed = eventOf("FirmwareOta.Completed");
    EXPECT_EQ(completed["details"]["stage"], "completed");
    EXPECT_EQ(completed["success"], true);
}

TEST_F(FirmwareCampaignTest, BatchReceiptCountsAcceptanceRefusalAndSilence)
{
    // The three devices cover the three outcomes: 101 accepts, 102 answers with code 1, which is a
    // refusal, and 103 never answers command type 74.
    configure(m_device102, [](auto& s) { s.otaAckCode = 1; });
    configure(m_device103, [](auto& s) { s.unansweredCommandTypes = {74}; });
    readyController();
    for (const QString& sn : {firmwareBed101, firmwareBed102, firmwareBed103}) {
        firmware().toggleFirmwareDeviceSelection(sn, true);
    }
    await(firmware().triggerBatchFirmwareUpdate());
    // The tracker stays until every device in the batch is accounted for, whereas the check marks
    // are cleared as soon as the commands have gone out.
    EXPECT_TRUE(firmware().hasBatchTracker());
    EXPECT_FALSE(device(firmwareBed101).isChecked);

    ASSERT_TRUE(waitUntil([this] { return tone(firmwareBed102) == "failure"; }));
    EXPECT_EQ(text(firmwareBed102), "预览/记录/上传中，请先结束相关任务后再升级");
    // Inside a batch no device speaks for itself.
    EXPECT_FALSE(toastTexts().contains(QStringLiteral("设备QV2401000101已接受升级指令，开始升级")));
    // Missing the 200 ms acknowledgement is not a failure. The device keeps the progress tone and
    // its longer wait goes on.
    ASSERT_TRUE(waitUntil([this] { return text(firmwareBed103) == "未收到即时应答，继续等待升级反馈"; }));
    EXPECT_EQ(tone(firmwareBed103), "progress");
    // The receipt has to wait for the silent device: 103 is counted as unanswered only when its
    // 1.5 s run out, which is why its timeout text is already in place here and the tracker is
    // gone.
    ASSERT_TRUE(waitUntil([this] {
        return toastTexts().contains(QStringLiteral("批量升级设备回执：接受 1 台，拒绝 1 台，未响应 1 台"));
    }));
    EXPECT_EQ(text(firmwareBed103), "更新超时，判定失败");
    EXPECT_FALSE(firmware().hasBatchTracker());

    // The refusal blocks 102 until it reports being idle again.
    EXPECT_TRUE(firmware().isFirmwareUpdateBlockedByAcquisition(device(firmwareBed102)));
    // 101 goes on updating meanwhile, so only 102's posts count.
    const auto postedFor102 = [this] {
        return std::count_if(m_posted.begin(), m_posted.end(), [](const FirmwareOtaUiStatus& status) {
            return status.deviceSn == firmwareBed102;
        });
    };
    // Counted before the device reports, so that the comparison at the end shows whether clearing
    // the refusal posted anything.
    const auto postedBefore = postedFor102();
    m_device102.publishDeviceInfo();
    // The idle report removes the text, the log and the block together, so 102 can be chosen again
    // without a reload.
    ASSERT_TRUE(waitUntil([this] { return text(firmwareBed102).isEmpty(); }));
    EXPECT_FALSE(state().firmwareDeviceLogs.get().contains(firmwareBed102));
    EXPECT_FALSE(firmware().isFirmwareUpdateBlockedByAcquisition(device(firmwareBed102)));
    EXPECT_EQ(postedFor102(), postedBefore); // nothing posted for the home page
}

TEST_F(FirmwareCampaignTest, ADeviceWhoseAnswersWereLostButRunsTheTargetAtItsTimeOutSucceeded)
{
    // The broker was away while the devices installed: no acknowledgement or progress report came.
    configure(m_device101, [](auto& s) { s.unansweredCommandTypes = {74}; });
    configure(m_device102, [](auto& s) { s.unansweredCommandTypes = {74}; });
    readyController();
    for (const QString& sn : {firmwareBed101, firmwareBed102}) {
        firmware().toggleFirmwareDeviceSelection(sn, true);
    }
    await(firmware().triggerBatchFirmwareUpdate());
    // Back after the outage, one device reports the new release, the other its old one.
    configure(m_device101, [](auto& s) { s.firmwareVersion = QStringLiteral("1.4.2"); });
    m_device101.publishDeviceInfo();
    m_device102.publishDeviceInfo();
    // The tone of 102 alone is not enough, since each device has its own timer. The condition also
    // waits until the one for 101 has ended, so that its tone is final.
    ASSERT_TRUE(waitUntil([this] {
        return tone(firmwareBed102) == "failure" && !tone(firmwareBed101).isEmpty()
               && !firmware().hasProcessTimer(firmwareBed101);
    }));
    EXPECT_EQ(tone(firmwareBed101), "success");
    EXPECT_EQ(text(firmwareBed102), "更新超时，判定失败");
    // A success found out at the timeout counts as accepted, although the device never
    // acknowledged the command.
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("批量升级设备回执：接受 1 台，拒绝 0 台，未响应 1 台")));
    ASSERT_TRUE(waitUntil([this] {
        const auto events = auditEvents(firmwareBed101);
        return std::any_of(events.begin(), events.end(), [](const json::Json& event) {
            return event.value("actionKey", std::string()) == "FirmwareOta.Completed" && event.value("success", false);
        });
    }));
}

TEST_F(FirmwareCampaignTest, TwoAcceptingDevicesGiveASuccessReceipt)
{
    readyController();
    firmware().toggleFirmwareDeviceSelection(firmwareBed101, true);
    firmware().toggleFirmwareDeviceSelection(firmwareBed102, true);
    await(firmware().triggerBatchFirmwareUpdate());
    // The receipt needs only the two answers, not the finished updates, so both devices are still
    // in progress when it appears. With nobody silent, the text has no third count.
    ASSERT_TRUE(
        waitUntil([this] { return toastTexts().contains(QStringLiteral("批量升级设备回执：接受 2 台，拒绝 0 台")); }));
    EXPECT_EQ(tone(firmwareBed101), "progress");
    EXPECT_TRUE(state().firmwareCommandSending.get()); // the process waits run on
}

TEST_F(FirmwareCampaignTest, WithoutTheMqttClientTheSendFailsAndTheWaitsRunOn)
{
    readyController();
    // Removed only after the list has loaded with live reports, so the device is eligible and the
    // send itself is what meets the missing client.
    Global::setMqttClient(nullptr);
    await(firmware().triggerFirmwareUpdate(device(firmwareBed101)));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("单设备更新失败: Bad state: MQTT 服务正在连接或暂不可用")));
    // The failed send does not reset the device: it stays at "sending" until the acknowledgement
    // wait runs out and replaces the text.
    EXPECT_EQ(tone(firmwareBed101), "sending");
    EXPECT_FALSE(state().firmwareBatchUpdating.get());
    ASSERT_TRUE(waitUntil([this] { return auditEvents(firmwareBed101).size() == 1; }));
    EXPECT_EQ(auditEvents(firmwareBed101)[0]["success"], false);
    EXPECT_EQ(auditEvents(firmwareBed101)[0]["errorMessage"], "Bad state: MQTT 服务正在连接或暂不可用");
    ASSERT_TRUE(waitUntil([this] { return text(firmwareBed101) == "未收到即时应答，继续等待升级反馈"; }));
    // The second event comes from that expired wait. It is marked as not terminal because the
    // longer wait for the whole update is still running.
    ASSERT_TRUE(waitUntil([this] { return auditEvents(firmwareBed101).size() == 2; }));
    EXPECT_EQ(auditEvents(firmwareBed101)[1]["details"]["terminal"], false);
    EXPECT_EQ(auditEvents(firmwareBed101)[1]["details"]["stage"], "commandAckTimeout");
}

TEST_F(FirmwareCampaignTest, AServerDeviceNumberThatIsNoTopicFailsItsSend)
{
    readyController();
    DeviceModel wildcard = device(firmwareBed101);
    // In MQTT, "#" is a wildcard and "/" separates topic levels, so this number cannot form the
    // topic of one device. Everything else is copied from 101, which leaves the number as the only
    // reason to fail.
    wildcard.deviceNumber = QStringLiteral("QV24/#");
    state().firmwareDevices.update([&wildcard](auto& list) { list.push_back(wildcard); });
    await(firmware().triggerFirmwareUpdate(wildcard));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("单设备更新失败: Exception: 设备编号无效，无法发送指令")));
    EXPECT_TRUE(m_device101.receivedCommands().empty());
}

TEST_F(FirmwareCampaignTest, ADeviceAtTheTargetRefusesWithSameVersion)
{
    readyController();
    // Changed after the list was loaded and without a new report, so the controller still sees
    // 1.3.0 and sends the command. The refusal therefore comes from the device and not from the
    // eligibility check.
    configure(m_device101, [](auto& s) { s.firmwareVersion = QStringLiteral("1.4.2"); });
    await(firmware().triggerFirmwareUpdate(device(firmwareBed101)));
    ASSERT_TRUE(waitUntil([this] { return tone(firmwareBed101) == "failure"; }));
    EXPECT_EQ(text(firmwareBed101), "版本一致");
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("设备QV2401000101：版本一致")));
    EXPECT_FALSE(firmware().hasProcessTimer(firmwareBed101));
    EXPECT_FALSE(state().firmwareCommandSending.get());
}

TEST_F(FirmwareCampaignTest, ABusyDeviceStopsTheWholeRun)
{
    // Set before readyController(), so the information published there already says that the
    // device is recording.
    configure(m_device102, [](auto& s) { s.recording = true; });
    readyController();
    for (const QString& sn : {firmwareBed101, firmwareBed102, firmwareBed103}) {
        firmware().toggleFirmwareDeviceSelection(sn, true);
    }
    await(firmware().triggerBatchFirmwareUpdate());
    EXPECT_TRUE(
        toastTexts().contains(QStringLiteral("设备QV2401000102正在预览、记录或上传中，请先结束相关任务后再升级")));
    // The check covers the whole selection before the first send. 101 and 103 are idle, yet they
    // receive nothing either, and the marks stay so that the run can be repeated.
    for (DeviceSimulator* d : {&m_device101, &m_device102, &m_device103}) {
        EXPECT_TRUE(d->receivedCommands().empty());
    }
    EXPECT_TRUE(device(firmwareBed101).isChecked);
}

TEST_F(FirmwareCampaignTest, AnEleventhMarkIsRefused)
{
    readyController();
    std::vector<DeviceModel> eleven;
    for (int i = 0; i < 11; ++i) {
        DeviceModel d = device(firmwareBed101);
        // Two digits padded with zeros give SN-00 to SN-10, so every entry has its own number.
        d.deviceNumber = QStringLiteral("SN-%1").arg(i, 2, 10, QLatin1Char('0'));
        d.isChecked = false;
        eleven.push_back(d);
    }
    state().firmwareDevices.update([&eleven](auto& list) { list = eleven; });
    // Walks the local copy, because toggling changes the list in the state.
    for (const DeviceModel& d : eleven) {
        firmware().toggleFirmwareDeviceSelection(d.deviceNumber, true);
    }
    int marked = 0;
    for (const DeviceModel& d : state().firmwareDevices.get()) {
        marked += d.isChecked ? 1 : 0;
    }
    // SN-00 to SN-09 fill the limit and SN-10 is refused with the toast. Removing a mark is still
    // possible at the limit, as the last two lines show.
    EXPECT_EQ(marked, 10);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("同时选中的设备不能超过 10 台")));
    firmware().toggleFirmwareDeviceSelection(QStringLiteral("SN-00"), false);
    EXPECT_FALSE(state().firmwareDevices.get()[0].isChecked);
}

TEST_F(FirmwareCampaignTest, AReportWithoutSnGoesToTheOneUpdatingDevice)
{
    // Without answers from the devices, the reports added by hand below are the only ones that can
    // change the outcome.
    configure(m_device101, [](auto& s) { s.unansweredCommandTypes = {74}; });
    configure(m_device102, [](auto& s) { s.unansweredCommandTypes = {74}; });
    readyController();
    await(firmware().triggerFirmwareUpdate(device(firmwareBed101)));
    ASSERT_TRUE(firmware().hasProcessTimer(firmwareBed101));

    // Only a final report is attributed; a step report without an SN is dropped.
    AppEventBus::ota8Stream.add(OtaProgressMqtt{QString(), QString(), 3});
    EXPECT_TRUE(FirmwareOtaUiStatus::isUpdatingTone(tone(firmwareBed101)));
    // A blank SN is treated like an empty one. Code 8 is a final success, and with 101 as the only
    // device updating it can belong to no other.
    AppEventBus::ota8Stream.add(OtaProgressMqtt{QStringLiteral(" "), QString(), 8});
    EXPECT_EQ(tone(firmwareBed101), "success");
    EXPECT_FALSE(firmware().hasProcessTimer(firmwareBed101));

    await(firmware().triggerFirmwareUpdate(device(firmwareBed101)));
    await(firmware().triggerFirmwareUpdate(device(firmwareBed102)));
    // Code 9 is a final failure, but now two devices are updating. The report could belong to
    // either, so neither changes.
    AppEventBus::ota8Stream.add(OtaProgressMqtt{QString(), QStringLiteral("失败"), 9});
    EXPECT_TRUE(FirmwareOtaUiStatus::isUpdatingTone(tone(firmwareBed101)));
    EXPECT_TRUE(FirmwareOtaUiStatus::isUpdatingTone(tone(firmwareBed102)));
}

TEST_F(FirmwareCampaignTest, AcknowledgementsShowToastsOnlyWhileWaiting)
{
    readyController();
    // No wait armed: status and log change, but no toast.
    AppEventBus::ota74Stream.add(OtaCommandAckMqtt{firmwareBed103, 5});
    EXPECT_EQ(text(firmwareBed103), "升级中");
    EXPECT_EQ(tone(firmwareBed103), "progress");
    EXPECT_TRUE(firmware().hasProcessTimer(firmwareBed103)); // re-armed by a progress tone
    EXPECT_TRUE(toastTexts().isEmpty());
    // Now waiting: code 5 is a warning for this device.
    AppEventBus::ota74Stream.add(OtaCommandAckMqtt{firmwareBed103, 5});
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("设备QV2401000103：升级中")));
    // A code without a known meaning is shown as two hexadecimal digits and ends the wait, unlike
    // code 5, which keeps it running.
    AppEventBus::ota74Stream.add(OtaCommandAckMqtt{firmwareBed103, 8});
    EXPECT_EQ(text(firmwareBed103), "未知状态码(0x08)");
    EXPECT_FALSE(firmware().hasProcessTimer(firmwareBed103));
}

TEST_F(FirmwareCampaignTest, HeartbeatsKeepTheListAliveWithoutRebuildingIt)
{
    // Installed before the controller is made ready, so the first heartbeats are stamped with the
    // same clock that the test moves by hand.
    FakeClock fakeClock(SystemClock().now());
    test::ScopedClock scoped(fakeClock);
    readyController();
    int rebuilds = 0;
    const Subscription counted = state().firmwareDevices.listen([&rebuilds](const auto&) { ++rebuilds; });
    for (int i = 0; i < 20; ++i) {
        AppEventBus::deviceHeartbeatStream.add(DeviceHeartbeatMqtt{firmwareBed101, 0, 0, 0, fakeClock.now()});
    }
    // The check runs every 20 ms of real time here, so 60 ms leaves room for several runs while
    // the fake clock stands still.
    QTest::qWait(60); // several runs of the 1 s check
    EXPECT_EQ(rebuilds, 0);

    firmware().toggleFirmwareDeviceSelection(firmwareBed102, true);
    // Marking a device rebuilds the list too, so the count starts again from here.
    rebuilds = 0;
    fakeClock.advance(5s); // weak network stays alive
    AppEventBus::deviceHeartbeatStream.add(DeviceHeartbeatMqtt{firmwareBed101, 0, 0, 0, fakeClock.now()});
    QTest::qWait(60);
    EXPECT_TRUE(device(firmwareBed102).alive);
    // 102 was last heard 11 s ago and drops out, while 101 sent a heartbeat 6 s ago and stays.
    // Losing liveness also removes the mark, and both changes go into a single rebuild.
    fakeClock.advance(6s);
    ASSERT_TRUE(waitUntil([this] { return !device(firmwareBed102).alive; }));
    EXPECT_FALSE(device(firmwareBed102).isChecked);
    EXPECT_TRUE(device(firmwareBed101).alive);
    EXPECT_EQ(rebuilds, 1);

    // A heartbeat from a device that had dropped out takes effect at once, without waiting for the
    // next check, and costs one more rebuild.
    AppEventBus::deviceHeartbeatStream.add(DeviceHeartbeatMqtt{firmwareBed102, 0, 0, 0, fakeClock.now()});
    EXPECT_TRUE(device(firmwareBed102).alive);
    EXPECT_EQ(rebuilds, 2);
}

TEST_F(FirmwareCampaignTest, ReloadKeepsStatusesWhileAWaitRunsAndClosingStopsEverything)
{
    configure(m_device101, [](auto& s) { s.unansweredCommandTypes = {74}; });
    readyController();
    await(firmware().triggerFirmwareUpdate(device(firmwareBed101)));
    // Plants a text for a device that is not in the list. The reload removes it but keeps the one
    // for 101, whose wait is still running.
    state().firmwareStatusTexts.update([](auto& map) { map[QStringLiteral("GONE")] = QStringLiteral("x"); });
    await(firmware().loadFirmwareDevices());
    EXPECT_EQ(text(firmwareBed101), "发送指令中");
    EXPECT_FALSE(state().firmwareStatusTexts.get().contains(QStringLiteral("GONE")));

    // The event for the sent command has to arrive before the requests are counted, or it would
    // look like one sent after closing.
    ASSERT_TRUE(waitUntil([this] { return auditEvents(firmwareBed101).size() == 1; }));
    registry().remove<UserSettingController>();
    // The registry has let go of the controller, so the fixture's pointer is cleared as well.
    // firmware() and state() must not be called after this.
    m_controller = nullptr;
    const qsizetype events = requestsTo(QStringLiteral("/Audit/client-event")).size();
    // 1700 ms is the sum of the 200 ms and 1500 ms waits. A timer that outlived the controller
    // would have fired by then and recorded another event.
    QTest::qWait(1700); // past both shortened waits
    EXPECT_EQ(requestsTo(QStringLiteral("/Audit/client-event")).size(), events);
}

} // namespace
} // namespace qv
