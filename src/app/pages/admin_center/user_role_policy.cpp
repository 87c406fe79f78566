/*
 * Decides from role names which accounts may be edited and which roles the editor lists,
 * preselects and submits. Every name test goes through normalizeUserRoleName, so case and outer
 * blanks do not matter. Preselection and submission follow the same split: a superadmin's choice
 * is kept, while for everyone else both steps settle on the staff role found by findStaffRole.
 */
#include "user_role_policy.h"

#include <algorithm>

namespace qv::user_role_policy {

namespace {

// These have to stay lower case, since they are compared with lower-cased names.
const QString kSuperAdmin = QStringLiteral("superadmin");
const QString kAdmin = QStringLiteral("admin");
const QString kStaff = QStringLiteral("staff");

} // namespace

QString normalizeUserRoleName(const QString& name)
{
    return name.trimmed().toLower();
}

bool isSuperAdminRoleName(const QString& name)
{
    return normalizeUserRoleName(name) == kSuperAdmin;
}

bool isAdminRoleName(const QString& name)
{
    return normalizeUserRoleName(name) == kAdmin;
}

bool isPrivilegedRoleName(const QString& name)
{
    return isSuperAdminRoleName(name) || isAdminRoleName(name);
}

bool isPrivilegedUser(const UserModel& user)
{
    return std::any_of(user.roles.begin(), user.roles.end(), [](const UserRoleModel& role) {
        return isPrivilegedRoleName(role.roleName);
    });
}

// One admin or superadmin role among several is enough to bar other editors. An account with no
// roles counts as unprivileged and stays editable.
bool canEditUser(bool isSuperAdmin, const UserModel& user)
{
    return isSuperAdmin || !isPrivilegedUser(user);
}

int getRoleSortOrder(const QString& name)
{
    const QString normalized = normalizeUserRoleName(name);
    if (normalized == kAdmin) {
        return 0;
    }
    return normalized == kStaff ? 1 : 2;
}

std::vector<RoleModel> getDisplayRolesForEditor(const std::vector<RoleModel>& roles, bool isSuperAdmin)
{
    std::vector<RoleModel> sorted = roles;
    // The stable sort keeps the incoming order within a rank: doctor, staff, admin, nurse becomes
    // admin, staff, doctor, nurse.
    std::stable_sort(sorted.begin(), sorted.end(), [](const RoleModel& a, const RoleModel& b) {
        return getRoleSortOrder(a.name) < getRoleSortOrder(b.name);
    });
    if (isSuperAdmin) {
        return sorted;
    }
    std::vector<RoleModel> shown;
    for (const RoleModel& role : sorted) {
        const QString normalized = normalizeUserRoleName(role.name);
        if (normalized == kAdmin || normalized == kStaff) {
            shown.push_back(role);
        }
    }
    return shown;
}

// Narrower than the displayed list: an editor who is not a superadmin sees the admin role but can
// select only staff.
bool isRoleSelectableForEditor(bool isSuperAdmin, const RoleModel& role)
{
    return isSuperAdmin || normalizeUserRoleName(role.name) == kStaff;
}

std::optional<RoleModel> findStaffRole(const std::vector<RoleModel>& roles)
{
    for (const RoleModel& role : roles) {
        if (normalizeUserRoleName(role.name) == kStaff) {
            return role;
        }
    }
    // Runs only after the exact pass found nothing, so "staff" wins even when "ward staff" comes
    // before it.
    for (const RoleModel& role : roles) {
        if (normalizeUserRoleName(role.name).contains(kStaff)) {
            return role;
        }
    }
    return std::nullopt;
}

std::vector<std::int64_t> resolveInitialSelectedRoleIds(const std::vector<RoleModel>& roles,
                                                        const std::vector<UserRoleModel>& userRoles,
                                                        bool isAdd,
                                                        bool isSuperAdmin)
{
    if (isSuperAdmin) {
        std::vector<std::int64_t> ids;
        for (const UserRoleModel& role : userRoles) {
            ids.push_back(role.id);
        }
        // An existing account keeps its own roles, even if it has none; only a new account without
        // roles falls back to staff.
        if (!isAdd || !ids.empty()) {
            return ids;
        }
        if (const auto staff = findStaffRole(roles)) {
            return {staff->id};
        }
        return {};
    }
    if (const auto staff = findStaffRole(roles)) {
        return {staff->id};
    }
    // Reached only when the offered list has no staff role. An id of 0 counts as no selection.
    for (const UserRoleModel& role : userRoles) {
        if (normalizeUserRoleName(role.roleName) == kStaff) {
            if (role.id == 0) {
                return {};
            }
            return {role.id};
        }
    }
    return {};
}

std::vector<UserRoleModel> resolveSubmittedRoles(const std::vector<RoleModel>& roles,
                                                 bool isSuperAdmin,
                                                 const std::vector<std::int64_t>& selectedIds)
{
    std::vector<UserRoleModel> submitted;
    if (isSuperAdmin) {
        // Walking the offered roles instead of the selected ids drops ids that are not offered and
        // ignores repeated ones.
        for (const RoleModel& role : roles) {
            if (std::find(selectedIds.begin(), selectedIds.end(), role.id) != selectedIds.end()) {
                submitted.push_back(UserRoleModel{role.id, role.name});
            }
        }
        return submitted;
    }
    // `selectedIds` plays no part here; without a staff role the result is empty.
    if (const auto staff = findStaffRole(roles)) {
        submitted.push_back(UserRoleModel{staff->id, staff->name});
    }
    return submitted;
}

} // namespace qv::user_role_policy
