/*
 * Pins down the role rules as plain functions, with no window or backend involved. Names are
 * normalised first, and on that rest the search for the staff role, the roles an editor lists, the
 * ids it ticks at the start and the roles it finally submits. What differs between a super
 * administrator and other users is passed in as a flag, so both sides are checked with the same
 * role lists.
 */
#include "pages/admin_center/user_role_policy.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace policy = user_role_policy;

RoleModel role(std::int64_t id, const char* name)
{
    return RoleModel{id, QString::fromUtf8(name), {}};
}

// An account with nothing but roles set, which is all these rules are given to look at.
UserModel roleAccount(std::vector<UserRoleModel> roles)
{
    UserModel user;
    user.roles = std::move(roles);
    return user;
}

// Keeps the order of the roles, so comparing the result also checks the sorting.
std::vector<QString> names(const std::vector<RoleModel>& roles)
{
    std::vector<QString> out;
    for (const RoleModel& r : roles) {
        out.push_back(r.name);
    }
    return out;
}

// After trimming and lower-casing the whole name has to match. A tab at the end is trimmed as
// well, but a blank inside the name or an extra letter, as in "admins", makes it a different role.
TEST(UserRolePolicy, NamesAreComparedTrimmedAndLowerCased)
{
    struct Case
    {
        const char* name;
        bool superAdmin;
        bool admin;
        // Admin sorts first with 0, Staff next with 1, and everything else, SuperAdmin and the
        // empty name included, shares 2.
        int order;
    };

    const std::vector<Case> cases = {
        {"SuperAdmin", true, false, 2},
        {" superADMIN ", true, false, 2},
        {"super admin", false, false, 2},
        {"Admin", false, true, 0},
        {"  aDmIn\t", false, true, 0},
        {"admins", false, false, 2},
        {"Staff", false, false, 1},
        {"operator", false, false, 2},
        {"", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy::isSuperAdminRoleName(QString::fromUtf8(c.name)), c.superAdmin);
        EXPECT_EQ(policy::isAdminRoleName(QString::fromUtf8(c.name)), c.admin);
        EXPECT_EQ(policy::isPrivilegedRoleName(QString::fromUtf8(c.name)), c.superAdmin || c.admin);
        EXPECT_EQ(policy::getRoleSortOrder(QString::fromUtf8(c.name)), c.order);
    }
}

// An exact match wins wherever it stands: "STAFF " with id 2 beats "staffing" listed before it.
// Only without one does a name that contains the word count, such as "head-staff", and with
// neither the result is empty.
TEST(UserRolePolicy, FindStaffRolePrefersTheExactName)
{
    EXPECT_EQ(policy::findStaffRole({role(1, "staffing"), role(2, "STAFF ")})->id, 2);
    EXPECT_EQ(policy::findStaffRole({role(1, "Admin"), role(4, "head-staff")})->id, 4);
    EXPECT_FALSE(policy::findStaffRole({role(1, "Admin"), role(3, "Nurse")}).has_value());
}

// Listing and selecting are separate questions: an ordinary administrator sees the Admin role but
// cannot give it. Doctor is listed only for a super administrator, and the lists come back sorted
// although the input runs the other way.
TEST(UserRolePolicy, EditorListsAndSelectsByTheSignedInUser)
{
    const std::vector<RoleModel> roles = {role(9, "Doctor"), role(3, "staff"), role(2, "Admin")};
    EXPECT_EQ(names(policy::getDisplayRolesForEditor(roles, false)),
              (std::vector<QString>{QStringLiteral("Admin"), QStringLiteral("staff")}));
    EXPECT_EQ(names(policy::getDisplayRolesForEditor(roles, true)),
              (std::vector<QString>{QStringLiteral("Admin"), QStringLiteral("staff"), QStringLiteral("Doctor")}));
    EXPECT_TRUE(policy::isRoleSelectableForEditor(true, role(2, "Admin")));
    EXPECT_FALSE(policy::isRoleSelectableForEditor(false, role(2, "Admin")));
    EXPECT_TRUE(policy::isRoleSelectableForEditor(false, role(3, " Staff")));

    // Only a role that merely contains "staff": found, but neither listed nor selectable.
    const std::vector<RoleModel> partial = {role(5, "staffing")};
    EXPECT_TRUE(policy::findStaffRole(partial).has_value());
    EXPECT_TRUE(policy::getDisplayRolesForEditor(partial, false).empty());
    EXPECT_FALSE(policy::isRoleSelectableForEditor(false, partial.front()));
}

// Checks the two ends of the editor, the ids ticked when it opens and the roles sent when it is
// saved.
TEST(UserRolePolicy, PreselectionAndSubmittedRoles)
{
    struct Case
    {
        const char* name;
        std::vector<RoleModel> roles;
        std::vector<UserRoleModel> userRoles;
        bool isAdd;
        bool isSuperAdmin;
        std::vector<std::int64_t> preselected;
    };

    const std::vector<RoleModel> withStaff = {role(2, "Admin"), role(3, "Staff"), role(5, "Doctor")};
    const std::vector<RoleModel> noStaff = {role(2, "Admin"), role(5, "Doctor")};
    // A super administrator keeps the account's own roles on edit and starts with staff on add.
    // Anyone else gets the staff role, even for an account that holds Admin. If the list has no
    // staff role, the account's own one is used, id 7 here, but id 0 does not count as usable.
    const std::vector<Case> cases = {
        {"super, edit keeps own roles", withStaff, {{3, "Staff"}, {5, "Doctor"}}, false, true, {3, 5}},
        {"super, edit without roles", withStaff, {}, false, true, {}},
        {"super, add gets staff", withStaff, {}, true, true, {3}},
        {"super, add without staff role", noStaff, {}, true, true, {}},
        {"admin, staff role listed", withStaff, {{2, "Admin"}}, false, false, {3}},
        {"admin, own staff role id 7", noStaff, {{7, " staff"}}, false, false, {7}},
        {"admin, own staff role id 0", noStaff, {{0, "staff"}}, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy::resolveInitialSelectedRoleIds(c.roles, c.userRoles, c.isAdd, c.isSuperAdmin), c.preselected);
    }

    const auto submittedIds = [](const std::vector<UserRoleModel>& roles) {
        std::vector<std::int64_t> ids;
        for (const UserRoleModel& r : roles) {
            ids.push_back(r.id);
        }
        return ids;
    };
    // Id 42 matches no known role and is dropped, while 5 and 3 come back as 3, 5.
    EXPECT_EQ(submittedIds(policy::resolveSubmittedRoles(withStaff, true, {5, 3, 42})),
              (std::vector<std::int64_t>{3, 5}));
    // Only the id went in, so the name has to come from the role list.
    EXPECT_EQ(policy::resolveSubmittedRoles(withStaff, true, {5}).front().roleName, QStringLiteral("Doctor"));
    // For an ordinary administrator the ticked ids 2 and 5 are ignored and the staff role is sent
    // instead.
    EXPECT_EQ(submittedIds(policy::resolveSubmittedRoles(withStaff, false, {2, 5})), (std::vector<std::int64_t>{3}));
    // Unlike the preselection above, an id that is not in the role list is not enough here, so
    // nothing is submitted.
    EXPECT_TRUE(policy::resolveSubmittedRoles(noStaff, false, {7}).empty());
}

// Without super rights any privileged role blocks editing, even one written with blanks or in
// capitals. An account with no roles at all is not privileged.
TEST(UserRolePolicy, WhoMayEditAnAccount)
{
    const UserModel spacedAdmin = roleAccount({{1, " admin "}});
    const UserModel operatorOnly = roleAccount({{4, "operator"}});
    const UserModel superAdmin = roleAccount({{1, "SUPERADMIN"}});
    EXPECT_FALSE(policy::canEditUser(false, spacedAdmin));
    EXPECT_FALSE(policy::canEditUser(false, superAdmin));
    EXPECT_TRUE(policy::canEditUser(false, operatorOnly));
    EXPECT_TRUE(policy::canEditUser(true, spacedAdmin));
    EXPECT_TRUE(policy::isPrivilegedUser(superAdmin));
    EXPECT_FALSE(policy::isPrivilegedUser(roleAccount({})));
}

} // namespace
} // namespace qv
