#include "help_page_hooks.h"

#include "manual_reader.h"
#include "pages/application/application_frame_hooks.h"

namespace qv {

void installHelpPageHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    // The reader opens its manual only while the page is the one shown.
    hooks.pages[applicationPageCount - 1] = [](const Observable<bool>& active) -> QWidget* {
        return new HelpPage(active);
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
