/*
 * Turns staff role codes into Chinese names, matching on a normalised copy so that the fallback
 * can return the original text.
 */
#include "role_display.h"

namespace qv {

QString getDisplayRoleName(const QString& roleCode)
{
    const QString key = roleCode.trimmed().toLower();
    if (key == u"superadmin") {
        return QStringLiteral("超级管理员");
    }
    if (key == u"admin") {
        return QStringLiteral("管理员");
    }
    if (key == u"staff" || key == u"operator") {
        return QStringLiteral("操作员");
    }
    return roleCode;
}

QString getDisplayRoleNames(const QStringList& roleCodes)
{
    QStringList names;
    names.reserve(roleCodes.size());
    // Equal names are not merged: staff and operator together show the same name twice.
    for (const QString& code : roleCodes) {
        names << getDisplayRoleName(code);
    }
    return names.join(QStringLiteral(", "));
}

} // namespace qv
