#pragma once

namespace qv {

// Puts the upload page into the application frame: its controller joins the frame's lazily
// registered page controllers, the frame's switch to the page resumes it, and the page's entry
// shows the upload page with both tabs.
void installUploadPageHooks();

} // namespace qv
