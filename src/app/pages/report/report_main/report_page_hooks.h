#pragma once

namespace qv {

// Puts the report page into the application frame: page 3 becomes the report page, and the
// frame's visibility notices reach its controller.
void installReportPageHooks();

} // namespace qv
