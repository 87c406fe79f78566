/*
 * Connects the ward home to the application frame. The installer takes the current frame hooks,
 * replaces three of them and stores the result, so that the frame registers the home controller,
 * reloads its data and builds the first page through the lambdas set here. The cards receive
 * callbacks that look the controller up on each call instead of holding it.
 */
#include "home_page_hooks.h"

#include "main_controller.h"
#include "main_page.h"
#include "pages/application/application_frame_hooks.h"
#include "pages/ecg_display/ecg_display_page.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

namespace qv {

namespace {

// Gives nullptr when no controller is registered; the card callbacks check for this and fall back
// to a neutral result.
MainController* homeController()
{
    return registry().tryFind<MainController>();
}

// The cards call the home controller registered at the time of the tap.
HomeCardActions homeCardActions()
{
    HomeCardActions actions;
    actions.pendingRecordAckType = [](const QString& sn) {
        auto* controller = homeController();
        return controller != nullptr ? controller->pendingRecordAckType(sn) : 0;
    };
    actions.firmwareOtaUiStatusFor = [](const QString& sn) -> std::optional<FirmwareOtaUiStatus> {
        auto* controller = homeController();
        return controller != nullptr ? controller->firmwareOtaUiStatusFor(sn) : std::nullopt;
    };
    actions.buildRecordButtonTitle = [](const QString& sn, bool recording, int pending) {
        auto* controller = homeController();
        return controller != nullptr ? controller->buildRecordButtonTitle(sn, recording, pending) : QString();
    };
    // Turns a member function into a card callback. Room and device are taken by value, so the
    // coroutine owns them while it is suspended. Without a controller it finishes without doing
    // anything.
    const auto command = [](QCoro::Task<> (MainController::*operation)(RoomModel, DeviceModel)) {
        return [operation](RoomModel room, DeviceModel device) -> QCoro::Task<> {
            if (auto* controller = homeController()) {
                co_await (controller->*operation)(std::move(room), std::move(device));
            }
        };
    };
    actions.startRecordEcg = command(&MainController::startRecordEcg);
    actions.stopRecordEcg = command(&MainController::stopRecordEcg);
    actions.startPreviewEcg = command(&MainController::startPreviewEcg);
    actions.stopPreviewEcg = command(&MainController::stopPreviewEcg);
    return actions;
}

} // namespace

void installHomePageHooks()
{
    // Works on a copy of the current hooks, so those not assigned below keep their present values.
    ApplicationFrameHooks hooks = applicationFrameHooks();
    // Kept before the hook is overwritten and called first in the new one; otherwise the other
    // pages' controllers would no longer be registered.
    const auto registerOthers = hooks.registerPageControllers;
    hooks.registerPageControllers = [registerOthers] {
        if (registerOthers) {
            registerOthers();
        }
        registry().lazyPut<MainController>([] { return std::make_shared<MainController>(); });
    };
    hooks.reloadHome = [] { detach(registry().find<MainController>().asyncLoadAllData()); };
    hooks.pages[0] = [](const Observable<bool>&) -> QWidget* {
        return new MainPage(registry().find<MainController>(),
                            homeCardActions(),
                            [](const RoomModel& room, const DeviceModel& device) -> QWidget* {
                                return new EcgDisplayPage(room, device);
                            });
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
