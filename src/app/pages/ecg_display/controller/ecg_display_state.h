#pragma once

#include "common/entities/org/org_records.h"
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"
#include "toolkit/observable.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>

namespace qv {

// The status keys a preview writes into connectionStatus; only the preview panel turns them into
// user texts. Statuses reported by the data source itself are stored as they come.
namespace EcgPreviewStatus {
inline const QString notConnected = QStringLiteral("未连接");
inline const QString connecting = QStringLiteral("connecting");
inline const QString waitingFirstFrame = QStringLiteral("waiting_first_frame");
inline const QString connected = QStringLiteral("connected");
inline const QString apiOfflineUsingCachedToken = QStringLiteral("api_offline_using_cached_token");
inline const QString tokenError = QStringLiteral("token_error");
inline const QString apiOffline = QStringLiteral("api_offline");
inline const QString livekitError = QStringLiteral("livekit_error");
inline const QString reconnectingPrefix = QStringLiteral("reconnecting_");
inline const QString recoveryTimeout = QStringLiteral("recovery_timeout");
inline const QString reconnectPaused = QStringLiteral("reconnect_paused");
inline const QString renewingToken = QStringLiteral("renewing_token");
inline const QString switching = QStringLiteral("switching");
} // namespace EcgPreviewStatus

// The observable state of one live preview, owned by its EcgDisplayController and read by the
// preview panel, its vitals column and the Bluetooth preview page.
class EcgDisplayState
{
public:
    EcgDisplayState(int dashboardChunkSize, int dashboardTotalPoints, int previewSps);

    EcgDisplayState(const EcgDisplayState&) = delete;
    EcgDisplayState& operator=(const EcgDisplayState&) = delete;

    Observable<int> heartRate{0};
    Observable<int> respirationRate{0};
    // The preview's own recording flag.
    Observable<bool> isRecording{false};
    // Pending record command: 0 none, 70 start, 71 stop.
    Observable<int> recordCommandWaiting{0};
    // The preview is closing, closed or being switched to another Bluetooth device.
    Observable<bool> closing{false};
    std::array<Observable<double>, 8> channelScores;
    // Electrode impedance per channel in kilo-ohms.
    std::array<Observable<int>, 8> impedances;
    // Frames waiting for the processing tick.
    std::deque<EcgPreviewRawFrame> rawFrameQueue;
    Observable<QString> connectionStatus{EcgPreviewStatus::notConnected};
    Observable<bool> isInBed{false};
    Observable<bool> hasBedStatus{false};
    Observable<QString> bedStatusTimeText;
    Observable<int> outOfBedCount{0};
    // Recording start in milliseconds since the epoch, whole seconds; below 1 means unknown.
    Observable<std::int64_t> recordStartedAtMs{0};
    Observable<QString> recordDurationText{QStringLiteral("00:00:00")};
    Observable<int> bodyMovement{0};
    // The cached live-media receiver token and its expiry in unix seconds; never shown or logged.
    QString livekitToken;
    std::int64_t livekitTokenExpireAtUnix = 0;
    // Changed in place (update) and announced with refresh(): the records have no equality.
    Observable<RoomModel> room;
    Observable<DeviceModel> device;
    Observable<bool> impedanceTestWaiting{false};
    EcgDashboardController dashboardController;
    // The previewed device is online.
    Observable<bool> alive{false};

    // Recording by the preview's own flag, else by the device information's recording bit, else by
    // a known recording start.
    [[nodiscard]] bool deviceRecording() const;
};

} // namespace qv
