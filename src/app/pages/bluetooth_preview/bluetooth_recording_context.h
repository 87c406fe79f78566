#pragma once

#include "common/entities/org/org_records.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// Where a signed-in user's recording takes its patient and place from: the device's room and the
// device with its bound patient.
struct BluetoothAuthenticatedRecordingContext
{
    RoomModel room;
    DeviceModel device;

    [[nodiscard]] EcgPreviewRecordingMetadata toMetadata() const;
};

// A context, or none with the message to show; the message is empty when a context is given.
struct BluetoothRecordingContextResolution
{
    std::optional<BluetoothAuthenticatedRecordingContext> context;
    QString message;

    [[nodiscard]] static BluetoothRecordingContextResolution refused(QString message)
    {
        return {std::nullopt, std::move(message)};
    }
};

// The ward choice of the emergency recording dialog; ward 0 without a name or list when empty.
struct BluetoothRecordingWardOptions
{
    std::int64_t wardId = 0;
    QString wardName;
    std::vector<WardModel> wards;
};

// The recording context of the device with the SN among devices and rooms (first match of the
// checks, each refusal with its message).
[[nodiscard]] BluetoothRecordingContextResolution resolveRecordingContextFromData(
    const QString& sn, const std::vector<DeviceModel>& devices, const std::vector<RoomModel>& rooms);

} // namespace qv
