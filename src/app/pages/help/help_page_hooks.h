#pragma once

namespace qv {

// Puts the help centre into the application frame as its last sidebar page.
void installHelpPageHooks();

} // namespace qv
