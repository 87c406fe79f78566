/*
 * Builds the station's route table and keeps the single guard and route observer that go with it.
 * Each definition holds a route name, a function that makes the page, and optionally a binding and
 * a list of guards. registerRoutes moves a freshly built table into the router, so pages are made
 * later, not while the table is built.
 */
#include "app_pages.h"

#include "pages/admin_center/admin_center_pages.h"
#include "pages/admin_center/patient_list/patient_list_page.h"
#include "pages/admin_center/room_list/room_list_page.h"
#include "pages/admin_center/setting_main_page.h"
#include "pages/admin_center/user_list/user_list_page.h"
#include "pages/admin_center/ward_list/ward_list_page.h"
#include "pages/application/application_page.h"
#include "pages/bluetooth_preview/bluetooth_preview_page.h"
#include "pages/frame/sign_in/sign_in_binding.h"
#include "pages/frame/sign_in/sign_in_page.h"
#include "pages/frame/welcome/welcome_binding.h"
#include "pages/frame/welcome/welcome_page.h"
#include "pages/mqtt_test/mqtt_test_page.h"
#include "route_auth_middleware.h"

namespace qv {

std::vector<RouteDefinition> AppPages::routes()
{
    std::vector<RouteDefinition> table;
    table.push_back(RouteDefinition{AppRoutes::welcome, [] { return new WelcomePage; }, WelcomeBinding});
    table.push_back(RouteDefinition{AppRoutes::signIn, [] { return new SignInPage; }, SignInBinding});
    table.push_back(RouteDefinition{AppRoutes::application,
                                    [] { return new ApplicationPage; },
                                    &ApplicationBinding::dependencies,
                                    {AppPages::authMiddleware()}});
    // The arguments are read inside the lambda, when the page is made; reading them while building
    // the table would take those of whatever route was current then. This route has neither
    // binding nor guard.
    table.push_back(RouteDefinition{AppRoutes::bluetoothPreview,
                                    [] { return new BluetoothPreviewStandalonePage(router().currentArguments()); }});
    table.push_back(RouteDefinition{AppRoutes::settingMain,
                                    [] { return new SettingMainPage; },
                                    &SettingMainBinding::dependencies,
                                    {AppPages::authMiddleware()}});
    // The list pages alone: their controllers must be registered already.
    table.push_back(
        RouteDefinition{AppRoutes::wardList, [] { return new WardListPage; }, {}, {AppPages::authMiddleware()}});
    // The empty braces hold the place of the binding, so that the guard list lands in the fourth
    // field.
    table.push_back(
        RouteDefinition{AppRoutes::roomList, [] { return new RoomListPage; }, {}, {AppPages::authMiddleware()}});
    table.push_back(
        RouteDefinition{AppRoutes::userList, [] { return new UserListPage; }, {}, {AppPages::authMiddleware()}});
    table.push_back(
        RouteDefinition{AppRoutes::patientList, [] { return new PatientListPage; }, {}, {AppPages::authMiddleware()}});
    table.push_back(
        RouteDefinition{AppRoutes::mqttTest, [] { return new MqttTestPage; }, {}, {AppPages::authMiddleware()}});
    return table;
}

void AppPages::registerRoutes(Router& router)
{
    // The loop keeps the returned table alive until it ends, and the non-const reference lets each
    // definition be moved out. The table is rebuilt by each call to routes(), so emptying this one
    // harms nothing.
    for (RouteDefinition& route : routes()) {
        router.addRoute(std::move(route));
    }
}

// A function-local static is built once, even with concurrent first calls, and lasts until the
// program exits. The seven guarded routes therefore hold the same object, and state kept in it
// would be common to them all.
const std::shared_ptr<RouteAuthMiddleware>& AppPages::authMiddleware()
{
    static const auto middleware = std::make_shared<RouteAuthMiddleware>();
    return middleware;
}

RouteObservers& AppPages::observer()
{
    // Lives until the program exits, so the returned reference stays valid for the root view;
    // history() reads from this same object.
    static RouteObservers observers;
    return observers;
}

const QStringList& AppPages::history()
{
    return observer().history();
}

} // namespace qv
