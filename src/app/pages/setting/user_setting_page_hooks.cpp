#include "user_setting_page_hooks.h"

#include "pages/application/application_frame_hooks.h"
#include "toolkit/service_registry.h"
#include "user_setting_controller.h"
#include "user_setting_page.h"

namespace qv {

void installUserSettingPageHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    hooks.resumeUserSettings = [] {
        if (auto* controller = registry().tryFind<UserSettingController>()) {
            controller->onResume();
        }
    };
    const auto buildOthers = hooks.buildPage;
    hooks.buildPage = [buildOthers](int index, const Observable<bool>& active) -> QWidget* {
        if (index != 5) {
            return buildOthers(index, active);
        }
        auto* page = new UserSettingPage;
        return page;
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
