#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/user/user_model.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Which listed accounts the staff page may change and which roles its editor offers, preselects
// and sends. Only these functions compare role names loosely (trimmed, lower-cased); the signed-in
// user's own roles are always tested by exact name, and that answer comes in as isSuperAdmin.
namespace qv::user_role_policy {

[[nodiscard]] QString normalizeUserRoleName(const QString& name);
[[nodiscard]] bool isSuperAdminRoleName(const QString& name);
[[nodiscard]] bool isAdminRoleName(const QString& name);
[[nodiscard]] bool isPrivilegedRoleName(const QString& name);
[[nodiscard]] bool isPrivilegedUser(const UserModel& user);
[[nodiscard]] bool canEditUser(bool isSuperAdmin, const UserModel& user);
// 0 admin, 1 staff, 2 anything else (superadmin included).
[[nodiscard]] int getRoleSortOrder(const QString& name);
[[nodiscard]] std::vector<RoleModel> getDisplayRolesForEditor(const std::vector<RoleModel>& roles, bool isSuperAdmin);
[[nodiscard]] bool isRoleSelectableForEditor(bool isSuperAdmin, const RoleModel& role);
// The role named staff; else the first whose name contains it; else none.
[[nodiscard]] std::optional<RoleModel> findStaffRole(const std::vector<RoleModel>& roles);
[[nodiscard]] std::vector<std::int64_t> resolveInitialSelectedRoleIds(const std::vector<RoleModel>& roles,
                                                                      const std::vector<UserRoleModel>& userRoles,
                                                                      bool isAdd,
                                                                      bool isSuperAdmin);
[[nodiscard]] std::vector<UserRoleModel> resolveSubmittedRoles(const std::vector<RoleModel>& roles,
                                                               bool isSuperAdmin,
                                                               const std::vector<std::int64_t>& selectedIds);

} // namespace qv::user_role_policy
