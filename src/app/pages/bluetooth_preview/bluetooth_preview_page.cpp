/*
 * Builds the Bluetooth preview page: a grid of device cards, a floating device list, a floating
 * window with the live preview, and the recording requests made from them. State lives in the
 * BluetoothPreviewController found in the registry, or put there by the page. User actions call
 * the controller, its observables change, and the page's sync methods bring the widgets in line. A
 * separate boundary object tells the controller whether the page is visible and the application is
 * in front. Code that goes on after an await checks again that the page and controller still
 * exist. On destruction, subscriptions and views go before the controller.
 */
#include "bluetooth_preview_page.h"

#include "bluetooth_preview_cards.h"
#include "bluetooth_preview_device_list.h"
#include "common/routers/app_routes.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "common/widgets/scaled_page_host.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "toolkit/detach.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"
#include "widgets/bluetooth_recording_info_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {

namespace bluetooth_preview {

// The card grid: cells of at most 600 by 285 design units, 24 apart, filled row by row. A cell is
// kept while its key (address and whether device information is present) stays the same.
class CardGrid : public QWidget
{
public:
    CardGrid(BluetoothPreviewController& controller, CardActions actions, QWidget* parent)
        : QWidget(parent)
        , m_controller(&controller)
        , m_actions(std::move(actions))
    {
        setObjectName(QStringLiteral("bluetooth-preview-available-list"));
    }

    // Matches the new list against the existing cells by key, so cells that stay keep their
    // widget. Cells are reused, updated or created in list order, and what is left over is
    // removed.
    void setDevices(const std::vector<BluetoothProvisioningDevice>& devices)
    {
        if (!m_controller) {
            return;
        }
        const auto& infos = m_controller->state().deviceInfos.get();
        std::vector<AvailableDeviceItem*> next;
        // A moved-from map is valid but its content is unspecified, so it is cleared before being
        // filled again.
        std::map<QString, AvailableDeviceItem*> old = std::move(m_cells);
        m_cells.clear();
        for (const BluetoothProvisioningDevice& device : devices) {
            // When device information appears or goes away the key changes, so the device gets a
            // new cell rather than an update of the old one.
            const QString key = AvailableDeviceItem::keyFor(device.address, infos.contains(device.address));
            AvailableDeviceItem* cell = nullptr;
            if (const auto found = old.find(key); found != old.end()) {
                cell = found->second;
                // Taking the cell out of the old map leaves only cells without a device there, and
                // those are deleted below.
                old.erase(found);
                if (!(cell->device() == device)) {
                    cell->setDevice(device);
                }
            } else {
                cell = new AvailableDeviceItem(*m_controller, device, infos.contains(device.address), m_actions, this);
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                cell->show();
            }
            m_cells[key] = cell;
            next.push_back(cell);
        }
        for (auto& [key, cell] : old) {
            // Later: the change may come from inside this cell's own press.
            cell->hide();
            cell->deleteLater();
        }
        m_order = std::move(next);
        relayout();
    }

    [[nodiscard]] static double cellWidth()
    {
        return AppScale::balanced(600, 360, 600);
    }

    [[nodiscard]] static double cellHeight()
    {
        return AppScale::controlHeight(285, 190);
    }

    [[nodiscard]] static double gap()
    {
        return AppScale::w(24);
    }

    void relayout()
    {
        // One gap is added to the width because n cells have only n - 1 gaps. With cells of 600
        // and gaps of 24, a width of 1224 gives 1248 / 624 = 2 columns, while 1223 gives one. A
        // width too small for a single cell still gives one column.
        const int columns = std::max(1, static_cast<int>((width() + gap()) / (cellWidth() + gap())));
        for (std::size_t i = 0; i < m_order.size(); ++i) {
            // With two columns, the cell at index 5 lands in row 2, column 1, both counted from
            // zero.
            const int row = static_cast<int>(i) / columns;
            const int column = static_cast<int>(i) % columns;
            m_order[i]->setGeometry(qRound(column * (cellWidth() + gap())),
                                    qRound(row * (cellHeight() + gap())),
                                    qRound(cellWidth()),
                                    qRound(cellHeight()));
        }
        // Rounds up: five cells in two columns give (5 + 1) / 2 = 3 rows. An empty grid gives 0
        // rows and a minimum height of 0, without a negative gap.
        const int rows = (static_cast<int>(m_order.size()) + columns - 1) / columns;
        // The scroll area resizes the grid to its viewport but not below this minimum, and that is
        // what makes the rows scroll.
        setMinimumHeight(rows > 0 ? qRound(rows * cellHeight() + (rows - 1) * gap()) : 0);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The number of columns depends on the width, so a resize places the cells anew.
        relayout();
    }

private:
    QPointer<BluetoothPreviewController> m_controller;
    CardActions m_actions;
    // Finds a cell by its key. The map is sorted by key, so the display order is kept apart in
    // m_order.
    std::map<QString, AvailableDeviceItem*> m_cells;
    std::vector<AvailableDeviceItem*> m_order;
};

} // namespace bluetooth_preview

using bluetooth_preview::CardGrid;

namespace {

const QColor kEmergencyRed{0xDC, 0x26, 0x26};
const QColor kGrey{0x6B, 0x72, 0x80};

void setTextColor(QWidget* widget, const QColor& color)
{
    // WindowText is the palette role a QLabel draws its text with.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel* previewLabel(const QString& text, double pixels, const QColor& color, bool bold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Device names and status texts are shown literally; the label's default would guess the
    // format and could render markup in them.
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::font(pixels, bold ? QFont::Bold : QFont::Normal));
    setTextColor(label, color);
    return label;
}

// A line icon of the header buttons, drawn in the theme's primary colour.
QIcon headerIcon(bool backArrow)
{
    // The line ends stay 10 units or more from the edges, so the round caps of the 5 unit pen are
    // not cut off.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppTheme::current().colors.primary, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (backArrow) {
        painter.drawLine(QPointF(38, 24), QPointF(10, 24));
        painter.drawLine(QPointF(10, 24), QPointF(22, 12));
        painter.drawLine(QPointF(10, 24), QPointF(22, 36));
    } else {
        painter.drawLine(QPointF(12, 12), QPointF(36, 36));
        painter.drawLine(QPointF(36, 12), QPointF(12, 36));
    }
    return QIcon(pixmap);
}

// The white card of the workspace with its header.
class WorkspaceCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), AppScale::r(16), AppScale::r(16));
    }
};

} // namespace

// --- visibility ---

BluetoothPreviewVisibilityBoundary::BluetoothPreviewVisibilityBoundary(BluetoothPreviewController* controller,
                                                                       bool active,
                                                                       QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_active(active)
{
    // Without a GUI application object the cast gives null, and no foreground changes are then
    // reported.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            applicationStateChanged(state);
        });
    }
    // The first value is sent here, because setInputs later passes on only changes for the same
    // controller.
    if (m_controller) {
        m_controller->setPreviewPageVisible(active);
    }
}

// The controller must still exist for this last call to reach it, so the page resets the boundary
// before it removes the controller from the registry.
BluetoothPreviewVisibilityBoundary::~BluetoothPreviewVisibilityBoundary()
{
    if (m_controller) {
        m_controller->onPreviewPageDisposed();
    }
}

// For the same controller only a change of visibility is passed on. For a different one, the old
// controller is told that the page is gone before the new one receives the current visibility.
void BluetoothPreviewVisibilityBoundary::setInputs(BluetoothPreviewController* controller, bool active)
{
    if (controller == m_controller.data()) {
        if (active != m_active && m_controller) {
            m_controller->setPreviewPageVisible(active);
        }
        m_active = active;
        return;
    }
    if (m_controller) {
        m_controller->onPreviewPageDisposed();
    }
    m_controller = controller;
    m_active = active;
    if (m_controller) {
        m_controller->setPreviewPageVisible(active);
    }
}

void BluetoothPreviewVisibilityBoundary::applicationStateChanged(Qt::ApplicationState state)
{
    if (m_controller) {
        // Inactive counts as foreground too: the window can still be in view without having the
        // focus. Hidden and suspended count as background.
        m_controller->setAppForeground(state == Qt::ApplicationActive || state == Qt::ApplicationInactive);
    }
}

// --- the page ---

BluetoothPreviewPage::BluetoothPreviewPage(Options options, const Observable<bool>* active, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("bluetooth-preview-page"));
    // A controller that is already registered is shared and keeps the entry mode and return route
    // it was made with. m_createdController remembers whether the page put it there, since only
    // then may the destructor remove it.
    if (!registry().isRegistered<BluetoothPreviewController>()) {
        BluetoothPreviewController::NavigationHooks navigation{
            .canGoBack = [] { return router().canGoBack(); },
            .goBack = [] { router().back(); },
            .offAllNamed = [](const QString& route) { router().offAllNamed(route); },
        };
        registry().put(std::make_shared<BluetoothPreviewController>(
            m_options.entryMode, m_options.returnRoute, std::move(navigation)));
        m_createdController = true;
    }
    BluetoothPreviewController& controller = registry().find<BluetoothPreviewController>();
    // Without an observable, as on the stand-alone route, the page counts as visible for its whole
    // life.
    m_boundary = std::make_unique<BluetoothPreviewVisibilityBoundary>(&controller, active == nullptr || active->get());
    if (active != nullptr) {
        // The controller is looked up at each change, so one replaced in the registry reaches the
        // boundary through setInputs.
        m_subscriptions.push_back(
            active->listen([this](bool isActive) { m_boundary->setInputs(this->controller(), isActive); }));
    }

    m_workspace = new WorkspaceCard(this);
    m_workspace->setObjectName(QStringLiteral("bluetooth-preview-workspace"));
    auto* workspaceLayout = new QVBoxLayout(m_workspace);
    workspaceLayout->setContentsMargins(0, 0, 0, 0);
    workspaceLayout->setSpacing(0);
    // The layout must already be set on the workspace, because buildHeader adds the header through
    // workspace->layout(). Being called before the body is added puts the header on top.
    buildHeader(m_workspace);

    m_body = new QWidget(m_workspace);
    m_body->setObjectName(QStringLiteral("bluetooth-preview-body"));
    m_body->setAutoFillBackground(true);
    QPalette bodyPalette = m_body->palette();
    bodyPalette.setColor(QPalette::Window, QColor(0xF3, 0xF4, 0xF6));
    m_body->setPalette(bodyPalette);
    auto* bodyLayout = new QVBoxLayout(m_body);
    const int pad = qRound(AppScale::w(24));
    bodyLayout->setContentsMargins(pad, pad, pad, pad);
    // The notice and the scroll area share the body; syncBody shows one of them and hides the
    // other.
    m_notice = previewLabel(QString(), AppScale::font(18, 14), kGrey, false, m_body);
    m_notice->setObjectName(QStringLiteral("bluetooth-preview-notice"));
    m_notice->setAlignment(Qt::AlignCenter);
    bodyLayout->addWidget(m_notice);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The grid follows the width of the viewport, and its resize event then works out the columns.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    bluetooth_preview::CardActions actions;
    // The guard turns the callbacks handed to the cards into no-ops once the page has been
    // destroyed.
    const QPointer<BluetoothPreviewPage> self(this);
    actions.record = [self](const BluetoothProvisioningDevice& device, bool recording) {
        if (!self) {
            return;
        }
        if (recording) {
            detach(self->stopBluetoothRecordingFromDevice(device));
        } else {
            detach(self->startBluetoothRecordingFromDevice(device));
        }
    };
    // With the preview disabled this callback stays empty, so anything that uses it must test it
    // before a call.
    if (Global::enablePreview()) {
        actions.openPreview = [self](const BluetoothProvisioningDevice& device) {
            if (self) {
                self->openPreview(device);
            }
        };
    }
    // Created without a parent because setWidget hands the grid over to the scroll area.
    m_grid = new CardGrid(controller, actions, nullptr);
    m_grid->setAutoFillBackground(false);
    m_scroll->setWidget(m_grid);
    bodyLayout->addWidget(m_scroll, 1);
    workspaceLayout->addWidget(m_body, 1);

    BluetoothPreviewState& state = controller.state();
    m_subscriptions.push_back(state.isScanning.listen([this](bool) { syncHeaderButtons(); }));
    m_subscriptions.push_back(state.previewDevice.listen([this](const auto&) {
        syncHeaderButtons();
        syncPreviewWindow();
    }));
    m_subscriptions.push_back(state.previewControllerTag.listen([this](const auto&) { syncPreviewWindow(); }));
    m_subscriptions.push_back(state.isPreviewPanelMaximized.listen([this](bool) { syncPreviewWindow(); }));
    // Either label may be missing: the status line is not built in emergency mode, and the cover
    // exists only along with a preview window.
    m_subscriptions.push_back(state.statusText.listen([this](const QString& text) {
        if (m_statusLine != nullptr) {
            m_statusLine->setText(text);
        }
        if (m_closingCover != nullptr) {
            m_closingCover->setText(text);
        }
    }));
    const auto body = [this](const auto&) { syncBody(); };
    // Device changes are gathered into one queued rebuild, while a change of the error text or the
    // device information updates the body at once.
    m_subscriptions.push_back(state.devices.listen([this](const auto&) { scheduleSyncBody(); }));
    m_subscriptions.push_back(state.errorText.listen(body));
    m_subscriptions.push_back(state.deviceInfos.listen(body));
    m_subscriptions.push_back(state.isDeviceListVisible.listen([this](bool) { syncDeviceList(); }));
    // The listeners cover later changes. These calls show what the state holds now, which matters
    // when the controller was already in use before the page was built.
    syncHeaderButtons();
    syncBody();
    syncDeviceList();
    syncPreviewWindow();
}

BluetoothPreviewPage::~BluetoothPreviewPage()
{
    // The listeners capture this page and touch its widgets, so they are cut off before any widget
    // is deleted.
    m_subscriptions.clear();
    m_closingSubscription.cancel();
    // The views listen to the controller's state: they go before it.
    delete m_previewPanel;
    delete m_deviceListPanel;
    delete m_workspace;
    // The boundary's destructor calls the controller, so it runs before the controller may be
    // removed below.
    m_boundary.reset();
    if (m_createdController) {
        registry().remove<BluetoothPreviewController>();
    }
}

// Looked up anew on each call instead of being stored, so the result can be null and callers test
// for it.
BluetoothPreviewController* BluetoothPreviewPage::controller() const
{
    return registry().tryFind<BluetoothPreviewController>();
}

void BluetoothPreviewPage::buildHeader(QWidget* workspace)
{
    auto* header = new QWidget(workspace);
    header->setObjectName(QStringLiteral("bluetooth-preview-header"));
    auto* layout = new QHBoxLayout(header);
    const int padX = qRound(AppScale::w(28));
    const int padY = qRound(AppScale::h(18));
    layout->setContentsMargins(padX, padY, padX, padY);
    layout->setSpacing(qRound(AppScale::w(16)));
    const QSize buttonSize(qRound(AppScale::balanced(140, 100)), qRound(AppScale::controlHeight(48, 36)));
    if (m_options.standalone) {
        AppButtonOptions back;
        back.variant = AppButtonVariant::OutlinedIcon;
        back.icon = headerIcon(true);
        back.label = QStringLiteral("返回");
        back.style.minimumSize = buttonSize;
        // Leaving the page may destroy it while the exit is still being awaited. The coroutine
        // therefore checks the guard first and uses nothing of the page after the await.
        const QPointer<BluetoothPreviewPage> self(this);
        back.onPressed = [self]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            if (auto* controller = self->controller()) {
                co_await controller->exitStandalonePage();
            }
        };
        auto* button = new AppButton(back, header);
        button->setObjectName(QStringLiteral("bluetooth-preview-back-button"));
        layout->addWidget(button);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(qRound(AppScale::h(4)));
    const bool emergency = m_options.entryMode == BluetoothPreviewEntryMode::emergency;
    auto* title = previewLabel(emergency ? QStringLiteral("蓝牙预览 · 紧急访问模式") : QStringLiteral("蓝牙预览"),
                               AppScale::font(26, 18),
                               emergency ? kEmergencyRed : QColor(0x11, 0x18, 0x27),
                               true,
                               header);
    title->setObjectName(QStringLiteral("bluetooth-preview-title"));
    titles->addWidget(title);
    // Emergency mode puts a fixed warning in the place of the status line, so status changes do
    // not appear in the header there.
    if (emergency) {
        auto* line =
            previewLabel(QStringLiteral("紧急访问仅允许本地蓝牙扫描、预览和现场记录；普通业务需退出后重新登录"),
                         AppScale::font(16, 12),
                         kEmergencyRed,
                         false,
                         header);
        line->setObjectName(QStringLiteral("bluetooth-preview-emergency-line"));
        titles->addWidget(line);
    } else {
        m_statusLine = previewLabel(controller() != nullptr ? controller()->state().statusText.get() : QString(),
                                    AppScale::font(16, 12),
                                    kGrey,
                                    false,
                                    header);
        m_statusLine->setObjectName(QStringLiteral("bluetooth-preview-status-line"));
        titles->addWidget(m_statusLine);
    }
    layout->addLayout(titles, 1);

    AppButtonOptions close;
    close.variant = AppButtonVariant::OutlinedIcon;
    close.icon = headerIcon(false);
    close.label = QStringLiteral("关闭预览");
    close.style.minimumSize = buttonSize;
    close.onPressed = [this]() -> QCoro::Task<> {
        if (auto* controller = this->controller()) {
            co_await controller->closePreview();
        }
    };
    m_closeButton = new AppButton(close, header);
    m_closeButton->setObjectName(QStringLiteral("bluetooth-preview-close-button"));
    layout->addWidget(m_closeButton);

    DeviceButtonOptions scan;
    scan.text = QStringLiteral("扫描蓝牙");
    scan.width = 160;
    scan.height = 48;
    scan.backgroundColor = AppTheme::current().colors.primary;
    scan.onPressed = [this] {
        // A press during a running scan is ignored, so it does not ask for a second refresh.
        if (auto* controller = this->controller(); controller && !controller->state().isScanning.get()) {
            detach(controller->refreshDevices());
        }
    };
    m_scanButton = new DeviceButton(scan, header);
    m_scanButton->setObjectName(QStringLiteral("bluetooth-preview-scan-button"));
    layout->addWidget(m_scanButton);
    workspace->layout()->addWidget(header);
}

void BluetoothPreviewPage::syncHeaderButtons()
{
    auto* controller = this->controller();
    if (controller == nullptr) {
        return;
    }
    const bool scanning = controller->state().isScanning.get();
    m_scanButton->setLabel(scanning ? QStringLiteral("扫描中") : QStringLiteral("扫描蓝牙"));
    m_scanButton->setLoading(scanning);
    // The close button is there only while a device is being previewed.
    m_closeButton->setVisible(controller->state().previewDevice.get().has_value());
}

// Gathers a burst of device changes into one rebuild: the first change queues a call, and the next
// ones find the flag set and return.
void BluetoothPreviewPage::scheduleSyncBody()
{
    if (m_bodySyncPending) {
        return;
    }
    m_bodySyncPending = true;
    // With the page as context object, Qt drops the queued call if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct syncBody may have run in the meantime and cleared the flag; the queued call
            // then has nothing left to do.
            if (m_bodySyncPending) {
                syncBody();
            }
        },
        Qt::QueuedConnection);
}

// Shows the cards of the devices that can be previewed or, if there are none, a notice. An error
// text goes before the device count, and it is not shown here while there are cards.
void BluetoothPreviewPage::syncBody()
{
    m_bodySyncPending = false;
    auto* controller = this->controller();
    if (controller == nullptr) {
        return;
    }
    const auto& state = controller->state();
    std::vector<BluetoothProvisioningDevice> previewable;
    for (const auto& device : state.devices.get()) {
        if (controller->canPreviewDevice(device)) {
            previewable.push_back(device);
        }
    }
    // Called for an empty list too, so that the cells of vanished devices are removed.
    m_grid->setDevices(previewable);
    if (!previewable.empty()) {
        m_notice->hide();
        m_scroll->show();
        return;
    }
    m_scroll->hide();
    m_notice->show();
    const QString error = state.errorText.get();
    if (!error.isEmpty()) {
        m_notice->setText(error);
        setTextColor(m_notice, QColor(0xB9, 0x1C, 0x1C));
        return;
    }
    setTextColor(m_notice, kGrey);
    const std::size_t count = state.devices.get().size();
    // With three devices found and none of them fit for preview, the notice gives the count 3; the
    // waiting text appears only when nothing was found.
    m_notice->setText(count == 0 ? QStringLiteral("等待扫描蓝牙设备")
                                 : QStringLiteral("已发现 %1 个蓝牙设备，未发现 bio 预览设备").arg(count));
}

void BluetoothPreviewPage::syncDeviceList()
{
    auto* controller = this->controller();
    const bool shown = controller != nullptr && controller->state().isDeviceListVisible.get();
    if (!shown) {
        // Later: the list's own close button may be what hid it.
        if (m_deviceListPanel != nullptr) {
            m_deviceListPanel->hide();
            m_deviceListPanel->deleteLater();
        }
        // The old panel is only deleted later, so the pointers are cleared now. If the list is
        // shown again before that, a new panel is built.
        m_deviceListPanel = nullptr;
        m_deviceList = nullptr;
        return;
    }
    // An open panel is left as it is, which keeps the place and size the user gave it.
    if (m_deviceListPanel != nullptr) {
        return;
    }
    std::function<void(const BluetoothProvisioningDevice&)> open;
    if (Global::enablePreview()) {
        const QPointer<BluetoothPreviewPage> self(this);
        open = [self](const BluetoothProvisioningDevice& device) {
            if (self) {
                self->openPreview(device);
            }
        };
    }
    m_deviceList = new bluetooth_preview::DeviceListView(*controller, open);
    DraggableResizablePanelOptions options;
    options.title = QStringLiteral("蓝牙设备");
    // Design units, scaled to the window like every floating panel of the station.
    options.initialSize = QSizeF(AppScale::w(700), AppScale::h(520));
    options.minSize = QSizeF(AppScale::w(560), AppScale::h(340));
    options.margin = QMarginsF(24, 24, 24, 24);
    options.initialAlignment = QPointF(-1, 1);
    options.showMinimize = false;
    options.showMaximize = false;
    const QPointer<BluetoothPreviewPage> self(this);
    // Closing only changes the controller's state; the panel itself goes away when the visibility
    // listener calls syncDeviceList.
    options.onClose = [self] {
        if (self && self->controller()) {
            detach(self->controller()->hideDeviceList());
        }
    };
    m_deviceListPanel = new DraggableResizablePanel(m_deviceList, options, this);
    m_deviceListPanel->setObjectName(QStringLiteral("bluetooth-preview-device-floating-panel"));
    m_deviceListPanel->setHostState(false, QSizeF(size()));
    m_deviceListPanel->show();
    m_deviceListPanel->raise();
    // The preview window stays above a device list that is opened after it.
    if (m_previewPanel != nullptr) {
        m_previewPanel->raise();
    }
}

// Creates, updates or removes the floating window from the previewed device, the controller tag
// and the maximized flag. A window is kept as long as its tag stays the same, and changes of title
// or size are then applied to it.
void BluetoothPreviewPage::syncPreviewWindow()
{
    auto* controller = this->controller();
    if (!Global::enablePreview() || controller == nullptr) {
        return;
    }
    const auto& state = controller->state();
    const auto& device = state.previewDevice.get();
    const QString tag = state.previewControllerTag.get();
    // Device and tag are separate observables, so this can run when only one of them has changed.
    // Unless both lead to a preview controller, the window is treated as closed.
    EcgDisplayController* preview = device ? controller->previewControllerFor(tag) : nullptr;
    if (preview == nullptr) {
        // The listener holds plain pointers to the content of the window, so it is cancelled
        // before that window is given up for deletion.
        m_closingSubscription.cancel();
        // Later: the window's own close button may be what closed the preview.
        if (m_previewPanel != nullptr) {
            m_previewPanel->hide();
            m_previewPanel->deleteLater();
        }
        m_previewPanel = nullptr;
        m_closingCover = nullptr;
        m_previewContent = nullptr;
        m_previewPanelTag.clear();
        m_previewPanelAddress.clear();
        return;
    }
    const QString title = QStringLiteral("蓝牙预览 - ") + device->name;
    // Another tag means another preview controller, while the old content is bound to the state of
    // the previous one. The window is therefore built anew.
    if (m_previewPanel != nullptr && m_previewPanelTag != tag) {
        m_closingSubscription.cancel();
        m_previewPanel->hide();
        m_previewPanel->deleteLater();
        m_previewPanel = nullptr;
    }
    if (m_previewPanel == nullptr) {
        // Laid out once at the window's size on white, then only scaled into the floating window.
        const QSize windowSize =
            window() != nullptr && window()->size().isValid() ? window()->size() : QSize(2560, 1600);
        m_previewContent = new QWidget;
        m_previewContent->setObjectName(QStringLiteral("bluetooth-preview-panel"));
        m_previewContent->setAutoFillBackground(true);
        QPalette white = m_previewContent->palette();
        white.setColor(QPalette::Window, Qt::white);
        m_previewContent->setPalette(white);
        auto* contentLayout = new QVBoxLayout(m_previewContent);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        // The recording and impedance callbacks may be pressed after the preview controller has
        // gone, so they hold it through a guarded pointer.
        const QPointer<EcgDisplayController> target(preview);
        const QPointer<BluetoothPreviewPage> self(this);
        auto* panel = new EcgPreviewPanel(
            preview->state(),
            [self, target]() -> QCoro::Task<> {
                if (!self || !target || !self->controller()) {
                    co_return;
                }
                // Read at the time of the press and copied, because the state may change while the
                // metadata is being requested.
                const auto previewed = self->controller()->state().previewDevice.get();
                if (previewed) {
                    co_await self->startPreviewRecording(target, *previewed);
                }
            },
            [target]() -> QCoro::Task<> {
                if (target) {
                    co_await target->stopRecording();
                }
            },
            [target]() -> QCoro::Task<> {
                if (target) {
                    co_await target->impedanceTest();
                }
            },
            false);
        contentLayout->addWidget(panel);
        m_closingCover = previewLabel(state.statusText.get(), 28, kGrey, false, m_previewContent);
        m_closingCover->setObjectName(QStringLiteral("bluetooth-preview-closing-cover"));
        m_closingCover->setAlignment(Qt::AlignCenter);
        m_closingCover->setAutoFillBackground(true);
        m_closingCover->setPalette(white);
        // The cover is not part of the layout, so it is given the full size of the content by hand
        // and lies over the panel.
        m_closingCover->setGeometry(QRect(QPoint(0, 0), windowSize));
        auto* host = new ScaledPageHost(m_previewContent, windowSize, Qt::white);
        DraggableResizablePanelOptions options;
        options.title = title;
        // The home's floating preview sizes: the same design units, scaled the same way.
        options.initialSize = QSizeF(AppScale::w(720), AppScale::h(460));
        options.minSize = QSizeF(AppScale::w(520), AppScale::h(300));
        options.margin = QMarginsF(24, 24, 24, 24);
        options.initialAlignment = QPointF(1, 1);
        options.onClose = [self] {
            if (self && self->controller()) {
                detach(self->controller()->closePreview());
            }
        };
        // The button only flips the observable. Its listener calls syncPreviewWindow, which passes
        // the new value to the window through setHostState.
        options.onToggleMaximize = [self] {
            if (self && self->controller()) {
                auto& maximized = self->controller()->state().isPreviewPanelMaximized;
                maximized.set(!maximized.get());
            }
        };
        m_previewPanel = new DraggableResizablePanel(host, options, this);
        m_previewPanel->setObjectName(QStringLiteral("bluetooth-preview-floating-panel"));
        m_previewPanelTag = tag;
        // While the preview is closing, the panel is disabled and the cover with the status text
        // lies over it, so no recording can be started from there.
        const auto syncClosing = [this, panel](bool closing) {
            panel->setEnabled(!closing);
            if (m_closingCover != nullptr) {
                m_closingCover->setVisible(closing);
                m_closingCover->raise();
            }
        };
        m_closingSubscription = preview->state().closing.listen(syncClosing);
        // The controller may already be closing when the window is built, so the current value is
        // applied once by hand.
        syncClosing(preview->state().closing.get());
        m_previewPanel->show();
    }
    // From here on the steps serve both a new window and a kept one, so a changed name or
    // maximized flag also reaches a window that stays open.
    m_previewPanelAddress = device->address;
    m_previewPanel->setTitles(title, std::nullopt, title);
    m_previewPanel->setHostState(state.isPreviewPanelMaximized.get(), QSizeF(size()));
    m_previewPanel->raise();
}

void BluetoothPreviewPage::resizeEvent(QResizeEvent*)
{
    // The page has no layout of its own, so the workspace is fitted here. The floating panels are
    // told the new host size as well.
    m_workspace->setGeometry(rect());
    if (m_deviceListPanel != nullptr) {
        m_deviceListPanel->setHostState(false, QSizeF(size()));
    }
    if (m_previewPanel != nullptr && controller() != nullptr) {
        m_previewPanel->setHostState(controller()->state().isPreviewPanelMaximized.get(), QSizeF(size()));
    }
}

void BluetoothPreviewPage::openPreview(const BluetoothProvisioningDevice& device)
{
    if (auto* controller = this->controller(); controller && Global::enablePreview()) {
        detach(controller->openPreview(device));
    }
}

// --- recording requests ---

bool BluetoothPreviewPage::canAnswerRequest() const
{
    // Checked after a lookup has been awaited: a dialog or a warning makes sense only if the user
    // still has the page open and the application in front.
    auto* controller = this->controller();
    return controller != nullptr && !controller->isClosed() && controller->isPreviewPageVisible()
           && controller->isAppForeground();
}

// A device that is being previewed records through its preview controller. Any other device
// records through the page's controller, once the metadata has been obtained.
QCoro::Task<> BluetoothPreviewPage::startBluetoothRecordingFromDevice(BluetoothProvisioningDevice device)
{
    auto* controller = this->controller();
    if (controller == nullptr) {
        co_return;
    }
    if (EcgDisplayController* preview = controller->previewControllerForDevice(device)) {
        co_await startPreviewRecording(QPointer<EcgDisplayController>(preview), device);
        co_return;
    }
    const QPointer<BluetoothPreviewPage> self(this);
    const auto metadata = co_await requestRecordingMetadata(device);
    if (!self || !metadata) {
        co_return;
    }
    // The controller is fetched again, because the pointer from before may no longer be valid
    // after the metadata request.
    if (auto* current = this->controller()) {
        co_await current->startRecording(device, *metadata);
    }
}

QCoro::Task<> BluetoothPreviewPage::stopBluetoothRecordingFromDevice(BluetoothProvisioningDevice device)
{
    auto* controller = this->controller();
    if (controller == nullptr) {
        co_return;
    }
    // Makes the same choice as the start, so a recording is stopped by the controller that handles
    // the device at this moment.
    if (EcgDisplayController* preview = controller->previewControllerForDevice(device)) {
        co_await preview->stopRecording();
        co_return;
    }
    co_await controller->stopRecording(device);
}

QCoro::Task<> BluetoothPreviewPage::startPreviewRecording(QPointer<EcgDisplayController> preview,
                                                          BluetoothProvisioningDevice device)
{
    if (!preview) {
        co_return;
    }
    // Noted before the request and compared after it. If the number has changed meanwhile, the
    // metadata was entered for an earlier state of the preview and is dropped.
    const std::uint64_t generation = preview->listenerGeneration();
    const QPointer<BluetoothPreviewPage> self(this);
    const auto metadata = co_await requestRecordingMetadata(device);
    // The dialog can stay open for a long time, so the page, the entered data and the condition of
    // the preview are all checked before the recording starts.
    if (!self || !metadata || !preview || preview->isClosed() || preview->isDisposed() || preview->state().closing.get()
        || preview->listenerGeneration() != generation) {
        co_return;
    }
    co_await preview->startRecording(*metadata);
}

// In emergency mode the user enters the data in a dialog that offers the resolved wards; otherwise
// it comes from the authenticated context of the device. An empty result means that no recording
// is to start, and callers return without a message of their own.
QCoro::Task<std::optional<EcgPreviewRecordingMetadata>>
BluetoothPreviewPage::requestRecordingMetadata(BluetoothProvisioningDevice device)
{
    auto* controller = this->controller();
    if (controller == nullptr) {
        co_return std::nullopt;
    }
    const QPointer<BluetoothPreviewPage> self(this);
    if (m_options.entryMode == BluetoothPreviewEntryMode::emergency) {
        const BluetoothRecordingWardOptions options = co_await controller->resolveRecordingWardOptions();
        // Resolving the wards may take a while, and the dialog must not appear over a page that
        // has been left or gone to the background.
        if (!self || !canAnswerRequest()) {
            co_return std::nullopt;
        }
        std::optional<EcgPreviewRecordingMetadata> entered =
            co_await showBluetoothRecordingInfoDialog(this, options.wardId, device.name, options.wards);
        co_return entered;
    }
    const BluetoothRecordingContextResolution resolution =
        co_await controller->resolveAuthenticatedRecordingContext(device);
    if (!self || !canAnswerRequest()) {
        co_return std::nullopt;
    }
    // A missing context is explained to the user by the resolution's own message before the empty
    // result is returned.
    if (resolution.context) {
        co_return resolution.context->toMetadata();
    }
    ToastService::warning(resolution.message, this);
    co_return std::nullopt;
}

// --- the stand-alone route ---

QString BluetoothPreviewStandalonePage::returnRouteFrom(const QVariantMap& arguments)
{
    // A missing argument, a value that is not a string and an empty string all lead to the sign-in
    // route, so there is always a place to return to.
    const QVariant value = arguments.value(AppRoutes::returnRouteArgument);
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
        return value.toString();
    }
    return AppRoutes::signIn;
}

BluetoothPreviewStandalonePage::BluetoothPreviewStandalonePage(const QVariantMap& arguments, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bluetooth-preview-standalone-page"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppTheme::current().pageBackground);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    const int pad = qRound(AppScale::w(24));
    layout->setContentsMargins(pad, pad, pad, pad);
    // Hosts the same page in emergency mode, with the back button and a fixed return route. The
    // null observable makes it count as visible from the start.
    m_page = new BluetoothPreviewPage(
        BluetoothPreviewPage::Options{
            .standalone = true,
            .returnRoute = returnRouteFrom(arguments),
            .entryMode = BluetoothPreviewEntryMode::emergency,
        },
        nullptr,
        this);
    layout->addWidget(m_page);
}

} // namespace qv
