// The floating list of every scanned device and its tiles.

#include "bluetooth_preview_device_list.h"

#include "bluetooth_preview_cards.h"
#include "bluetooth_preview_controller.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "global/global.h"
#include "toolkit/clock.h"
#include "widgets/bluetooth_signal_icon.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qv::bluetooth_preview {

namespace {

// Draws the floating list of scanned devices and keeps it in step with the controller's state.
// DeviceListView subscribes to that state. Each sync() shows either a notice or the list, reuses
// tiles by address and hands every tile its content, with the pill coming from tileStatusFor().
// Changes of the device list are gathered through scheduleSync(), while the other subscriptions
// sync at once. A tile paints what it was last given and reports an accepted tap through its
// callback, which looks the device up again by address before opening it.
const QColor kDarkRed{0xB9, 0x1C, 0x1C};
const QColor kSlate{0x94, 0xA3, 0xB8};
const QColor kGreen{0x22, 0xC5, 0x5E};
const QColor kAmber{0xF5, 0x9E, 0x0B};

} // namespace

// The order of the tests decides the pill. Offline comes first because device information stays
// stored after a link drops, and such a device would otherwise read as available. Stored
// information in turn beats a status text, so the text shows only until information arrives. A
// previewable device with neither one counts as still being read.
TileStatus tileStatusFor(BluetoothPreviewController& controller, const BluetoothProvisioningDevice& device)
{
    const auto& state = controller.state();
    if (controller.isDeviceOffline(device.address)) {
        return {QStringLiteral("蓝牙未连接"), kDarkRed};
    }
    if (!controller.canPreviewDevice(device)) {
        return {QStringLiteral("普通蓝牙"), kSlate};
    }
    if (state.deviceInfos.get().contains(device.address)) {
        return {QStringLiteral("可用"), kGreen};
    }
    const auto& texts = state.deviceStatusTexts.get();
    if (const auto text = texts.find(device.address); text != texts.end() && !text->second.trimmed().isEmpty()) {
        return {text->second.trimmed(), statusPillColor(text->second)};
    }
    return {QStringLiteral("读取中"), kAmber};
}

DeviceTile::DeviceTile(const BluetoothProvisioningDevice& device, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("bluetooth-preview-device-") + device.address);
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("bluetooth-preview-device-row-") + device.address);
    // The row covers the whole tile, so it has to let mouse events through for the tile's own
    // press and release handlers to receive them.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    m_animation->setDuration(160);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_highlight = value.toDouble();
        update();
    });
}

void DeviceTile::setContent(const BluetoothProvisioningDevice& device,
                            const QString& name,
                            TileStatus status,
                            bool iconActive,
                            bool previewed,
                            bool tappable)
{
    Q_UNUSED(device);
    // Compared before the members are overwritten. The previewed flag is left out because a change
    // of it starts the animation, whose steps repaint the tile themselves.
    const bool changed = name != m_name || status != m_status || iconActive != m_iconActive || tappable != m_tappable;
    m_name = name;
    m_status = std::move(status);
    m_iconActive = iconActive;
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (previewed != m_previewed) {
        m_previewed = previewed;
        m_animation->stop();
        // Starts from the highlight as it is now, not from 0 or 1, so a change in mid-animation
        // does not jump. A tile at 0.4 that loses the preview fades from 0.4 to 0.
        m_animation->setStartValue(m_highlight);
        m_animation->setEndValue(previewed ? 1.0 : 0.0);
        m_animation->start();
    }
    if (changed) {
        update();
    }
}

QSize DeviceTile::sizeHint() const
{
    return {qRound(AppScale::w(600)), qRound(AppScale::controlHeight(64, 48))};
}

void DeviceTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = AppTheme::current().colors.primary;
    const double border = 1 + m_highlight;
    // The pen is centred on the outline, so the box is inset by half its width to keep the stroke
    // inside the widget. At a highlight of 0.5 the border is 1.5 and the inset 0.75.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const QColor plain(0xE5, 0xE7, 0xEB);
    QColor edge;
    // Each channel is interpolated from plain to primary: highlight 0 gives the grey edge, 1 the
    // theme colour. The fill below does the same from white, whose channels are 1.
    edge.setRgbF(plain.redF() + (primary.redF() - plain.redF()) * m_highlight,
                 plain.greenF() + (primary.greenF() - plain.greenF()) * m_highlight,
                 plain.blueF() + (primary.blueF() - plain.blueF()) * m_highlight);
    QColor fill = Qt::white;
    const QColor lightBlue(0xEF, 0xF6, 0xFF);
    fill.setRgbF(1 + (lightBlue.redF() - 1) * m_highlight,
                 1 + (lightBlue.greenF() - 1) * m_highlight,
                 1 + (lightBlue.blueF() - 1) * m_highlight);
    painter.setPen(QPen(edge, border));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 10, 10);
    const double h = height();
    const double icon = h * 0.42;
    paintBluetoothGlyph(
        painter, QRectF(14, (h - icon) / 2, icon, icon), m_iconActive ? primary : QColor(0x9C, 0xA3, 0xAF));
    painter.setFont(AppTheme::font(std::max(12.0, h * 0.26)));
    const QFontMetrics metrics(painter.font());
    const double pillWidth = metrics.horizontalAdvance(m_status.text) + 24;
    const QRectF pill(width() - 14 - pillWidth, h * 0.22, pillWidth, h * 0.56);
    painter.setPen(Qt::black);
    // The name starts 12 after the icon and ends 12 before the pill. The floor of 10 keeps the
    // width positive when a long status text pushes the pill far to the left; the name is then
    // elided to fit.
    const QRectF nameBox(14 + icon + 12, 0, std::max(10.0, pill.left() - 26 - icon - 12), h);
    painter.drawText(
        nameBox, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(m_name, Qt::ElideRight, qRound(nameBox.width())));
    QColor pillFill = m_status.color;
    pillFill.setAlpha(30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pillFill);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(m_status.color);
    painter.drawText(pill, Qt::AlignCenter, m_status.text);
}

void DeviceTile::mousePressEvent(QMouseEvent* event)
{
    // A press of another button clears the flag, so only a release that follows a left press can
    // count as a tap.
    m_pressed = event->button() == Qt::LeftButton;
}

void DeviceTile::mouseReleaseEvent(QMouseEvent* event)
{
    // The exchange runs first and clears the press whatever the other tests say, so one press
    // yields at most one tap. Releasing outside the tile cancels it.
    if (!std::exchange(m_pressed, false) || !m_tappable || !rect().contains(event->position().toPoint()) || !m_onTap) {
        return;
    }
    // Taps within 600 ms of an accepted one are ignored.
    const qint64 now = clock().monotonic().count() / 1000;
    // An ignored tap does not move the stored time. With taps at 0, 500 and 700 ms the second is
    // dropped and the third accepted, because it is measured from 0.
    if (now - m_lastTapMs < 600) {
        return;
    }
    m_lastTapMs = now;
    m_onTap();
}

DeviceListView::DeviceListView(BluetoothPreviewController& controller,
                               std::function<void(const BluetoothProvisioningDevice&)> openPreview,
                               QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_openPreview(std::move(openPreview))
{
    setObjectName(QStringLiteral("bluetooth-preview-device-panel"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_notice = new QLabel(this);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    m_notice->setFont(AppTheme::font(16));
    layout->addWidget(m_notice);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("bluetooth-preview-device-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(qRound(AppScale::h(10)));
    // The stretch stays the last item because tiles are inserted in front of it. It takes up the
    // spare height, so a short list sits at the top.
    m_listLayout->addStretch(1);
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);
    BluetoothPreviewState& state = controller.state();
    const auto again = [this](const auto&) { sync(); };
    // Only the device list goes through the queued path. The listeners below call sync() directly,
    // which also covers a list change still waiting.
    m_subscriptions.push_back(state.devices.listen([this](const auto&) { scheduleSync(); }));
    m_subscriptions.push_back(state.errorText.listen(again));
    m_subscriptions.push_back(state.deviceInfos.listen(again));
    m_subscriptions.push_back(state.deviceStatusTexts.listen(again));
    m_subscriptions.push_back(state.linkHealth.listen(again));
    m_subscriptions.push_back(state.previewDevice.listen(again));
    sync();
}

DeviceTile* DeviceListView::tileFor(const QString& address) const
{
    const auto found = m_tiles.find(address);
    return found == m_tiles.end() ? nullptr : found->second;
}

void DeviceListView::scheduleSync()
{
    // A direct sync() clears the flag, so the queued call then finds nothing to do. Several list
    // changes before the event loop runs again share one queued call.
    if (m_syncPending) {
        return;
    }
    m_syncPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_syncPending) {
                sync();
            }
        },
        Qt::QueuedConnection);
}

void DeviceListView::sync()
{
    m_syncPending = false;
    if (!m_controller) {
        return;
    }
    BluetoothPreviewController& controller = *m_controller;
    const auto& state = controller.state();
    const QString error = state.errorText.get();
    const auto& devices = state.devices.get();
    // Found by the object name given in the constructor; the two strings must stay equal, as the
    // result is used without a null test.
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("bluetooth-preview-device-list"));
    // An error takes precedence over the devices: with five devices listed and an error set, only
    // the error text is visible. The tiles are still updated behind the hidden scroll area.
    if (!error.isEmpty() || devices.empty()) {
        m_notice->setText(error.isEmpty() ? QStringLiteral("暂无蓝牙设备") : error);
        QPalette palette = m_notice->palette();
        palette.setColor(QPalette::WindowText, error.isEmpty() ? QColor(0x6B, 0x72, 0x80) : QColor(0xB9, 0x1C, 0x1C));
        m_notice->setPalette(palette);
        m_notice->show();
        scroll->hide();
    } else {
        m_notice->hide();
        scroll->show();
    }
    const auto& preview = state.previewDevice.get();
    std::map<QString, DeviceTile*> kept;
    int index = 0;
    for (const BluetoothProvisioningDevice& device : devices) {
        DeviceTile* tile = nullptr;
        if (const auto found = m_tiles.find(device.address); found != m_tiles.end()) {
            tile = found->second;
            // Taking reused tiles out of the old map leaves in it just the tiles whose devices are
            // gone, which the last loop removes.
            m_tiles.erase(found);
        } else {
            const QPointer<DeviceListView> self(this);
            const QString address = device.address;
            // The callback keeps the address, not the device, so a tap opens the record as listed
            // at that moment. If the address has left the list, the tap does nothing.
            tile = new DeviceTile(device, [self, address] {
                if (!self || !self->m_controller || !self->m_openPreview) {
                    return;
                }
                for (const auto& candidate : self->m_controller->state().devices.get()) {
                    if (candidate.address == address) {
                        self->m_openPreview(candidate);
                        return;
                    }
                }
            });
        }
        // A tile already in its place stays: moving each one again costs the layout a search and
        // a new geometry for every tile.
        if (QLayoutItem* item = m_listLayout->itemAt(index); item == nullptr || item->widget() != tile) {
            // Positions before index are already settled, so a tile that moves comes from further
            // back. Qt takes it out of its old place first, and that does not shift index.
            m_listLayout->insertWidget(index, tile);
        }
        ++index;
        const bool offline = controller.isDeviceOffline(device.address);
        const bool previewable = controller.canPreviewDevice(device);
        QString name = device.name.trimmed();
        if (name.isEmpty()) {
            name = controller.deviceSnFor(device);
        }
        tile->setContent(device,
                         name,
                         tileStatusFor(controller, device),
                         previewable && !offline,
                         preview && preview->address == device.address,
                         Global::enablePreview() && !offline && static_cast<bool>(m_openPreview));
        kept[device.address] = tile;
    }
    for (auto& [address, tile] : m_tiles) {
        // Hidden at once but deleted later: a tap callback can change the state and so reach this
        // loop while the tile's own release handler is still running.
        tile->hide();
        tile->deleteLater();
    }
    m_tiles = std::move(kept);
}

} // namespace qv::bluetooth_preview
