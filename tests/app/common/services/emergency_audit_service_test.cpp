#include "api_test_fixture.h"
#include "captured_startup_log.h"
#include "common/services/emergency_audit_service.h"
#include "registered_storage.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"
#include "toolkit/json.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

const QString queueKey = QStringLiteral("emergency_audit_queue");
const QString unreadableKey = QStringLiteral("emergency_audit_queue_unreadable");

class EmergencyAuditTest : public test::WardApiFixture
{
protected:
    EmergencyAuditTest()
    {
        EmergencyAuditService::setHooks(EmergencyAuditHooks{
            .isEmergencyMode = [this] { return m_emergency; },
            .clientKey = [] { return QStringLiteral("windows-ward-station-7"); },
        });
    }

    ~EmergencyAuditTest() override
    {
        EmergencyAuditService::setHooks({});
    }

    QCoro::Task<> record(QString sn, int code = 0, QString action = QStringLiteral("startRecording"))
    {
        return EmergencyAuditService::recordRecordingEvent(std::move(action),
                                                           QStringLiteral("AA:BB:CC:DD:EE:01"),
                                                           QStringLiteral("QV-Monitor 床3"),
                                                           code,
                                                           sn,
                                                           code == 0);
    }

    [[nodiscard]] Json storedQueue() const
    {
        const QString text = m_storage.service->getString(queueKey);
        return text.isEmpty() ? Json::array() : json::parse(toUtf8(text));
    }

    [[nodiscard]] QStringList queuedSerials() const
    {
        QStringList serials;
        for (const Json& event : storedQueue()) {
            serials << json::textForm(json::member(event, "resourceId"));
        }
        return serials;
    }

    // The client-event route fails for the given serials and takes `wait` for every answer.
    void uploadsFailFor(QStringList serials, std::chrono::milliseconds wait = {})
    {
        m_backend.onJson(
            QStringLiteral("POST"), QStringLiteral("/Audit/client-event"), [serials, wait](const FakeRequest& request) {
                const QString serial = json::textForm(json::member(request.json, "resourceId"));
                const FakeReply reply = serials.contains(serial)
                                            ? FakeReply::json(200, {{"code", 1}, {"message", "拒绝"}})
                                            : FakeReply::json(200, {{"code", 0}});
                return reply.delayedBy(wait);
            });
    }

    test::RegisteredStorage m_storage;
    bool m_emergency = true;
};

TEST_F(EmergencyAuditTest, QueuesTheEventLayoutAndKeepsTheNewest200)
{
    const FakeClock clock(DateTime::fromMicrosSinceEpoch(1741138200123456LL, true));
    const test::ScopedClock scoped(clock);
    test::await(EmergencyAuditService::recordRecordingEvent(QStringLiteral("stopRecording"),
                                                            QStringLiteral(" AA:BB:CC:DD:EE:01 "),
                                                            QStringLiteral(" QV-Monitor "),
                                                            7,
                                                            QStringLiteral(" QV2401000202 "),
                                                            false));
    const Json event = storedQueue().at(0);
    std::vector<std::string> keys;
    for (const auto& item : event.items()) {
        keys.push_back(item.key());
    }
    const std::vector<std::string> expectedKeys = {
        "id", "actionKey", "actionName", "resourceType", "resourceId", "success", "code", "occurredAtUtc", "details"};
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1741138200123456-[0-9a-f]{8}$"))
                    .match(json::textForm(json::member(event, "id")))
                    .hasMatch());
    EXPECT_EQ(event.value("actionKey", ""), "Emergency.RecordStop");
    EXPECT_EQ(event.value("actionName", ""), "紧急结束记录");
    EXPECT_EQ(event.value("resourceId", ""), "QV2401000202");
    EXPECT_EQ(event.value("code", 0), 7);
    EXPECT_EQ(event.value("occurredAtUtc", ""), "2025-03-05T01:30:00.123456Z");
    const Json& details = event.at("details");
    EXPECT_EQ(details.value("mode", ""), "emergency");
    EXPECT_EQ(details.value("action", ""), "stopRecording");
    EXPECT_EQ(details.value("clientId", ""), "windows-ward-station-7");
    EXPECT_EQ(details.value("deviceSn", ""), "DEV-****0202"); // the serial is queued masked
    EXPECT_EQ(details.value("bluetoothName", ""), "QV-Monitor");

    for (int i = 1; i <= 200; ++i) {
        test::await(record(QStringLiteral("SN%1").arg(i, 4, 10, QLatin1Char('0'))));
    }
    const QStringList serials = queuedSerials();
    ASSERT_EQ(serials.size(), 200);
    EXPECT_EQ(serials.first(), QStringLiteral("SN0001")); // the 201st pushed out the oldest
    EXPECT_EQ(serials.last(), QStringLiteral("SN0200"));
    EXPECT_EQ(json::member(storedQueue().at(0), "actionKey")->get<std::string>(), "Emergency.RecordStart");
}

TEST_F(EmergencyAuditTest, FlushUploadsInOrderAndKeepsOnlyTheFailedEvent)
{
    for (const char* serial : {"SN1", "SN2", "SN3"}) {
        test::await(record(QString::fromLatin1(serial), serial == std::string("SN2") ? 5 : 0));
    }
    test::await(EmergencyAuditService::flushPending());
    EXPECT_TRUE(requestsTo(QStringLiteral("/Audit/client-event")).isEmpty()); // nothing leaves in emergency mode
    EXPECT_EQ(queuedSerials().size(), 3);

    m_emergency = false;
    uploadsFailFor({QStringLiteral("SN2")});
    test::await(EmergencyAuditService::flushPending());
    const QList<FakeRequest> sent = requestsTo(QStringLiteral("/Audit/client-event"));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(json::textForm(json::member(sent[2].json, "resourceId")), QStringLiteral("SN3"));
    const Json& failed = sent[1].json;
    EXPECT_EQ(failed.value("actionKey", ""), "Emergency.RecordStart");
    EXPECT_EQ(failed.value("actionName", ""), "紧急开始记录");
    EXPECT_FALSE(failed.value("success", true));
    EXPECT_EQ(failed.value("errorMessage", ""), "紧急记录操作失败，错误码：5");
    const Json& details = failed.at("details");
    for (const char* key : {"mode",
                            "action",
                            "clientId",
                            "deviceSn",
                            "bluetoothAddress",
                            "bluetoothName",
                            "queuedEventId",
                            "occurredAtUtc"}) {
        EXPECT_TRUE(details.contains(key)) << key;
    }
    EXPECT_TRUE(sent[0].json.value("success", false));
    EXPECT_FALSE(sent[0].json.contains("errorMessage"));
    EXPECT_EQ(queuedSerials(), QStringList{QStringLiteral("SN2")});

    uploadsFailFor({});
    test::await(EmergencyAuditService::flushPending());
    EXPECT_EQ(m_storage.secure->values.count(queueKey), 0u); // an empty queue is no key at all
}

TEST_F(EmergencyAuditTest, RecordingsDuringAFlushAreAllKept)
{
    for (const char* serial : {"SN1", "SN2", "SN3"}) {
        test::await(record(QString::fromLatin1(serial)));
    }
    m_emergency = false;
    uploadsFailFor({QStringLiteral("SN1"), QStringLiteral("SN2"), QStringLiteral("SN3")},
                   std::chrono::milliseconds(50));
    m_storage.secure->writeDelay = std::chrono::milliseconds(20); // recordings overlap each other too
    QCoro::Task<> flush = EmergencyAuditService::flushPending();
    QCoro::Task<> during = record(QStringLiteral("SN4"));
    QCoro::Task<> overlapping = record(QStringLiteral("SN5"));
    test::await(std::move(flush));
    test::await(std::move(during));
    test::await(std::move(overlapping));
    EXPECT_EQ(queuedSerials(),
              (QStringList{QStringLiteral("SN1"),
                           QStringLiteral("SN2"),
                           QStringLiteral("SN3"),
                           QStringLiteral("SN4"),
                           QStringLiteral("SN5")}));
}

TEST_F(EmergencyAuditTest, ReadsWhatItCanAndSetsAsideWhatItCannot)
{
    // Elements that are no objects are dropped; an event without actionKey uploads as a start.
    test::await(m_storage.service->setString(queueKey, QStringLiteral(R"([{"id":"1-00000001","success":true},42])")));
    m_emergency = false;
    test::await(EmergencyAuditService::flushPending());
    const QList<FakeRequest> sent = requestsTo(QStringLiteral("/Audit/client-event"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].json.value("actionKey", ""), "Emergency.RecordStart");
    EXPECT_EQ(sent[0].json.at("details").value("queuedEventId", ""), "1-00000001");

    // Text that is no queue is moved aside, never overwritten, before the queue is written again.
    m_emergency = true;
    const test::CapturedStartupLog log;
    test::await(m_storage.service->setString(queueKey, QStringLiteral("[{\"id\":")));
    test::await(record(QStringLiteral("SN1")));
    test::await(m_storage.service->setString(queueKey, QStringLiteral("{\"not\":\"a list\"}")));
    test::await(record(QStringLiteral("SN2")));
    EXPECT_EQ(queuedSerials(), QStringList{QStringLiteral("SN2")});
    EXPECT_EQ(m_storage.service->getString(unreadableKey), QStringLiteral(R"(["[{\"id\":","{\"not\":\"a list\"}"])"));
    EXPECT_EQ(log.text().count(QStringLiteral("stored queue unreadable")), 2);
    EXPECT_FALSE(log.text().contains(QStringLiteral("a list"))); // the content stays out of the log
}

TEST_F(EmergencyAuditTest, NothingIsStoredWithoutTheStorageService)
{
    registry().reset();
    m_emergency = false;
    test::await(record(QStringLiteral("SN1")));
    test::await(EmergencyAuditService::flushPending());
    EXPECT_TRUE(requestsTo(QStringLiteral("/Audit/client-event")).isEmpty());
}

} // namespace
} // namespace qv
