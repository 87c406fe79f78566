/*
 * Checks when a device is sent its alarm limits, how often and with which values. ThresholdHarness
 * takes the place of broker and server: its publisher decodes and records each frame and its
 * lookup answers from a table, both without suspending, so a started request has usually published
 * by the time the call returns. A test then acknowledges through the shared AppEventBus stream or
 * lets the wait run out, and examines published and lookups. The last tests reach the service
 * through heartbeats, first by way of the dispatch and then directly with a large burst.
 */
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/device_message_dispatch.h"
#include "core/mqtt/latest_device_cache.h"
#include "core/protocol/packet_tool.h"
#include "device_frames.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/argument_error.h"
#include "toolkit/clock.h"
#include "toolkit/completion.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Arguments run lower before upper, the reverse of the payload, which has the upper limit first.
// In these tests ward 0 goes with the global limits, and followsGlobal marks a ward that uses
// them.
VitalSignAlarmThresholdSettingModel limits(std::int64_t wardId,
                                           std::int64_t hrLower,
                                           std::int64_t hrUpper,
                                           std::int64_t rrLower,
                                           std::int64_t rrUpper,
                                           bool followsGlobal = false)
{
    VitalSignAlarmThresholdSettingModel s;
    s.wardId = wardId;
    s.heartRateLower = hrLower;
    s.heartRateUpper = hrUpper;
    s.respirationRateLower = rrLower;
    s.respirationRateUpper = rrUpper;
    s.useGlobalThresholds = followsGlobal;
    s.loadedFromServer = true;
    return s;
}

// What a save or a coming-online asks for (the service sends the device's own limits instead).
VitalSignAlarmThresholdSettingModel requested(std::int64_t wardId, std::int64_t hrLower = 60)
{
    return limits(wardId, hrLower, 100, 12, 20);
}

struct Published
{
    QString topic;
    std::vector<std::uint8_t> limits; // payload after the SN: HR upper, HR lower, RR upper, RR lower
};

// The service with a recording publisher, the server's device lookup answered from a table, a fake
// clock and the log written below a temporary data root.
class ThresholdHarness
{
public:
    // The service's callbacks hold this harness by pointer, which is why the harness can be
    // neither copied nor assigned.
    ThresholdHarness()
    {
        StoragePaths::setDataRootForTesting(m_root.path());
        LoggerFile::flush();
        service = std::make_unique<AlarmThreshold75CommandService>(
            [this](const DateTime&) { return online; },
            [this](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
                // EXPECT rather than ASSERT, because ASSERT leaves with a plain return, which a
                // coroutine does not allow.
                EXPECT_EQ(qos, 1);
                // Thrown before anything is recorded, so a failed publish leaves no entry in
                // published.
                if (publishFails) {
                    throw StateError(QStringLiteral("MQTT 服务正在连接或暂不可用"));
                }
                const auto frame = PacketTool::decodeFrame(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), 0);
                EXPECT_EQ(frame.packet.type, 75);
                // The device's SN fills the start of the payload; the four limit bytes come after
                // it.
                const auto payload = frame.packet.payload.subspan(PacketTool::snFieldLength);
                // The limits are copied into the record, as the payload is only a view into bytes
                // that belong to the caller.
                published.push_back({topic, {payload.begin(), payload.end()}});
                co_return;
            },
            [this](QString sn) -> QCoro::Task<VitalSignAlarmThresholdSettingModel> {
                lookups << sn;
                // Answers queued for an SN are used up first, one for each lookup, and then the
                // fixed table applies. A test can so let successive lookups of the same device
                // differ.
                if (auto& next = nextAnswers[sn]; !next.empty()) {
                    const VitalSignAlarmThresholdSettingModel answer = next.front();
                    next.pop_front();
                    co_return answer;
                }
                const auto it = devices.find(sn);
                if (it == devices.end()) {
                    // An SN missing from the table is the server's refusal: a device without valid
                    // ward limits.
                    throw StateError(QStringLiteral("设备没有有效的科室阈值"));
                }
                co_return it->second;
            });
    }

    ~ThresholdHarness()
    {
        // Writes out what is still buffered while the temporary folder exists. The members, and
        // the folder with them, are destroyed only after this body.
        LoggerFile::flush();
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    ThresholdHarness(const ThresholdHarness&) = delete;
    ThresholdHarness& operator=(const ThresholdHarness&) = delete;

    // Goes through the application-wide stream, as a real acknowledgement would, and is matched to
    // a waiting send by its SN. It must come after the send has started, or nothing is waiting for
    // it.
    static void ack(const QString& sn, int status)
    {
        AppEventBus::alarmThreshold75Stream.add(AlarmThresholdCommandAckMqtt{sn, static_cast<std::uint8_t>(status)});
    }

    // Starts a request whose end the test checks later: true once it completed or failed.
    std::shared_ptr<bool> start(QCoro::Task<> task)
    {
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes both values as parameters, which are kept in the
        // coroutine's frame. Captures would belong to the temporary lambda and be gone once the
        // coroutine resumes after a wait.
        [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (const std::exception&) {
                // a drain that failed has ended too
            }
            *flag = true;
        }(std::move(task), done);
        // The flag is shared with the coroutine, so it stays valid even when a test ends before
        // the request does.
        return done;
    }

    [[nodiscard]] QString logText()
    {
        // Log lines are buffered, and without this flush the files could lack the line a test is
        // looking for.
        LoggerFile::flush();
        QString text;
        const QDir folder(QDir(m_root.path()).filePath(QStringLiteral("logs/mqtt")));
        for (const QString& name : folder.entryList(QDir::Files)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    // Member order matters: members are destroyed from the last to the first, so the service goes
    // before the lists and tables its callbacks use, and the folder goes last.
    QTemporaryDir m_root;
    FakeClock clock;
    // Puts the fake clock in force for the harness's lifetime; it is declared after the clock so
    // that it is undone before the clock ends.
    test::ScopedClock clockScope{clock};
    QStringList online;
    std::map<QString, VitalSignAlarmThresholdSettingModel> devices;
    std::map<QString, std::deque<VitalSignAlarmThresholdSettingModel>> nextAnswers; // before devices
    QStringList lookups;
    bool publishFails = false;
    std::vector<Published> published;
    // Held by pointer so that a test can hand the service over to the registry.
    std::unique_ptr<AlarmThreshold75CommandService> service;
};

// Each case runs against its own harness. Two rules recur: one send at a time for a device, with
// later requests joined or queued, and limits looked up anew for each send. Acknowledgements and
// timeouts end a send; they do not repeat it.
TEST(AlarmThreshold75CommandService, DecidesWhetherAndWhenEachDeviceGetsItsOwnLimits)
{
    struct Case
    {
        const char* name;
        std::function<void(ThresholdHarness&)> run;
    };

    const std::vector<Case> cases = {
        {"two quick global saves during a send are queued once, a third replaces the queued one",
         [](ThresholdHarness& h) {
             // The ward follows the global limits, so a global save applies to it. The sends carry
             // its own 58, while 60, 61 and 62 only tell the requests apart.
             h.devices[QStringLiteral("A")] = limits(5, 58, 110, 10, 24, true);
             const auto first = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0)));
             // Confirms that the first send is out and waiting, so the saves that follow really
             // meet a send in progress.
             ASSERT_EQ(h.published.size(), 1u);
             const auto second = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0, 61), true));
             const auto again = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0, 61), true));
             const auto third = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0, 62), true));
             ThresholdHarness::ack(QStringLiteral("A"), 0);
             ASSERT_TRUE(waitUntil([&] { return h.published.size() == 2; }));
             ThresholdHarness::ack(QStringLiteral("A"), 0);
             // Callers whose request was merged or replaced must complete too, not just the one
             // whose request was sent.
             ASSERT_TRUE(waitUntil([&] { return *first && *second && *again && *third; }));
             EXPECT_EQ(h.lookups.size(), 2);
             EXPECT_EQ(h.published.size(), 2u) << "the second and third saves share one send";
         }},
        {"the same request twice while its send is in flight",
         [](ThresholdHarness& h) {
             h.devices[QStringLiteral("A")] = limits(3, 55, 110, 10, 24);
             const auto first = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0)));
             const auto second = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0)));
             ThresholdHarness::ack(QStringLiteral("A"), 0);
             ASSERT_TRUE(waitUntil([&] { return *first && *second; }));
             EXPECT_EQ(h.published.size(), 1u);
         }},
        {"a device whose ward has no limits on the server",
         [](ThresholdHarness& h) {
             // The await returns normally: a lookup refused by the server is dealt with inside the
             // service and is no error for the caller.
             await(h.service->syncDevice(QStringLiteral("NOWARD"), requested(0)));
             EXPECT_EQ(h.lookups, QStringList{QStringLiteral("NOWARD")});
             EXPECT_TRUE(h.published.empty());
         }},
        {"ward 5 saved: its devices get their own limits, ward 7's nothing; SNs trimmed and de-duplicated",
         [](ThresholdHarness& h) {
             h.devices[QStringLiteral("D5")] = limits(5, 50, 120, 9, 25);
             h.devices[QStringLiteral("D7")] = limits(7, 55, 110, 10, 24);
             // Four entries hold two devices: the padded D5 is trimmed to match the plain one, and
             // the blank entry is dropped. The lookups then come in SN order, D5 before D7, not in
             // the order given here.
             h.online = {QStringLiteral("D7"), QStringLiteral(" D5 "), QStringLiteral("D5"), QStringLiteral("  ")};
             const auto done = h.start(h.service->syncAllOnline(requested(5), false));
             ThresholdHarness::ack(QStringLiteral("D5"), 0);
             ASSERT_TRUE(waitUntil([&] { return *done; }));
             EXPECT_EQ(h.lookups, (QStringList{QStringLiteral("D5"), QStringLiteral("D7")}));
             ASSERT_EQ(h.published.size(), 1u);
             EXPECT_EQ(h.published[0].topic, QStringLiteral("bio/D5"));
             // The table's 50, 120, 9, 25 in payload order: heart rate upper and lower, then
             // respiration upper and lower.
             EXPECT_EQ(h.published[0].limits, (std::vector<std::uint8_t>{120, 50, 25, 9}));
         }},
        {"global limits saved: a ward with limits of its own is skipped",
         [](ThresholdHarness& h) {
             h.devices[QStringLiteral("OWN")] = limits(3, 55, 110, 10, 24, false);
             // The last argument marks a save. A plain sync with the same global request would
             // send this device its limits, as other cases here do with a ward of its own.
             await(h.service->syncDevice(QStringLiteral("OWN"), requested(0), true));
             EXPECT_TRUE(h.published.empty());
         }},
        {"logout during the wait releases the device at once and sends nothing queued",
         [](ThresholdHarness& h) {
             h.devices[QStringLiteral("A")] = limits(5, 58, 110, 10, 24, true);
             const auto first = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0)));
             // A request for ward 5 arriving during the send waits its turn; the logout must
             // complete it without sending.
             const auto queued = h.start(h.service->syncDevice(QStringLiteral("A"), requested(5)));
             h.service->clearSession();
             ASSERT_TRUE(waitUntil([&] { return *first && *queued; }, 2s)) << "the 8 s wait was not cut short";
             EXPECT_EQ(h.published.size(), 1u);
             // Each cleared session raises the generation by one, from 0 to 1 here.
             EXPECT_EQ(h.service->generation(), 1u);
         }},
        {"child-product limits and a blank SN complete at once without asking the server",
         [](ThresholdHarness& h) {
             auto child = requested(0);
             child.korlithChild = true;
             h.devices[QStringLiteral("A")] = limits(5, 58, 110, 10, 24, true);
             await(h.service->syncDevice(QStringLiteral("A"), child));
             await(h.service->syncDevice(QStringLiteral(" \t "), requested(0)));
             EXPECT_TRUE(h.lookups.isEmpty());
         }},
        {"no acknowledgement within the wait: the send ends, is logged and not retried",
         [](ThresholdHarness& h) {
             // Shortened so that the test really lives through the wait; no acknowledgement is
             // ever given.
             h.service->setAckTimeout(30ms);
             h.devices[QStringLiteral("QV24010077")] = limits(3, 55, 110, 10, 24);
             await(h.service->syncDevice(QStringLiteral("QV24010077"), requested(0)));
             EXPECT_EQ(h.published.size(), 1u);
             const QString log = h.logText();
             EXPECT_TRUE(log.contains(QStringLiteral("unacknowledged by DEV-****0077"))) << log.toStdString();
             // The log shows only the last four characters of the SN. The whole SN must not appear
             // anywhere in the file.
             EXPECT_FALSE(log.contains(QStringLiteral("QV24010077")));
         }},
        {"a refusing device ends the wait like any answer, and its status is logged",
         [](ThresholdHarness& h) {
             h.devices[QStringLiteral("QV24010078")] = limits(3, 55, 110, 10, 24);
             const auto done = h.start(h.service->syncDevice(QStringLiteral("QV24010078"), requested(0)));
             // The log line gives the number and its text, so a refusal can be told from a missing
             // answer.
             ThresholdHarness::ack(QStringLiteral("QV24010078"), 7);
             ASSERT_TRUE(waitUntil([&] { return *done; }));
             EXPECT_TRUE(h.logText().contains(QStringLiteral("refused by DEV-****0078: status 7 保护模式")));
         }},
        {"an SN that would leave its topic is sent nowhere, as a failed publish",
         [](ThresholdHarness& h) {
             // The slash separates topic levels in MQTT and the plus sign is a wildcard, so this
             // SN placed in a topic would name something other than one device.
             h.devices[QStringLiteral("A/+")] = limits(3, 55, 110, 10, 24);
             await(h.service->syncDevice(QStringLiteral("A/+"), requested(0)));
             EXPECT_TRUE(h.published.empty());
         }},
        {"a failed publish ends the send without a retry",
         [](ThresholdHarness& h) {
             h.publishFails = true;
             h.devices[QStringLiteral("A")] = limits(3, 55, 110, 10, 24);
             // Returns without throwing although the publisher failed. The single lookup shows
             // that the service did not start over.
             await(h.service->syncDevice(QStringLiteral("A"), requested(0)));
             h.publishFails = false;
             EXPECT_TRUE(h.published.empty());
             EXPECT_EQ(h.lookups.size(), 1);
         }},
        {"limits beyond the payload fail that send and its drain, and the queue goes on",
         [](ThresholdHarness& h) {
             h.devices[QStringLiteral("A")] = limits(5, 56, 110, 10, 24, true);
             // The first lookup gets a valid answer, the second an upper heart rate of 250. That
             // would still fit in a byte, so it is the service's own range check that refuses it.
             // The third lookup falls back to the table.
             h.nextAnswers[QStringLiteral("A")] = {limits(5, 55, 110, 10, 24, true), limits(5, 55, 250, 10, 24, true)};
             // Kept as bare tasks, because start swallows exceptions and these two are expected to
             // throw.
             auto first = h.service->syncDevice(QStringLiteral("A"), requested(0));
             auto failing = h.service->syncDevice(QStringLiteral("A"), requested(5));
             // A global save is queued next to the waiting ward request and does not replace it,
             // so it is still there to be sent after that one fails.
             const auto behind = h.start(h.service->syncDevice(QStringLiteral("A"), requested(0, 61), true));
             ASSERT_EQ(h.published.size(), 1u);
             ThresholdHarness::ack(QStringLiteral("A"), 0);
             // This caller's own send was acknowledged, yet it fails as well, because it waits for
             // the whole run that the second request belongs to.
             EXPECT_THROW(await(std::move(first)), ArgumentRangeError) << "the drain's callers share its failure";
             EXPECT_THROW(await(std::move(failing)), ArgumentRangeError);
             ASSERT_TRUE(waitUntil([&] { return h.published.size() == 2; }));
             ThresholdHarness::ack(QStringLiteral("A"), 0);
             ASSERT_TRUE(waitUntil([&] { return *behind; }));
             // The lower heart rate of 56 occurs only in the table, so this payload must come from
             // the third lookup.
             EXPECT_EQ(h.published[1].limits, (std::vector<std::uint8_t>{110, 56, 24, 10}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, since queues, records and the generation would otherwise
        // carry over.
        ThresholdHarness harness;
        c.run(harness);
    }
}

// Statuses without a text of their own are shown in hexadecimal, so 42 reads as 0x2A.
TEST(AlarmThreshold75CommandService, AcknowledgementStatusesReadAsTheirTexts)
{
    const std::vector<std::pair<int, QString>> cases = {
        {0, QStringLiteral("配置成功")},
        {1, QStringLiteral("长度错误/无效数值")},
        {2, QStringLiteral("配置写入异常")},
        {7, QStringLiteral("保护模式")},
        {42, QStringLiteral("未知状态码(0x2A)")},
    };
    for (const auto& [status, text] : cases) {
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // between the macro's arguments.
        EXPECT_EQ((AlarmThresholdCommandAckMqtt{QStringLiteral("A"), static_cast<std::uint8_t>(status)}.statusText()),
                  text);
    }
}

// The receive dispatch resyncs a device that comes (back) online: its first heartbeat, or the first
// after more than 120 s of silence, reaches syncDevice and so the server lookup of its limits.
TEST(AlarmThreshold75CommandService, HeartbeatsAfterSilenceResyncTheDevice)
{
    ThresholdHarness h;
    h.clock.setNow(DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000));
    h.devices[QStringLiteral("HB1")] = limits(4, 55, 110, 10, 24);
    h.service->setAckTimeout(1ms);
    // Kept because the next line moves ownership to the registry and leaves h.service empty; the
    // test still has to ask the service for its state.
    AlarmThreshold75CommandService* service = h.service.get();
    registry().put(std::shared_ptr<AlarmThreshold75CommandService>(std::move(h.service)), {}, true);
    LatestDeviceCache cache;
    DeviceMessageDispatch dispatch(
        cache, [] { return true; }, false);
    const auto heartbeat = [&] {
        dispatch.onMessage(QStringLiteral("client/broadcast"),
                           test::deviceFrame(0x0084, test::heartbeatPayload("HB1")));
    };

    heartbeat();
    // Its send ends unacknowledged; a resync during the send would only join it.
    ASSERT_TRUE(waitUntil([&] { return service->devicesWaiting() == 0; }));
    // Exactly 120 s is not yet a silence, so this heartbeat causes no lookup. The 121 s that
    // follow do, which makes two lookups from three heartbeats.
    h.clock.advance(120s);
    heartbeat();
    h.clock.advance(121s);
    heartbeat();
    ASSERT_TRUE(waitUntil([&] { return h.lookups.size() == 2; }));
    EXPECT_EQ(h.lookups, (QStringList{QStringLiteral("HB1"), QStringLiteral("HB1")}));
    // Coming back online is not a new session.
    EXPECT_EQ(service->generation(), 0u);
    // The registered service calls back into the harness, so it is removed before the harness goes
    // out of scope.
    registry().remove<AlarmThreshold75CommandService>({}, true);
}

// Any SN may speak up on the broker. A burst of unknown devices costs the server a few lookups at a
// time and one per SN; an SN the server has no limits for is not asked again in the session, and
// beyond a bounded number of waiting devices a further one is passed over until it comes online
// again.
TEST(AlarmThreshold75CommandService, ABurstOfUnknownDevicesCostsAFewLookupsAtATimeOncePerSn)
{
    ThresholdHarness log; // for the log folder only
    QStringList asked;
    int running = 0;
    int mostRunning = 0;
    // Each lookup parks a completion here and stays open until the test completes it, which lets
    // the test hold lookups open and count them.
    std::deque<Completion<void>> answers;
    AlarmThreshold75CommandService service([](const DateTime&) { return QStringList(); },
                                           [](const QString&, const QByteArray&, int) -> QCoro::Task<> { co_return; },
                                           [&](QString sn) -> QCoro::Task<VitalSignAlarmThresholdSettingModel> {
                                               asked << sn;
                                               // Counts the lookups open at this moment and keeps
                                               // the highest number seen, so an overlap is noticed
                                               // even if it has passed by the time of the check.
                                               mostRunning = std::max(mostRunning, ++running);
                                               const Completion<void> answer;
                                               // The copy in the deque shares its state with the
                                               // one awaited below, so completing it resumes this
                                               // lookup.
                                               answers.push_back(answer);
                                               co_await answer.wait();
                                               --running;
                                               throw StateError(QStringLiteral("设备没有有效的科室阈值"));
                                           });
    // Finishing one lookup can let the next one start and add its own completion, so this repeats
    // until nothing is running and no device is waiting.
    const auto answerAll = [&] {
        return waitUntil([&] {
            while (!answers.empty()) {
                // Taken out before it is completed, because completing it may resume code that
                // adds to the same deque.
                const Completion<void> next = answers.front();
                answers.pop_front();
                next.complete();
            }
            return running == 0 && service.devicesWaiting() == 0;
        });
    };
    const auto heard = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            service.syncOnHeartbeat(QStringLiteral("U-%1").arg(i));
        }
    };

    heard(0, 2000);
    heard(0, 2000); // heard again while waiting: still one request per SN
    EXPECT_EQ(service.lookupsRunning(), AlarmThreshold75CommandService::kLookupsInFlight);
    // The waiting count includes the devices whose lookup is already running, as the number of SNs
    // asked for in the end equals this same maximum.
    EXPECT_EQ(service.devicesWaiting(), AlarmThreshold75CommandService::kDevicesWaitingMax);
    ASSERT_TRUE(answerAll());
    const auto waitingMax = static_cast<qsizetype>(AlarmThreshold75CommandService::kDevicesWaitingMax);
    EXPECT_EQ(asked.size(), waitingMax);
    // As many distinct SNs as lookups: no SN was asked for twice although each was heard twice.
    EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()).size(), waitingMax);
    EXPECT_EQ(mostRunning, AlarmThreshold75CommandService::kLookupsInFlight);

    // Back after a silence: the SNs already answered are not asked again, those passed over are.
    heard(0, 300);
    ASSERT_TRUE(answerAll());
    // With a waiting maximum of m, the first burst asked for U-0 to U-(m-1) and this one for the
    // other 300 - m. The expected 300 therefore holds only while kDevicesWaitingMax is between 150
    // and 300.
    EXPECT_EQ(asked.size(), 300);
    EXPECT_EQ(asked.last(), QStringLiteral("U-299"));

    // A new session asks again; the turns of the old one do not count against it.
    heard(2000, 2010);
    service.clearSession();
    // U-0 was refused in the old session, yet it is asked for at once, although lookups of that
    // session are still open and hold their turns.
    heard(0, 1);
    EXPECT_EQ(asked.last(), QStringLiteral("U-0"));
    ASSERT_TRUE(answerAll());
    // Lookups of the old session ended after the new one began, and their ends must not upset the
    // new count, which has to come back to exactly 0.
    EXPECT_EQ(service.lookupsRunning(), 0);
}

} // namespace
} // namespace qv
