/*
 * Keeps the audit events of emergency recordings as a JSON array in storage until they can be
 * uploaded. Recording builds an event at once and appends it; flushing reads the array, uploads
 * each event and writes back those that failed. Both run as jobs of one serial queue, because each
 * reads the stored array, suspends and writes it again. Hooks tell whether emergency mode is on
 * and which client id goes into an event.
 */
#include "emergency_audit_service.h"

#include "common/apis/audit_api.h"
#include "common/services/storage_service.h"
#include "common/utils/date_util.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "common/utils/sm4/app_sm4_crypto.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/serial_queue.h"
#include "toolkit/service_registry.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace qv {

namespace {

using json::Json;

// These keys name data that outlives the run: with a changed key, events already stored would no
// longer be found.
const QString queueKey = QStringLiteral("emergency_audit_queue");
const QString unreadableKey = QStringLiteral("emergency_audit_queue_unreadable");
const QString stopAction = QStringLiteral("stopRecording");

struct AuditRuntime
{
    EmergencyAuditHooks hooks;
    // Appends and flushes must share this queue. Otherwise an event appended during an upload
    // would be lost when the flush writes its remainder.
    SerialQueue queue;
};

AuditRuntime& auditRuntime()
{
    static AuditRuntime state;
    return state;
}

bool isEmergencyMode()
{
    const auto& hook = auditRuntime().hooks.isEmergencyMode;
    // Without a hook the answer is false, so flushing is allowed.
    return hook && hook();
}

QString clientKey()
{
    const auto& hook = auditRuntime().hooks.clientKey;
    return hook ? hook() : QString();
}

// 0 to 2147483646 from the secure source, without the bias of a remainder.
quint32 randomIdPart()
{
    for (;;) {
        const QByteArray bytes = AppSm4Crypto::randomBytes(4);
        // The casts to quint8 keep bytes from 0x80 up from being sign-extended into the higher
        // positions. The mask clears the top bit: 80 00 00 05 gives 5.
        const quint32 value = ((quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16)
                               | (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3])))
                              & 0x7FFFFFFFu;
        // The one excluded value is drawn again rather than folded onto another, which would make
        // that one twice as likely.
        if (value != 0x7FFFFFFFu) {
            return value;
        }
    }
}

Json buildEvent(const QString& action,
                const QString& bluetoothAddress,
                const QString& bluetoothName,
                int code,
                const QString& deviceSn,
                bool success)
{
    const DateTime now = clock().now().toUtc();
    // Any action other than stopRecording is recorded as a start; the details keep the action text
    // as it was given.
    const bool isStop = action == stopAction;
    const QString serial = deviceSn.trimmed();
    Json event = Json::object();
    // Microseconds since the epoch, a dash and the random part as eight hexadecimal digits with
    // leading zeros: a random part of 5 ends the id in "-00000005".
    event["id"] = toUtf8(QString::number(now.microsSinceEpoch()) + QLatin1Char('-')
                         + QStringLiteral("%1").arg(randomIdPart(), 8, 16, QLatin1Char('0')));
    event["actionKey"] = isStop ? "Emergency.RecordStop" : "Emergency.RecordStart";
    event["actionName"] = toUtf8(isStop ? QStringLiteral("紧急结束记录") : QStringLiteral("紧急开始记录"));
    event["resourceType"] = "Device";
    // A blank serial leaves resourceId out altogether, while the details below still carry an
    // empty deviceSn.
    if (!serial.isEmpty()) {
        event["resourceId"] = toUtf8(serial);
    }
    event["success"] = success;
    event["code"] = code;
    event["occurredAtUtc"] = toUtf8(dateutil::toUtcIsoString(now));
    Json details = Json::object();
    details["mode"] = "emergency";
    details["action"] = toUtf8(action);
    details["clientId"] = toUtf8(clientKey());
    details["deviceSn"] = toUtf8(serial);
    details["bluetoothAddress"] = toUtf8(bluetoothAddress.trimmed());
    details["bluetoothName"] = toUtf8(bluetoothName.trimmed());
    // Sanitized before the event is queued, so the stored copy and the later upload both start
    // from the sanitized details.
    event["details"] = LogRedaction::sanitizeJson(details);
    return event;
}

struct StoredQueue
{
    Json events = Json::array();
    // The stored text when it was no JSON array: kept aside before the queue is written again.
    std::optional<QString> unreadableText;
};

// Blank text is an empty queue. Text that does not parse, or parses to something other than an
// array, gives no events and is returned in unreadableText for the caller to set aside.
StoredQueue readQueue(const StorageService& storage)
{
    StoredQueue stored;
    const QString text = storage.getString(queueKey);
    if (text.trimmed().isEmpty()) {
        return stored;
    }
    Json parsed;
    try {
        parsed = json::parse(toUtf8(text));
    } catch (const std::exception&) {
        stored.unreadableText = text;
        return stored;
    }
    if (!parsed.is_array()) {
        stored.unreadableText = text;
        return stored;
    }
    for (const Json& element : parsed) {
        // uploadEvent looks up members by name, so only objects are taken: [{"id":"a"}, 3] yields
        // one event, and the 3 is gone after the next write.
        if (element.is_object()) {
            stored.events.push_back(element);
        }
    }
    return stored;
}

// Every unreadable queue text ever met is kept, in order: nothing already set aside is replaced.
QCoro::Task<> setAsideUnreadable(StorageService& storage, QString text)
{
    Json kept = Json::array();
    const QString earlier = storage.getString(unreadableKey);
    if (!earlier.trimmed().isEmpty()) {
        try {
            kept = json::parse(toUtf8(earlier));
        } catch (const std::exception&) {
            kept = Json::array(); // taken whole as one entry below
        }
        if (!kept.is_array()) {
            kept = Json::array({toUtf8(earlier)});
        }
    }
    kept.push_back(toUtf8(text));
    co_await storage.setString(unreadableKey, fromUtf8(json::dump(kept)));
    // The log names only the length and the key, not the stored text itself.
    LoggerFile::startup(LogRedaction::sanitizeText(
        QStringLiteral("[EMERGENCY_AUDIT] stored queue unreadable (%1 characters); set aside under %2")
            .arg(text.size())
            .arg(unreadableKey)));
}

QCoro::Task<> writeQueue(StorageService& storage, Json events)
{
    // An empty queue removes its key instead of storing "[]".
    if (events.empty()) {
        co_await storage.remove(queueKey);
    } else {
        co_await storage.setString(queueKey, fromUtf8(json::dump(events)));
    }
}

QCoro::Task<> appendEvent(Json event)
{
    auto* storage = registry().tryFind<StorageService>();
    if (!storage) {
        co_return;
    }
    StoredQueue stored = readQueue(*storage);
    if (stored.unreadableText) {
        // Must finish before writeQueue below replaces the text under queueKey. If it throws, the
        // unreadable text is still in its old place.
        co_await setAsideUnreadable(*storage, *stored.unreadableText);
    }
    stored.events.push_back(std::move(event));
    // Signed, because an unsigned difference would wrap to a huge number while the queue is below
    // the limit.
    const auto excess = static_cast<std::ptrdiff_t>(stored.events.size()) - EmergencyAuditService::maxQueuedEvents;
    if (excess > 0) {
        // New events are added at the back, so the oldest go first: one event over the limit
        // erases just the front element.
        stored.events.erase(stored.events.begin(), stored.events.begin() + excess);
    }
    co_await writeQueue(*storage, std::move(stored.events));
}

QCoro::Task<bool> uploadEvent(Json event)
{
    try {
        const Json* detailsValue = json::member(event, "details");
        // Works on a copy, so the event that is put back after a failed upload does not carry the
        // two members added here.
        Json details = detailsValue && detailsValue->is_object() ? *detailsValue : Json::object();
        // The queued id and time travel in the details, so an upload made much later still shows
        // when the event happened and which one it was.
        details["queuedEventId"] = toUtf8(json::textForm(json::member(event, "id")));
        details["occurredAtUtc"] = toUtf8(json::textForm(json::member(event, "occurredAtUtc")));
        const Json* actionKeyValue = json::member(event, "actionKey");
        const QString actionKey = actionKeyValue && !actionKeyValue->is_null()
                                      ? json::textForm(actionKeyValue)
                                      : QStringLiteral("Emergency.RecordStart");
        const Json* successValue = json::member(event, "success");
        // A missing or non-boolean value counts as a failed operation, and the error message is
        // then built from the code.
        const bool success = successValue && successValue->is_boolean() && successValue->get<bool>();
        const QString errorMessage =
            success ? QString()
                    : QStringLiteral("紧急记录操作失败，错误码：") + json::textForm(json::member(event, "code"));
        const bool uploaded =
            co_await AuditLogAPI::recordClientEvent(actionKey,
                                                    json::textForm(json::member(event, "actionName")),
                                                    std::move(details),
                                                    errorMessage,
                                                    json::textForm(json::member(event, "resourceId")),
                                                    json::textForm(json::member(event, "resourceType")),
                                                    success);
        co_return uploaded;
    } catch (const std::exception&) {
        co_return false; // the event stays queued for the next flush
    }
}

// Uploads the events one after another and goes on after a failure. With three events of which the
// second fails, only the second is written back.
QCoro::Task<> flushQueue()
{
    auto* storage = registry().tryFind<StorageService>();
    // Checked when the job runs, not when it was queued. In emergency mode nothing is sent and the
    // stored queue stays as it is.
    if (!storage || isEmergencyMode()) {
        co_return;
    }
    StoredQueue stored = readQueue(*storage);
    if (stored.unreadableText) {
        co_await setAsideUnreadable(*storage, *stored.unreadableText);
        // Removed explicitly, because the return for an empty queue below would leave the
        // unreadable text in place to be set aside again by every flush.
        co_await storage->remove(queueKey);
    }
    if (stored.events.empty()) {
        co_return;
    }
    Json failed = Json::array();
    for (const Json& event : stored.events) {
        if (!(co_await uploadEvent(event))) {
            failed.push_back(event);
        }
    }
    // The stored queue changes only here, after all uploads. If the process ends during the loop,
    // events already sent are sent again with the same queuedEventId.
    co_await writeQueue(*storage, std::move(failed));
}

} // namespace

void EmergencyAuditService::setHooks(EmergencyAuditHooks hooks)
{
    auditRuntime().hooks = std::move(hooks);
}

QCoro::Task<> EmergencyAuditService::recordRecordingEvent(
    QString action, QString bluetoothAddress, QString bluetoothName, int code, QString deviceSn, bool success)
{
    // Without storage the event could not be kept, so it is not even built.
    if (!registry().tryFind<StorageService>()) {
        co_return;
    }
    // The time and id are taken now, not when the queue gets to this event.
    Json event = buildEvent(action, bluetoothAddress, bluetoothName, code, deviceSn, success);
    // The lambda is no coroutine itself: it passes a copy of the event to appendEvent, whose frame
    // then owns it independently of the lambda.
    std::function<QCoro::Task<>()> job = [event = std::move(event)]() { return appendEvent(event); };
    co_await auditRuntime().queue.run<void>(std::move(job));
}

void EmergencyAuditService::recordRecordingEventBestEffort(
    QString action, QString bluetoothAddress, QString bluetoothName, int code, QString deviceSn, bool success)
{
    // Not awaited, so the strings are moved into the coroutine's own parameters and do not depend
    // on the caller's variables.
    detach(recordRecordingEvent(
        std::move(action), std::move(bluetoothAddress), std::move(bluetoothName), code, std::move(deviceSn), success));
}

QCoro::Task<> EmergencyAuditService::flushPending()
{
    // Runs behind the jobs queued before it, so events recorded earlier are already stored when
    // the flush reads the queue.
    std::function<QCoro::Task<>()> job = &flushQueue;
    co_await auditRuntime().queue.run<void>(std::move(job));
}

void EmergencyAuditService::flushPendingBestEffort()
{
    detach(flushPending());
}

} // namespace qv
