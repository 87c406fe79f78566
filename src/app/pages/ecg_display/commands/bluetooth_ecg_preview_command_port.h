#pragma once

#include "pages/ecg_display/preview/ecg_preview_types.h"

#include <memory>

namespace qv {

class BleProtocolService;

// Commands the device of the Bluetooth preview page through its protocol session (held, not
// owned). Start preview and read device information complete when the device has answered (the
// session waits at most 5 s); the others when the frame is written.
class BluetoothEcgPreviewCommandPort : public EcgPreviewCommandPort
{
public:
    explicit BluetoothEcgPreviewCommandPort(std::shared_ptr<BleProtocolService> service);

    QCoro::Task<> startPreview(EcgPreviewContext context) override;
    QCoro::Task<> stopPreview(EcgPreviewContext context) override;
    QCoro::Task<> startRecording(EcgPreviewContext context) override;
    QCoro::Task<> stopRecording(EcgPreviewContext context) override;
    QCoro::Task<> startImpedanceTest(EcgPreviewContext context) override;
    QCoro::Task<> readDeviceInfo(EcgPreviewContext context) override;
    QCoro::Task<> syncRtc(EcgPreviewContext context) override;

    // The recording fields from the context: metadata first, then the room and the device.
    // Throws EcgPreviewCommandException on a missing SN or an invalid patient or room number.
    [[nodiscard]] static QByteArray recordingPayload(const EcgPreviewContext& context);

private:
    QCoro::Task<> send(EcgPreviewContext context, QString action, int type, QByteArray extraPayload);

    std::shared_ptr<BleProtocolService> m_service;
};

} // namespace qv
