#pragma once

#include "common/utils/device_connection_status.h"
#include "pages/ecg_display/widgets/info_widget/info_widget.h"
#include "toolkit/date_time.h"
#include "toolkit/subscription.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace qv {

class DeviceStatusOverlay;
class EcgDashboard;
class EcgDisplayState;
class PreviewLoadingOverlay;
struct DeviceModel;

// The visible body of one live preview: the ECG dashboard and the vitals column side by side, and
// above them the device status layer (only where the host shows device status) and the connection
// progress layer. It owns no timers and no data: it shows the preview state and hands the record
// and impedance presses through. While an overlay shows, no input reaches the dashboard or the
// column.
class EcgPreviewPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sideMargin = 20;
    static constexpr int columnGap = 40;

    EcgPreviewPanel(EcgDisplayState& state,
                    PreviewAction onStartRecording,
                    PreviewAction onStopRecording,
                    PreviewAction onImpedanceTest,
                    bool showDeviceStatus,
                    QWidget* parent = nullptr);
    ~EcgPreviewPanel() override;

    [[nodiscard]] EcgDashboard* dashboard() const
    {
        return m_dashboard;
    }

    [[nodiscard]] InfoWidget* infoWidget() const
    {
        return m_info;
    }

    // How often the dashboard was rebuilt (a display-mode or scaling change).
    [[nodiscard]] int dashboardBuilds() const
    {
        return m_dashboardBuilds;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct EcgPreviewPanelTestPeer;

    // No heartbeat time yet but marked alive counts as online.
    [[nodiscard]] static DeviceHeartbeatStatus
    resolveHeartbeatStatus(const DeviceModel& device, bool alive, std::optional<DateTime> now = std::nullopt);
    [[nodiscard]] static std::optional<QString> previewLoadingMessage(const QString& statusKey);
    [[nodiscard]] static std::optional<QString> deviceStatusMessage(const DeviceModel& device, bool alive);

    void rebuildDashboard();
    void refreshDeviceStatus();
    void refreshLoading();
    void syncInputBlock();
    void layoutLayers();

    EcgDisplayState& m_state;
    bool m_showDeviceStatus;
    QWidget* m_base;
    EcgDashboard* m_dashboard = nullptr;
    InfoWidget* m_info;
    DeviceStatusOverlay* m_statusOverlay = nullptr;
    PreviewLoadingOverlay* m_loadingOverlay;
    std::optional<QString> m_deviceStatusMessage;
    bool m_blockingInput = false;
    int m_dashboardBuilds = 0;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
