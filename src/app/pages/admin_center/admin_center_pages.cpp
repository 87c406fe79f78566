/*
 * Ties the administration centre's tab pages, controllers and resume calls to the application
 * frame. Installing the hooks wraps the frame's existing controller registration, so that the
 * centre's lazy factories can be in the registry before a page or a resume looks a controller up.
 * A tab value then leads either to a new page widget or to a registry lookup whose task is
 * detached rather than awaited.
 */
#include "admin_center_pages.h"

#include "device_list/device_list_controller.h"
#include "device_list/device_list_page.h"
#include "pages/application/application_frame_hooks.h"
#include "patient_list/patient_list_controller.h"
#include "patient_list/patient_list_page.h"
#include "room_list/room_list_controller.h"
#include "room_list/room_list_page.h"
#include "setting_main_controller.h"
#include "setting_main_page.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"
#include "user_list/user_list_controller.h"
#include "user_list/user_list_page.h"
#include "ward_list/ward_list_controller.h"
#include "ward_list/ward_list_page.h"

#include <memory>

namespace qv {

namespace {

constexpr int kAdministrationIndex = 1;

// A controller that is already registered stays in place, so running the registration a second
// time does not replace it. The shared object is made by the lambda, not by this call.
template <typename T>
void lazyUnlessRegistered()
{
    if (!registry().isRegistered<T>()) {
        registry().lazyPut<T>([] { return std::make_shared<T>(); });
    }
}

} // namespace

QWidget* buildAdminPage(AdminPage page)
{
    switch (page) {
    case AdminPage::ward:
        return new WardListPage;
    case AdminPage::room:
        return new RoomListPage;
    case AdminPage::user:
        return new UserListPage;
    case AdminPage::device:
        return new DeviceListPage;
    case AdminPage::patient:
        return new PatientListPage;
    }
    // Reached only by a value that matches none of the cases; the caller then gets a null page.
    return nullptr;
}

void resumeAdminPage(AdminPage page)
{
    switch (page) {
    case AdminPage::ward:
        // The ward tab runs its search here, where the other tabs go through their own onResume.
        detach(registry().find<WardListController>().onSearch());
        return;
    case AdminPage::room:
        detach(registry().find<RoomListController>().onResume());
        return;
    case AdminPage::user:
        detach(registry().find<UserListController>().onResume());
        return;
    case AdminPage::device:
        detach(registry().find<DeviceListController>().onResume());
        return;
    case AdminPage::patient:
        detach(registry().find<PatientListController>().onResume());
        return;
    }
}

void registerAdminControllers()
{
    lazyUnlessRegistered<SettingMainController>();
    lazyUnlessRegistered<WardListController>();
    lazyUnlessRegistered<RoomListController>();
    lazyUnlessRegistered<DeviceListController>();
    lazyUnlessRegistered<UserListController>();
    lazyUnlessRegistered<PatientListController>();
}

void SettingMainBinding::dependencies()
{
    registerAdminControllers();
}

void installAdminCenterHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    // The earlier registration is copied out before the field is overwritten, so the new lambda
    // can still run it first. It may be empty, hence the test.
    const auto registerOthers = hooks.registerPageControllers;
    hooks.registerPageControllers = [registerOthers] {
        if (registerOthers) {
            registerOthers();
        }
        registerAdminControllers();
    };
    // The lookup creates the controller on the first switch to the centre.
    hooks.resumeAdministration = [] { registry().find<SettingMainController>().onResume(); };
    hooks.pages[kAdministrationIndex] = [](const Observable<bool>&) -> QWidget* { return new SettingMainPage; };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
