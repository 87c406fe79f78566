#pragma once

#include <QString>
#include <QStringList>

namespace qv {

// The Chinese name of a staff role code (case and surrounding blanks ignored); an unknown code is
// shown exactly as given.
[[nodiscard]] QString getDisplayRoleName(const QString& roleCode);

// The display names joined by ", ".
[[nodiscard]] QString getDisplayRoleNames(const QStringList& roleCodes);

// The role codes the server gives administrators.
inline const QString superAdminRole = QStringLiteral("SuperAdmin");
inline const QString adminRole = QStringLiteral("Admin");

} // namespace qv
