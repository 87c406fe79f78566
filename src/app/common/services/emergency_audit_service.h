#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>

namespace qv {

// What the queue needs to know of the station's runtime state; set once at start-up.
struct EmergencyAuditHooks
{
    std::function<bool()> isEmergencyMode;
    std::function<QString()> clientKey;
};

// Recording starts and stops done over Bluetooth LE in emergency mode, when nobody is signed in,
// are queued in secure storage ("emergency_audit_queue", at most 200, oldest first) and uploaded as
// client audit events after the next sign-in or stored-login check.
//
// Recording and flushing each read the whole queue, change it and write it back; they run one at a
// time on one queue, so no overlap of them loses an event. A stored queue that cannot be read is
// moved to "emergency_audit_queue_unreadable" before anything writes the queue again.
class EmergencyAuditService
{
public:
    EmergencyAuditService() = delete;

    static constexpr int maxQueuedEvents = 200;

    static void setHooks(EmergencyAuditHooks hooks);

    // `action` is "startRecording" or "stopRecording". Does nothing without a registered StorageService.
    static QCoro::Task<> recordRecordingEvent(
        QString action, QString bluetoothAddress, QString bluetoothName, int code, QString deviceSn, bool success);
    static void recordRecordingEventBestEffort(
        QString action, QString bluetoothAddress, QString bluetoothName, int code, QString deviceSn, bool success);

    // Uploads the queued events in order, outside emergency mode only; the ones that fail stay.
    static QCoro::Task<> flushPending();
    static void flushPendingBestEffort();
};

} // namespace qv
