/*
 * Edits a copy of the current frame hooks and stores it back, so the hooks it does not set keep
 * their values.
 */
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
        // Without a registered controller, a resume does nothing.
        if (auto* controller = registry().tryFind<UserSettingController>()) {
            controller->onResume();
        }
    };
    hooks.pages[5] = [](const Observable<bool>&) -> QWidget* { return new UserSettingPage; };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
