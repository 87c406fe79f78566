/*
 * Puts the ward home together: the rooms fill the height above the strip of unassigned devices,
 * and a floating live-preview window lies over both. The window's state lives in the controller's
 * MainState; listeners on four of its fields lead to syncPreviewPanel(), which creates, replaces,
 * retitles or deletes the window to match. Buttons on the window change that state rather than the
 * window itself, so control comes back through the same listeners. Titles are built from the room
 * and device records each time, so they follow a transfer or a new patient.
 */
#include "main_page.h"

#include "common/utils/app_scale.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "common/widgets/scaled_page_host.h"
#include "empty_device_widget.h"
#include "global/global.h"
#include "main_controller.h"
#include "rooms_widget.h"
#include "toolkit/detach.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

namespace {

// A missing text and a blank one both come out empty, so callers need a single isEmpty() test.
QString trimmedText(const std::optional<QString>& text)
{
    return text ? text->trimmed() : QString();
}

} // namespace

EcgPreviewIdentityTitles buildEcgPreviewIdentityTitles(const RoomModel& room, const DeviceModel& device)
{
    const QString sn = device.deviceNumber.trimmed();
    const QString name = device.displayName.trimmed();
    QString deviceLabel;
    if (sn.isEmpty() && name.isEmpty()) {
        deviceLabel = QStringLiteral("未知设备");
    } else if (name.isEmpty() || name == sn) {
        deviceLabel = sn;
    } else if (sn.isEmpty()) {
        deviceLabel = name;
    } else {
        deviceLabel = name + QStringLiteral("（") + sn + QStringLiteral("）");
    }

    const QString patientName = device.patient ? device.patient->name.trimmed() : QString();
    // An id below 1 counts as no patient, like a missing one. The patient's name is tested first,
    // so this decides only between "not bound" and "bound, but the name has not arrived yet".
    const bool unbound = !device.patientId || *device.patientId < 1;
    QString fullPatient;
    QString compactPatient;
    if (!patientName.isEmpty()) {
        fullPatient = QStringLiteral("病人：") + patientName;
        compactPatient = patientName;
    } else if (unbound) {
        fullPatient = QStringLiteral("未绑定病人");
        compactPatient = QStringLiteral("未绑定病人");
    } else {
        fullPatient = QStringLiteral("病人信息更新中");
        compactPatient = QStringLiteral("病人更新中");
    }

    QString roomText = room.roomNumber.trimmed();
    if (roomText.isEmpty()) {
        roomText = room.roomName.trimmed();
    }
    if (roomText.isEmpty()) {
        roomText = QStringLiteral("未分配房间");
    }
    const QString bed = trimmedText(device.bedNumber);
    // Room "301" with bed "2" gives "301 / 2床" in full and "2床" in the compact title. Without a
    // bed the compact title falls back to "301", so it still names a place.
    const QString fullRoom = bed.isEmpty() ? roomText + QStringLiteral(" / 未分配床位")
                                           : roomText + QStringLiteral(" / ") + bed + QStringLiteral("床");
    const QString compactRoom = bed.isEmpty() ? roomText : bed + QStringLiteral("床");

    const QString bar = QStringLiteral(" ｜ ");
    EcgPreviewIdentityTitles titles;
    titles.full = QStringLiteral("实时心电图") + bar + QStringLiteral("设备：") + deviceLabel + bar + fullPatient + bar
                  + fullRoom;
    titles.compact = QStringLiteral("实时心电图") + bar + (sn.isEmpty() ? deviceLabel : sn) + bar + compactPatient + bar
                     + compactRoom;
    return titles;
}

MainPage::MainPage(MainController& controller,
                   HomeCardActions actions,
                   HomePreviewPageFactory previewPageFactory,
                   QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_previewPageFactory(std::move(previewPageFactory))
    , m_stopPreview(actions.stopPreviewEcg)
{
    setObjectName(QStringLiteral("mainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(qRound(AppScale::w(24)), qRound(AppScale::h(20)), qRound(AppScale::w(24)), 0);
    layout->setSpacing(0);
    // m_stopPreview was copied from actions in the initialiser list; from here on actions has been
    // moved away and must not be read.
    m_rooms = new RoomsWidget(controller, std::move(actions), this);
    layout->addWidget(m_rooms, 1);
    layout->addSpacing(qRound(AppScale::h(30)));
    m_emptyDevices = new EmptyDeviceWidget(this);
    layout->addWidget(m_emptyDevices);
    layout->addSpacing(qRound(AppScale::h(10)));

    if (Global::enablePreview()) {
        MainState& state = controller.state();
        m_subscriptions.push_back(state.previewSn.listen([this](const auto&) { syncPreviewPanel(); }));
        m_subscriptions.push_back(state.previewRoom.listen([this](const auto&) { syncPreviewPanel(); }));
        m_subscriptions.push_back(state.previewDevice.listen([this](const auto&) { syncPreviewPanel(); }));
        m_subscriptions.push_back(state.previewPanelMaximized.listen([this](const auto&) { syncPreviewPanel(); }));
        // Takes in a preview that was already set before this page began to listen.
        syncPreviewPanel();
    }
}

MainPage::~MainPage() = default;

// The floating window is in no layout, so it has to be told the page's new size here.
void MainPage::resizeEvent(QResizeEvent*)
{
    if (m_panel != nullptr && m_controller) {
        m_panel->setHostState(m_controller->state().previewPanelMaximized.get(), QSizeF(size()));
    }
}

// Runs on every change of a preview field and may run several times for one preview, so it works
// from the current state alone and leaves a matching window in place.
void MainPage::syncPreviewPanel()
{
    if (!m_controller || !Global::enablePreview()) {
        return;
    }
    MainState& state = m_controller->state();
    const QString sn = state.previewSn.get().trimmed();
    const auto& room = state.previewRoom.get();
    const auto& device = state.previewDevice.get();
    // The window waits for the previewed device's own record: the fields start as empty records.
    const bool show = !sn.isEmpty() && room && device && device->deviceNumber.trimmed() == sn;
    if (!show) {
        delete m_panel;
        m_panel = nullptr;
        m_panelSn.clear();
        return;
    }
    const auto titles = buildEcgPreviewIdentityTitles(*room, *device);
    // The page inside was built for one device, so another device needs a new window. For the same
    // device the page is kept and only titles and host state are renewed below.
    if (m_panel != nullptr && m_panelSn != sn) {
        delete m_panel;
        m_panel = nullptr;
    }
    if (m_panel == nullptr) {
        QWidget* page = m_previewPageFactory ? m_previewPageFactory(*room, *device) : nullptr;
        if (page == nullptr) {
            auto* label = new QLabel(titles.full);
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(QStringLiteral("color:white;background:#10141C;"));
            page = label;
        }
        page->setObjectName(sn);
        // The page is laid out at the size of the whole window; 2560 × 1600 stands in while that
        // size is not valid.
        const QSize windowSize =
            window() != nullptr && window()->size().isValid() ? window()->size() : QSize(2560, 1600);
        auto* host = new ScaledPageHost(page, windowSize, QColor(0x10, 0x14, 0x1C));
        host->setObjectName(QStringLiteral("homePreviewScaledHost"));
        DraggableResizablePanelOptions options;
        options.initialSize = QSizeF(AppScale::w(720), AppScale::h(460));
        options.minSize = QSizeF(AppScale::w(520), AppScale::h(300));
        options.margin = QMarginsF(AppScale::w(24), AppScale::h(24), AppScale::w(24), AppScale::h(24));
        options.title = titles.full;
        options.compactTitle = titles.compact;
        options.semanticLabel = titles.full;
        // The callbacks hold a guarded pointer, which turns null when the controller is deleted,
        // and a copy of the stop action, so neither reads this page.
        const QPointer<MainController> controller = m_controller;
        options.onClose = [controller, stop = m_stopPreview] {
            if (!controller) {
                return;
            }
            // Copies, not references: stopping or clearing the preview changes these fields while
            // the records are still in use.
            const auto previewRoom = controller->state().previewRoom.get();
            const auto previewDevice = controller->state().previewDevice.get();
            if (!previewRoom || !previewDevice) {
                return;
            }
            // Closing the window stops the preview, which clears the fields that show the window.
            if (stop) {
                detach(stop(*previewRoom, *previewDevice));
            } else {
                controller->clearPreviewStateForDevice(*previewRoom, *previewDevice);
            }
        };
        options.onToggleMaximize = [controller] {
            if (controller) {
                controller->state().previewPanelMaximized.set(!controller->state().previewPanelMaximized.get());
            }
        };
        m_panel = new DraggableResizablePanel(host, options, this);
        m_panel->setObjectName(QStringLiteral("homePreviewPanel"));
        m_panelSn = sn;
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_panel->show();
        m_panel->raise();
    }
    // A transfer, a patient or bed change or a broadcast replaces the fields: the titles follow.
    m_panel->setTitles(titles.full, titles.compact, titles.full);
    m_panel->setHostState(state.previewPanelMaximized.get(), QSizeF(size()));
}

} // namespace qv
