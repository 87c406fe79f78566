/*
 * Builds preview contexts for room devices and Bluetooth devices, filling in a display name when
 * none is given, and makes changed copies of them.
 */
#include "ecg_preview_types.h"

namespace qv {

EcgPreviewContext EcgPreviewContext::roomDevice(const DeviceModel& device, const RoomModel& room)
{
    EcgPreviewContext context;
    context.deviceSn = device.deviceNumber.trimmed();
    context.sourceId = context.deviceSn;
    // A blank name falls back to the trimmed serial number; any other name keeps its surrounding
    // spaces.
    context.displayName = device.displayName.trimmed().isEmpty() ? context.deviceSn : device.displayName;
    context.room = room;
    context.device = device;
    return context;
}

EcgPreviewContext EcgPreviewContext::bluetooth(const QString& address,
                                               const QString& deviceSn,
                                               const QString& name,
                                               std::optional<int> rssi,
                                               std::optional<EcgPreviewRecordingMetadata> recordingMetadata)
{
    EcgPreviewContext context;
    // The address identifies the source because the serial number may be empty here; room and
    // device stay unset.
    context.sourceId = address;
    context.bluetoothAddress = address;
    const QString trimmedName = name.trimmed();
    context.displayName = trimmedName.isEmpty() ? address : trimmedName;
    context.deviceSn = deviceSn.trimmed();
    context.rssi = rssi;
    context.recordingMetadata = std::move(recordingMetadata);
    return context;
}

// Nothing is derived again: a new deviceSn leaves sourceId and displayName as they were, even if
// roomDevice had copied them from the old one.
EcgPreviewContext EcgPreviewContext::copyWith(const Changes& changes) const
{
    EcgPreviewContext next = *this;
    if (changes.sourceId) {
        next.sourceId = *changes.sourceId;
    }
    if (changes.displayName) {
        next.displayName = *changes.displayName;
    }
    if (changes.deviceSn) {
        next.deviceSn = *changes.deviceSn;
    }
    if (changes.room) {
        next.room = changes.room;
    }
    if (changes.device) {
        next.device = changes.device;
    }
    if (changes.recordingMetadata) {
        next.recordingMetadata = changes.recordingMetadata;
    }
    return next;
}

} // namespace qv
