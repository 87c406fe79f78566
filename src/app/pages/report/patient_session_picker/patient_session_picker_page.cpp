/*
 * Hosts the picker dialog's content and ties the controller's life to it. The constructor connects
 * the controller's hooks to the dialog and the toasts, registers the controller and then builds
 * the frame around it; the destructor undoes this in reverse. The size hint fits the picker to the
 * screen.
 */
#include "patient_session_picker_page.h"

#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "patient_session_picker_controller.h"
#include "toolkit/service_registry.h"
#include "widgets/switch_frame_widget.h"

#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

PatientSessionPickerPage::PatientSessionPickerPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(std::make_shared<PatientSessionPickerController>())
{
    setObjectName(QStringLiteral("patientSessionPickerPage"));
    const QPointer<PatientSessionPickerPage> self(this);
    // The hooks hold a guarded pointer, because a controller kept alive by someone else may call
    // them after the page has gone.
    m_controller->setHooks({
        .close =
            [self](const QVariant& result) {
                if (self) {
                    AppModalDialog::closeEnclosing(self, result);
                }
            },
        .warning = [self](const QString& text) { ToastService::warning(text, self); },
        .error = [self](const QString& text) { ToastService::error(text, self); },
    });
    // The views find the controller by its type while the dialog is open.
    registry().put(m_controller);

    m_frame = new SwitchFrameWidget(*m_controller);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

// Left to the base class, the frame would be deleted after m_controller has been released, while
// it was built on a reference to that controller.
PatientSessionPickerPage::~PatientSessionPickerPage()
{
    // The views go first; then the controller, unless a newer picker has taken its place.
    delete m_frame;
    if (registry().tryFind<PatientSessionPickerController>() == m_controller.get()) {
        registry().remove<PatientSessionPickerController>();
    }
}

QSize PatientSessionPickerPage::pickerSize(const QSizeF& screen)
{
    const double gap = AppScale::gap(96, 48);
    // With a gap of 96 and a limit of 1800, a width of 1440 gives 1344 and a width of 60 gives 0.
    const double width = std::min(std::max(screen.width() - gap, 0.0), AppScale::balanced(1800, 960));
    const double height = std::min(std::max(screen.height() - gap, 0.0), AppScale::balanced(1200, 640));
    return {static_cast<int>(std::floor(width)), static_cast<int>(std::floor(height))};
}

QSize PatientSessionPickerPage::sizeHint() const
{
    QSizeF screen;
    // Without a known screen the enclosing window serves, but not the page itself, whose own size
    // is what is being asked for.
    if (const auto known = AppScale::screenSize()) {
        screen = *known;
    } else if (const QWidget* top = window(); top != nullptr && top != this) {
        screen = top->size();
    } else {
        screen = QSizeF(1440, 900);
    }
    return pickerSize(screen);
}

} // namespace qv
