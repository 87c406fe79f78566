/*
 * Fills the page, edge to edge, with one PadFrameWidget for the registered controller. The
 * constructor binds a reference to that controller, so it has to be registered first, as
 * dependencies() does.
 */
#include "application_page.h"

#include "application_controller.h"
#include "application_frame_hooks.h"
#include "pad_frame_widget.h"
#include "toolkit/service_registry.h"

#include <QVBoxLayout>

namespace qv {

ApplicationPage::ApplicationPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(registry().find<ApplicationController>())
{
    setObjectName(QStringLiteral("application-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new application::PadFrameWidget(m_controller, this));
}

void ApplicationBinding::dependencies()
{
    registry().lazyPut<ApplicationController>([] { return std::make_shared<ApplicationController>(); });
    // The hook may be unset; then only ApplicationController is registered here.
    if (const auto& registerPageControllers = applicationFrameHooks().registerPageControllers) {
        registerPageControllers();
    }
}

} // namespace qv
