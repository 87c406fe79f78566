/*
 * Chooses the menus and pages for the user's role at start, then tracks the selected tab and
 * resumes its page. changePage() and onResume() both go through resumeCurrentPage(), which maps
 * role and index to an AdminPage and passes it to resumePage.
 */
#include "setting_main_controller.h"

#include "admin_center_pages.h"
#include "admin_list_support.h"

namespace qv {

SettingMainController::Role SettingMainController::roleOf(const QStringList& roles)
{
    // The stronger role is tested first: a user holding both names counts as SuperAdmin.
    if (roles.contains(QStringLiteral("SuperAdmin"))) {
        return Role::superAdmin;
    }
    if (roles.contains(QStringLiteral("Admin"))) {
        return Role::admin;
    }
    return Role::staff;
}

void SettingMainController::onInit()
{
    // A callback set before onInit() is kept; the default only fills an empty one.
    if (!resumePage) {
        resumePage = resumeAdminPage;
    }
    switch (roleOf(admin::profileRoles())) {
    case Role::superAdmin:
        state.menus.set(state.superAdminMenus.get());
        state.pages.set(state.superAdminPages);
        break;
    case Role::admin:
        state.menus.set(state.adminMenus.get());
        state.pages.set(state.adminPages);
        break;
    case Role::staff:
        state.menus.set(state.staffMenus.get());
        state.pages.set(state.staffPages);
        break;
    }
}

void SettingMainController::changePage(int index)
{
    state.menus.update([index](std::vector<MenuModel>& menus) {
        // Checks the chosen entry and clears the others, so at most one stays checked.
        for (std::size_t i = 0; i < menus.size(); ++i) {
            menus[i].isChecked = static_cast<int>(i) == index;
        }
    });
    currentIndex.set(index);
    resumeCurrentPage(index);
}

void SettingMainController::onResume()
{
    resumeCurrentPage(currentIndex.get());
}

std::optional<AdminPage> SettingMainController::resumeTarget(Role role, int index)
{
    // Positions are tab indices: index 0 is ward for superAdmin, room for admin and patient for
    // staff.
    static const std::vector<AdminPage> superAdmin{
        AdminPage::ward, AdminPage::room, AdminPage::device, AdminPage::user, AdminPage::patient};
    static const std::vector<AdminPage> admin{AdminPage::room, AdminPage::device, AdminPage::user, AdminPage::patient};
    static const std::vector<AdminPage> staff{AdminPage::patient};
    const std::vector<AdminPage>& table = role == Role::superAdmin ? superAdmin : (role == Role::admin ? admin : staff);
    // The range is checked before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= static_cast<int>(table.size())) {
        return std::nullopt;
    }
    return table[static_cast<std::size_t>(index)];
}

void SettingMainController::resumeCurrentPage(int index)
{
    const auto target = resumeTarget(roleOf(admin::profileRoles()), index);
    if (target && resumePage) {
        resumePage(*target);
    }
}

} // namespace qv
