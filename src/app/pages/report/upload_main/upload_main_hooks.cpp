/*
 * Adds the upload page to the application frame by taking a copy of the current frame hooks,
 * changing the entries it needs and setting the copy back, so the other entries survive.
 */
#include "upload_main_hooks.h"

#include "pages/application/application_frame_hooks.h"
#include "toolkit/service_registry.h"
#include "upload_main_controller.h"
#include "widgets/upload_main_page.h"

#include <memory>

namespace qv {

namespace {

constexpr int kUploadPageIndex = 2;

} // namespace

void installUploadPageHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    // The previous callback is kept and called first; simply replacing it would lose the
    // controllers that other pages register.
    const auto registerOthers = hooks.registerPageControllers;
    hooks.registerPageControllers = [registerOthers] {
        if (registerOthers) {
            registerOthers();
        }
        registry().lazyPut<upload::UploadMainController>(
            [] { return std::make_shared<upload::UploadMainController>(); });
    };
    // The lookup creates the controller on the first switch to the page.
    hooks.resumeUpload = [] { registry().find<upload::UploadMainController>().onResume(); };
    // This page ignores the observable it is given.
    hooks.pages[kUploadPageIndex] = [](const Observable<bool>&) -> QWidget* {
        return new upload::UploadMainPage(registry().find<upload::UploadMainController>());
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
