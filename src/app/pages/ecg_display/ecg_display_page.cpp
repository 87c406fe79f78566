/*
 * Ties a preview controller in the service registry to the lifetime of one page. The constructor
 * reuses or registers a controller under the device number, then builds a panel on its state, with
 * button actions that reach it through a weak pointer. The destructor undoes this in reverse:
 * panel first, then the detached release of the source, then the registry entry.
 */
#include "ecg_display_page.h"

#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"
#include "widgets/ecg_preview_panel/ecg_preview_panel.h"

namespace qv {

namespace {

QCoro::Task<> releaseSource(std::shared_ptr<EcgDisplayController> controller)
{
    // The shared pointer keeps the controller alive until its release has finished, even after
    // the registry has dropped it.
    co_await controller->disposeRx();
}

} // namespace

// The tag is read from m_device, not from the parameter, which has already been moved from by
// then.
EcgDisplayPage::EcgDisplayPage(RoomModel room, DeviceModel device, QWidget* parent)
    : QWidget(parent)
    , m_room(std::move(room))
    , m_device(std::move(device))
    , m_tag(m_device.deviceNumber)
{
    setObjectName(QStringLiteral("ecgDisplayPage"));
    auto& services = registry();
    if (services.isRegistered<EcgDisplayController>(m_tag)) {
        m_controller = services.findShared<EcgDisplayController>(m_tag);
    } else {
        EcgDisplayControllerOptions options;
        options.room = m_room;
        m_controller = std::make_shared<EcgDisplayController>(m_device, std::move(options));
        services.put(m_controller, m_tag);
    }
    // The actions hold only a weak pointer, so a panel callback cannot extend the controller's
    // life.
    const std::weak_ptr<EcgDisplayController> weak = m_controller;
    const auto forward = [weak](auto call) -> PreviewAction {
        return [weak, call]() -> QCoro::Task<> {
            if (const auto controller = weak.lock()) {
                return call(*controller);
            }
            // The caller still needs a task to await when the controller is gone, so this one
            // finishes at once without doing anything.
            return []() -> QCoro::Task<> { co_return; }();
        };
    };
    m_panel = new EcgPreviewPanel(m_controller->state(),
                                  forward([](EcgDisplayController& c) { return c.startRecording(); }),
                                  forward([](EcgDisplayController& c) { return c.stopRecording(); }),
                                  forward([](EcgDisplayController& c) { return c.impedanceTest(); }),
                                  true,
                                  this);
}

EcgDisplayPage::~EcgDisplayPage()
{
    // The panel listens to the controller's state: it goes before the controller can.
    delete m_panel;
    m_panel = nullptr;
    auto& services = registry();
    if (services.isRegistered<EcgDisplayController>(m_tag)) {
        // A destructor cannot await, so the release runs detached. The shared pointer is fetched
        // before remove, while the tag can still be looked up.
        detach(releaseSource(services.findShared<EcgDisplayController>(m_tag)));
        services.remove<EcgDisplayController>(m_tag);
    }
}

void EcgDisplayPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_panel != nullptr) {
        m_panel->setGeometry(rect());
    }
}

} // namespace qv
