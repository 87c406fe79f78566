#include "home_page_hooks.h"

#include "main_controller.h"
#include "main_page.h"
#include "pages/application/application_frame_hooks.h"
#include "toolkit/service_registry.h"

namespace qv {

void installHomePageHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    const auto registerOthers = hooks.registerPageControllers;
    hooks.registerPageControllers = [registerOthers] {
        if (registerOthers) {
            registerOthers();
        }
        registry().lazyPut<MainController>([] { return std::make_shared<MainController>(); });
    };
    const auto buildOthers = hooks.buildPage;
    hooks.buildPage = [buildOthers](int index, const Observable<bool>& active) -> QWidget* {
        if (index != 0) {
            return buildOthers(index, active);
        }
        return new MainPage(registry().find<MainController>(), HomeCardActions{});
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
