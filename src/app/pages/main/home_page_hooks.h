#pragma once

namespace qv {

// Puts the ward home into the application frame: the frame registers the home's controller with
// the other page controllers and builds the real home as its first page.
void installHomePageHooks();

} // namespace qv
