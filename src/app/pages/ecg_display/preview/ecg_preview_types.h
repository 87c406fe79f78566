#pragma once

#include "common/entities/org/org_records.h"
#include "core/display_data/display_data.h"
#include "toolkit/broadcast_stream.h"
#include "toolkit/exception.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <optional>

namespace qv {

// The patient and place details a recording started from a Bluetooth preview carries; texts may
// be empty and numbers 0 when a value is missing.
struct EcgPreviewRecordingMetadata
{
    QString roomNo;
    QString bedNumber;
    std::int64_t roomId = 0;
    std::int64_t wardId = 0;
    std::int64_t patientId = 0;
    QString patientNumber;
    QString patientName;
    int gender = 0;
    QString birthDay;
};

// What a preview is about: a room device (live media and MQTT) or a Bluetooth device.
struct EcgPreviewContext
{
    QString sourceId;
    QString displayName;
    QString deviceSn;
    std::optional<RoomModel> room;
    std::optional<DeviceModel> device;
    std::optional<QString> bluetoothAddress;
    std::optional<int> rssi;
    std::optional<EcgPreviewRecordingMetadata> recordingMetadata;

    [[nodiscard]] static EcgPreviewContext roomDevice(const DeviceModel& device, const RoomModel& room);
    [[nodiscard]] static EcgPreviewContext
    bluetooth(const QString& address,
              const QString& deviceSn,
              const QString& name,
              std::optional<int> rssi,
              std::optional<EcgPreviewRecordingMetadata> recordingMetadata = std::nullopt);

    struct Changes
    {
        std::optional<QString> sourceId;
        std::optional<QString> displayName;
        std::optional<QString> deviceSn;
        std::optional<RoomModel> room;
        std::optional<DeviceModel> device;
        std::optional<EcgPreviewRecordingMetadata> recordingMetadata;
    };

    // Each given value replaces its field; an absent one keeps the old value, so no field can be
    // cleared this way. The Bluetooth address and rssi are always kept.
    [[nodiscard]] EcgPreviewContext copyWith(const Changes& changes) const;
};

// One raw frame as a data source delivers it.
struct EcgPreviewRawFrame
{
    std::int64_t frameId = 0;
    QByteArray bytes;
    std::optional<qint64> receivedAtMicros;
};

struct EcgPreviewSourceError
{
    std::exception_ptr error;
    QString stackTrace;
};

// A command refused before anything was sent; the message is shown to the user unchanged.
class EcgPreviewCommandException : public Exception
{
public:
    explicit EcgPreviewCommandException(const QString& message)
        : Exception(message, QString())
    {
    }
};

// Delivers raw sample frames, status keys and errors; the streams are synchronous, replay nothing
// and take nothing once closed.
class EcgPreviewDataSource
{
public:
    virtual ~EcgPreviewDataSource() = default;

    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> dispose() = 0;
    virtual BroadcastStream<EcgPreviewRawFrame>& frames() = 0;
    virtual BroadcastStream<QString>& statuses() = 0;
    virtual BroadcastStream<EcgPreviewSourceError>& errors() = 0;
    [[nodiscard]] virtual bool isConnected() const = 0;
};

// A source that can watch the health of its link.
class EcgPreviewLinkMonitorControl
{
public:
    virtual ~EcgPreviewLinkMonitorControl() = default;

    virtual QCoro::Task<> startLinkMonitoring() = 0;
    virtual QCoro::Task<> stopLinkMonitoring() = 0;
};

// Turns one raw frame into rows of 16 channel values; a frame it cannot read throws StateError.
class EcgPreviewFrameParser
{
public:
    virtual ~EcgPreviewFrameParser() = default;

    [[nodiscard]] virtual DisplayDataBio parse(const EcgPreviewRawFrame& frame) const = 0;
};

// Sends the device commands of a preview. A refusal throws EcgPreviewCommandException; transport
// failures propagate unchanged.
class EcgPreviewCommandPort
{
public:
    virtual ~EcgPreviewCommandPort() = default;

    virtual QCoro::Task<> startPreview(EcgPreviewContext context) = 0;
    virtual QCoro::Task<> stopPreview(EcgPreviewContext context) = 0;
    virtual QCoro::Task<> startRecording(EcgPreviewContext context) = 0;
    virtual QCoro::Task<> stopRecording(EcgPreviewContext context) = 0;
    virtual QCoro::Task<> startImpedanceTest(EcgPreviewContext context) = 0;
    virtual QCoro::Task<> readDeviceInfo(EcgPreviewContext context) = 0;
    virtual QCoro::Task<> syncRtc(EcgPreviewContext context) = 0;
};

// Rows held by a converted frame (100 for live media, 40 for Bluetooth).
[[nodiscard]] inline std::size_t displayRows(const DisplayDataBio& data)
{
    return data.channelCount == 0 ? 0 : data.values.size() / data.channelCount;
}

} // namespace qv
