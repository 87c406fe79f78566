#pragma once

#include "setting_main_state.h"

class QWidget;

namespace qv {

// The tab pages of the administration centre and what resuming each one does.
[[nodiscard]] QWidget* buildAdminPage(AdminPage page);
void resumeAdminPage(AdminPage page);

// Lazy factories of the centre's controllers, each unless one of its type is registered already.
void registerAdminControllers();

struct SettingMainBinding
{
    static void dependencies();
};

// Puts the centre into the application frame: its controllers in the frame's binding, its page
// at sidebar entry 1 and its resume.
void installAdminCenterHooks();

} // namespace qv
