#include "admin_center_pages.h"

#include "pages/application/application_frame_hooks.h"
#include "pages/application/placeholder_page_controller.h"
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

// Tabs whose pages are not built yet: a stand-in controller records the centre's calls.
QString standInName(AdminPage page)
{
    switch (page) {
    case AdminPage::device:
        return QStringLiteral("DeviceListController");
    case AdminPage::user:
        return QStringLiteral("UserListController");
    case AdminPage::patient:
        return QStringLiteral("PatientListController");
    default:
        return {};
    }
}

QString standInLabel(AdminPage page)
{
    switch (page) {
    case AdminPage::device:
        return QStringLiteral("设备管理");
    case AdminPage::user:
        return QStringLiteral("人员管理");
    default:
        return QStringLiteral("病人管理");
    }
}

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
    case AdminPage::patient:
        return new PatientListPage;
    default: {
        const QString name = standInName(page);
        registry().find<application::PlaceholderPageController>(name);
        auto* standIn = new application::PlaceholderPage(standInLabel(page));
        standIn->setObjectName(QStringLiteral("adminStandInPage"));
        return standIn;
    }
    }
}

void resumeAdminPage(AdminPage page)
{
    switch (page) {
    case AdminPage::ward:
        detach(registry().find<WardListController>().onSearch());
        return;
    case AdminPage::room:
        detach(registry().find<RoomListController>().onResume());
        return;
    case AdminPage::user:
        detach(registry().find<UserListController>().onResume());
        return;
    case AdminPage::patient:
        detach(registry().find<PatientListController>().onResume());
        return;
    default:
        registry().find<application::PlaceholderPageController>(standInName(page)).record(QStringLiteral("onResume"));
        return;
    }
}

void registerAdminControllers()
{
    lazyUnlessRegistered<SettingMainController>();
    lazyUnlessRegistered<WardListController>();
    lazyUnlessRegistered<RoomListController>();
    lazyUnlessRegistered<UserListController>();
    lazyUnlessRegistered<PatientListController>();
    for (const AdminPage page : {AdminPage::device}) {
        const QString name = standInName(page);
        registry().lazyPut<application::PlaceholderPageController>(
            [name] { return std::make_shared<application::PlaceholderPageController>(name); }, name);
    }
}

void SettingMainBinding::dependencies()
{
    registerAdminControllers();
}

void installAdminCenterHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    const auto registerOthers = hooks.registerPageControllers;
    hooks.registerPageControllers = [registerOthers] {
        if (registerOthers) {
            registerOthers();
        }
        registerAdminControllers();
    };
    // The lookup creates the controller on the first switch to the centre.
    hooks.resumeAdministration = [] { registry().find<SettingMainController>().onResume(); };
    const auto buildOthers = hooks.buildPage;
    hooks.buildPage = [buildOthers](int index, const Observable<bool>& active) -> QWidget* {
        if (index != kAdministrationIndex) {
            return buildOthers(index, active);
        }
        return new SettingMainPage;
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
