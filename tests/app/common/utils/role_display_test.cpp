/*
 * Checks how role codes become Chinese display names, singly and as a joined list.
 */
#include "common/utils/role_display.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(RoleDisplay, NamesKnownCodesAndKeepsOthersAsGiven)
{
    struct Case
    {
        QString code;
        QString expected;
    };

    // Blanks and letter case are ignored only for the lookup: " Admin " is found as admin, but the
    // unknown " doctor " comes back with its blanks. Two codes, staff and operator, share one
    // name.
    const std::vector<Case> cases = {
        {"superadmin", "超级管理员"},
        {" Admin ", "管理员"},
        {"STAFF", "操作员"},
        {"operator", "操作员"},
        {"Doctor", "Doctor"},
        {" doctor ", " doctor "},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(getDisplayRoleName(c.code), c.expected);
    }
}

TEST(RoleDisplay, JoinsNamesWithCommaAndSpace)
{
    EXPECT_EQ(getDisplayRoleNames({}), QString());
    EXPECT_EQ(getDisplayRoleNames({"admin", "Doctor", "staff"}), QStringLiteral("管理员, Doctor, 操作员"));
}

} // namespace
} // namespace qv
