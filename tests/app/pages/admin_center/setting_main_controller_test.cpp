/*
 * Checks how the roles in the user's profile choose the tabs of the admin center and which page is
 * resumed. The profile is written straight into the UserStore, then the controller is made and
 * picks its tabs. Resuming works differently: it reads the roles again each time and combines them
 * with the current index. Pages are not really resumed; a callback collects their names in a
 * vector.
 */
#include "common/store/user_store.h"
#include "pages/admin_center/admin_center_pages.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/setting_main_controller.h"
#include "pages/admin_center/setting_main_page.h"
#include "registered_storage.h"
#include "toolkit/service_registry.h"

#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Puts a UserStore into the registry for each test and empties the registry afterwards, so no
// controller or role carries over to the next one.
class SettingMainControllerTest : public ::testing::Test
{
protected:
    SettingMainControllerTest()
    {
        store = &registry().put(std::make_shared<UserStore>(), {}, true);
    }

    ~SettingMainControllerTest() override
    {
        registry().reset();
    }

    // Replaces the whole profile without any login. Call it before makeController(), as the tabs
    // are chosen when the controller starts.
    void signInWith(QStringList roles)
    {
        UserLoginResponseEntity profile;
        profile.roles = std::move(roles);
        profile.wardId = 3;
        store->profile.set(profile);
    }

    // The callback keeps the pointer, so the vector must live as long as the controller can still
    // resume a page.
    SettingMainController& makeController(std::vector<AdminPage>* resumed)
    {
        auto controller = std::make_shared<SettingMainController>();
        controller->resumePage = [resumed](AdminPage page) { resumed->push_back(page); };
        return registry().put(std::move(controller));
    }

    static std::vector<QString> names(const std::vector<MenuModel>& menus)
    {
        std::vector<QString> out;
        for (const MenuModel& menu : menus) {
            out.push_back(menu.name);
        }
        return out;
    }

    // Being a member, it is set up before the constructor body creates the UserStore and is
    // destroyed after the registry has been emptied.
    test::RegisteredStorage storage;
    UserStore* store = nullptr;
};

TEST_F(SettingMainControllerTest, RolesChooseTheTabsByExactName)
{
    struct Case
    {
        const char* name;
        QStringList roles;
        std::size_t tabs;
    };

    // Only the exact spelling counts: "admin" and " Admin" get the single tab of ordinary staff.
    // SuperAdmin wins when both roles are present.
    const std::vector<Case> cases = {
        {"super admin", {QStringLiteral("SuperAdmin")}, 5},
        {"both", {QStringLiteral("Admin"), QStringLiteral("SuperAdmin")}, 5},
        {"admin", {QStringLiteral("Admin")}, 4},
        {"lower case", {QStringLiteral("admin")}, 1},
        {"leading blank", {QStringLiteral(" Admin")}, 1},
        {"none", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signInWith(c.roles);
        std::vector<AdminPage> resumed;
        SettingMainController& controller = makeController(&resumed);
        EXPECT_EQ(controller.state.menus.get().size(), c.tabs);
        EXPECT_EQ(controller.state.pages.get().size(), c.tabs);
        EXPECT_TRUE(controller.state.menus.get().front().isChecked);
        // Removed so that the next round starts a fresh controller, which reads the new roles.
        registry().remove<SettingMainController>();
    }
    signInWith({QStringLiteral("Admin")});
    std::vector<AdminPage> resumed;
    EXPECT_EQ(names(makeController(&resumed).state.menus.get()),
              (std::vector<QString>{QStringLiteral("房间管理"),
                                    QStringLiteral("设备管理"),
                                    QStringLiteral("人员管理"),
                                    QStringLiteral("病人管理")}));
    // The keys come out in alphabetical order, not in the order of the fields.
    const MenuModel entry{QStringLiteral("房间管理"), true};
    EXPECT_EQ(entry.toJson(), QStringLiteral(R"({"isChecked":true,"name":"房间管理"})"));
}

TEST_F(SettingMainControllerTest, ResumeFollowsTheRoleReadAgainAndTheIndex)
{
    using Role = SettingMainController::Role;
    // The same index means different pages: a SuperAdmin has the wards first, which moves all
    // others back by one, so index 3 of an Admin is index 4 of a SuperAdmin. An index past the end
    // resumes nothing.
    EXPECT_EQ(SettingMainController::resumeTarget(Role::superAdmin, 0), AdminPage::ward);
    EXPECT_EQ(SettingMainController::resumeTarget(Role::superAdmin, 4), AdminPage::patient);
    EXPECT_EQ(SettingMainController::resumeTarget(Role::admin, 0), AdminPage::room);
    EXPECT_EQ(SettingMainController::resumeTarget(Role::admin, 3), AdminPage::patient);
    EXPECT_EQ(SettingMainController::resumeTarget(Role::admin, 4), std::nullopt);
    EXPECT_EQ(SettingMainController::resumeTarget(Role::staff, 0), AdminPage::patient);
    EXPECT_EQ(SettingMainController::resumeTarget(Role::staff, 1), std::nullopt);

    signInWith({QStringLiteral("SuperAdmin")});
    std::vector<AdminPage> resumed;
    SettingMainController& controller = makeController(&resumed);
    controller.changePage(2);
    EXPECT_EQ(controller.currentIndex.get(), 2);
    EXPECT_TRUE(controller.state.menus.get()[2].isChecked);
    EXPECT_FALSE(controller.state.menus.get()[0].isChecked);
    // The tabs stay those chosen at the start; the resume reads the roles again.
    signInWith({QStringLiteral("Admin")});
    controller.onResume();
    controller.changePage(0);
    // Index 2 was the device page for the SuperAdmin. After the change of role the same index 2
    // gives the user page, and index 0 the rooms, while five tabs are still shown.
    EXPECT_EQ(resumed, (std::vector<AdminPage>{AdminPage::device, AdminPage::user, AdminPage::room}));
    EXPECT_EQ(controller.state.menus.get().size(), 5u);
}

TEST_F(SettingMainControllerTest, StaffSeeOnePillThatResumesThePatients)
{
    signInWith({QStringLiteral("Nurse")});
    std::vector<AdminPage> resumed;
    SettingMainController& controller = makeController(&resumed);
    // Done before the page is built, so that its parts find their controllers.
    registerAdminControllers();
    SettingMainPage page;
    page.resize(1600, 900);
    page.show();
    AdminTabBar* bar = page.pageList()->tabBar();
    EXPECT_TRUE(bar->isSinglePill());
    EXPECT_EQ(page.pageList()->pages()->count(), 1);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->entryRect(0).center().toPoint());
    // Exactly one entry: showing the page has not resumed anything by itself, only the tap has.
    EXPECT_EQ(resumed, (std::vector<AdminPage>{AdminPage::patient}));
    // A second tap within 200 ms is dropped.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->entryRect(0).center().toPoint());
    EXPECT_EQ(resumed.size(), 1u);
    // Announces the menus once more while the page is shown; the test just has to get through it.
    controller.state.menus.refresh();
}

} // namespace
} // namespace qv
