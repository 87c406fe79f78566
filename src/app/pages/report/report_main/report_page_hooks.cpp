/*
 * Installs the report page and its visibility callback into the application frame.
 */
#include "report_page_hooks.h"

#include "controller/report_main_controller.h"
#include "pages/application/application_frame_hooks.h"
#include "toolkit/service_registry.h"
#include "view/report_main_page.h"

namespace qv {

void installReportPageHooks()
{
    // Starts from the current hooks, so the ones not set here survive. Visibility notices are
    // dropped while no controller is registered.
    ApplicationFrameHooks hooks = applicationFrameHooks();
    hooks.reportVisibilityChanged = [](bool visible) {
        if (auto* controller = registry().tryFind<ReportMainController>()) {
            controller->onApplicationVisibilityChanged(visible);
        }
    };
    hooks.pages[3] = [](const Observable<bool>&) -> QWidget* { return new ReportMainPage; };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
