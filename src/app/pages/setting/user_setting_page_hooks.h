#pragma once

namespace qv {

// Puts the settings page into the application frame: page 5 is the real settings page, and the
// frame's resume reaches its controller.
void installUserSettingPageHooks();

} // namespace qv
