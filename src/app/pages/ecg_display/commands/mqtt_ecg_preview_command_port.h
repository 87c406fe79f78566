#pragma once

#include "pages/ecg_display/preview/ecg_preview_types.h"

#include <QVariantMap>

#include <cstdint>
#include <vector>

namespace qv {

// Commands a ward device through the broker: checks the context, refuses with a user text when
// something is missing (nothing sent, nothing audited), otherwise publishes one frame on "bio/" +
// SN at QoS 1 and records the outcome as the audit event "Mqtt.CommandSent".
class MqttEcgPreviewCommandPort : public EcgPreviewCommandPort
{
public:
    QCoro::Task<> startPreview(EcgPreviewContext context) override;
    QCoro::Task<> stopPreview(EcgPreviewContext context) override;
    QCoro::Task<> startRecording(EcgPreviewContext context) override;
    QCoro::Task<> stopRecording(EcgPreviewContext context) override;
    QCoro::Task<> startImpedanceTest(EcgPreviewContext context) override;
    QCoro::Task<> readDeviceInfo(EcgPreviewContext context) override;
    QCoro::Task<> syncRtc(EcgPreviewContext context) override;

private:
    // The operation's own audit details, added after the common ones.
    using Details = std::vector<std::pair<QString, std::int64_t>>;

    static QCoro::Task<>
    publish(QString action, QString sn, std::vector<std::uint8_t> frame, int type, Details details);
    static QCoro::Task<> snOnly(EcgPreviewContext context, QString action, int type, QString refusal);
};

} // namespace qv
