/*
 * Stacks a live preview from a base row, holding the dashboard and the info column, and up to two
 * overlays above it. Changes of device, alive flag and connection status run the refresh methods,
 * which set the overlay texts and visibility and end in syncInputBlock where the overlay exists.
 * That method puts an application-wide event filter in place while an overlay covers the base. A
 * change of display mode or scaling replaces the dashboard, and layoutLayers places the parts
 * after this and after a resize.
 */
#include "ecg_preview_panel.h"

#include "common/store/config_store.h"
#include "pages/ecg_display/controller/ecg_display_state.h"
#include "pages/ecg_display/widgets/ecg_dashboard/ecg_dashboard.h"
#include "preview_overlays.h"

#include <QApplication>
#include <QEvent>

namespace qv {

namespace {

bool isInputEvent(QEvent::Type type)
{
    // Only the types listed are held back; others, such as mouse moves, paints and resizes, go
    // through, so the covered widgets keep drawing.
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

EcgPreviewPanel::EcgPreviewPanel(EcgDisplayState& state,
                                 PreviewAction onStartRecording,
                                 PreviewAction onStopRecording,
                                 PreviewAction onImpedanceTest,
                                 bool showDeviceStatus,
                                 QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_showDeviceStatus(showDeviceStatus)
    , m_base(new QWidget(this))
    , m_info(new InfoWidget(
          state, std::move(onStartRecording), std::move(onStopRecording), std::move(onImpedanceTest), m_base))
    , m_loadingOverlay(nullptr)
{
    setObjectName(showDeviceStatus ? QStringLiteral("ecgPreviewPanel") : QStringLiteral("bluetooth-preview-panel"));
    m_base->setObjectName(QStringLiteral("ecgPreviewBaseRow"));
    // The overlays are created after m_base as its siblings, which puts them above it. Without
    // device status the pointer stays null, and later uses check for that.
    if (showDeviceStatus) {
        m_statusOverlay = new DeviceStatusOverlay(this);
        m_statusOverlay->hide();
    }
    m_loadingOverlay = new PreviewLoadingOverlay(this);
    m_loadingOverlay->hide();

    // Must follow the creation of the loading overlay, because the layout run inside it uses that
    // pointer unchecked.
    rebuildDashboard();
    auto& config = ConfigStore::to();
    m_subscriptions.push_back(config.ecgDisplayMode.listen([this](EcgDisplayMode) { rebuildDashboard(); }));
    m_subscriptions.push_back(config.pvdfAutoScale.listen([this](bool) { rebuildDashboard(); }));
    // The order of the two calls matters here and below: refreshLoading reads the device message
    // that refreshDeviceStatus has just stored.
    m_subscriptions.push_back(m_state.device.listen([this](const DeviceModel&) {
        refreshDeviceStatus();
        refreshLoading();
    }));
    m_subscriptions.push_back(m_state.alive.listen([this](bool) {
        refreshDeviceStatus();
        refreshLoading();
    }));
    m_subscriptions.push_back(m_state.connectionStatus.listen([this](const QString&) { refreshLoading(); }));
    refreshDeviceStatus();
    refreshLoading();
}

EcgPreviewPanel::~EcgPreviewPanel()
{
    // The filter sits on the application object, so a panel destroyed while covered takes it off
    // first.
    if (m_blockingInput) {
        qApp->removeEventFilter(this);
    }
}

DeviceHeartbeatStatus
EcgPreviewPanel::resolveHeartbeatStatus(const DeviceModel& device, bool alive, std::optional<DateTime> now)
{
    if (!device.lastTickTime && alive) {
        return DeviceHeartbeatStatus::online;
    }
    return resolveDeviceHeartbeatStatus(alive, device.lastTickTime, now);
}

std::optional<QString> EcgPreviewPanel::previewLoadingMessage(const QString& statusKey)
{
    // Surrounding blanks do not count. The settled states below, an empty key and a key that
    // matches no case give no message, and so no loading overlay.
    const QString key = statusKey.trimmed();
    if (key.isEmpty() || key == QStringLiteral("未连接") || key == QStringLiteral("connected")
        || key == QStringLiteral("reconnected")) {
        return std::nullopt;
    }
    if (key == QStringLiteral("connecting")) {
        return QStringLiteral("正在连接实时预览...");
    }
    if (key == QStringLiteral("waiting_first_frame")) {
        return QStringLiteral("实时预览已连接，正在等待设备数据...");
    }
    if (key == QStringLiteral("api_offline_using_cached_token")) {
        return QStringLiteral("服务离线，正在使用缓存凭证连接...");
    }
    if (key == QStringLiteral("api_offline")) {
        return QStringLiteral("服务连接失败，正在等待重试...");
    }
    if (key == QStringLiteral("token_error")) {
        return QStringLiteral("预览凭证异常，正在等待重试...");
    }
    // Failures may carry a detail after the prefix: "error:timeout" gives the same text as
    // "livekit_error".
    if (key == QStringLiteral("livekit_error") || key.startsWith(QStringLiteral("error:"))) {
        return QStringLiteral("实时预览连接失败，正在重试...");
    }
    if (key == QStringLiteral("recovery_timeout")) {
        return QStringLiteral("预览恢复超时，请停止后重新开始预览");
    }
    // Has to stand before the prefix test for "reconnecting" below, which would match this key too
    // and give the general text.
    if (key == QStringLiteral("reconnecting_api_recovery")) {
        return QStringLiteral("正在等待服务恢复...");
    }
    if (key == QStringLiteral("idle")) {
        return QStringLiteral("实时预览已断开，正在重连...");
    }
    if (key.startsWith(QStringLiteral("reconnecting"))) {
        return QStringLiteral("正在重连实时预览...");
    }
    return std::nullopt;
}

std::optional<QString> EcgPreviewPanel::deviceStatusMessage(const DeviceModel& device, bool alive)
{
    // Null stands for a device that has sent no info; otherwise the pointer looks into device and
    // is used within this call only.
    const DeviceInfoMqtt* info = device.deviceInfoMqtt ? &*device.deviceInfoMqtt : nullptr;
    return resolveDeviceConnectionStatusMessage(DeviceStatusInput::from(info, resolveHeartbeatStatus(device, alive)));
}

void EcgPreviewPanel::rebuildDashboard()
{
    const auto& config = ConfigStore::to();
    // On the first build this deletes null, which does nothing. Later the old dashboard goes
    // before the new one exists, so pointers taken from dashboard() do not survive a rebuild.
    delete m_dashboard;
    m_dashboard = new EcgDashboard(
        m_state.dashboardController, channelCount(config.ecgDisplayMode.get()), config.pvdfAutoScale.get(), m_base);
    m_dashboard->setObjectName(QStringLiteral("ecgPreviewDashboard"));
    ++m_dashboardBuilds;
    // The new dashboard has no geometry yet, and a child added to a parent that is already visible
    // stays hidden until show() is called.
    layoutLayers();
    m_dashboard->show();
}

void EcgPreviewPanel::refreshDeviceStatus()
{
    // Stored even when there is no overlay to show it.
    m_deviceStatusMessage = deviceStatusMessage(m_state.device.get(), m_state.alive.get());
    if (m_statusOverlay == nullptr) {
        return;
    }
    if (m_deviceStatusMessage) {
        m_statusOverlay->setMessage(*m_deviceStatusMessage);
        m_statusOverlay->show();
        m_statusOverlay->raise();
    } else {
        m_statusOverlay->hide();
    }
    syncInputBlock();
}

void EcgPreviewPanel::refreshLoading()
{
    // On a host that shows device status, a device message wins: at most one overlay shows.
    const bool deviceCovers = m_showDeviceStatus && m_deviceStatusMessage.has_value();
    // For example, "connecting" shows its text only as long as no device message covers the panel;
    // once that message clears, the next refresh brings the loading text back.
    const auto message = deviceCovers ? std::nullopt : previewLoadingMessage(m_state.connectionStatus.get());
    if (message) {
        m_loadingOverlay->setMessage(*message);
        m_loadingOverlay->show();
        m_loadingOverlay->raise();
    } else {
        m_loadingOverlay->hide();
    }
    syncInputBlock();
}

void EcgPreviewPanel::syncInputBlock()
{
    // isHidden() tells whether the overlay itself was hidden, whereas isVisible() would also be
    // false while the panel is not on screen yet.
    const bool covered = !m_loadingOverlay->isHidden() || (m_statusOverlay != nullptr && !m_statusOverlay->isHidden());
    // The filter changes only on a switch between covered and uncovered, so changing the text of a
    // showing overlay leaves it in place.
    if (covered == m_blockingInput) {
        return;
    }
    m_blockingInput = covered;
    // Input sent straight to a widget under the overlay (a shortcut, a synthetic click, a focused
    // button's key) never passes the overlay itself, so it is stopped on its way to the widget.
    if (covered) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool EcgPreviewPanel::eventFilter(QObject* watched, QEvent* event)
{
    // As an application filter this sees events for objects all over the program. The widget check
    // makes the cast below valid, and the ancestor test limits the block to the base row and its
    // descendants; the overlays are siblings of the base and still get their events.
    if (m_blockingInput && isInputEvent(event->type()) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == m_base || m_base->isAncestorOf(widget)) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EcgPreviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void EcgPreviewPanel::layoutLayers()
{
    const QRect base = rect().adjusted(sideMargin, 0, -sideMargin, 0);
    m_base->setGeometry(base);
    const int columnWidth = m_info->width();
    // A panel 1000 wide has a base of 960; with a column of 300 the dashboard gets 620 and the
    // column starts at 660, leaving the gap of 40. The column keeps its own width, so a narrow
    // panel shrinks the dashboard, down to 0.
    const int dashboardWidth = qMax(0, base.width() - columnGap - columnWidth);
    if (m_dashboard != nullptr) {
        m_dashboard->setGeometry(0, 0, dashboardWidth, base.height());
    }
    m_info->setGeometry(base.width() - columnWidth, 0, columnWidth, base.height());
    if (m_statusOverlay != nullptr) {
        // The overlays take the whole panel, side margins included, not just the base row.
        m_statusOverlay->setGeometry(rect());
    }
    m_loadingOverlay->setGeometry(rect());
}

} // namespace qv
