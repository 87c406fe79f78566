/*
 * Supplies two fixed cardiology accounts for the special cases of signing in. The values are
 * constants, so separate calls return equal lists, and the accounts printed at start match those
 * the back-end accepts.
 */
#include "entry_accounts.h"

#include "fake_ward_data.h"

QList<qv::test::FakeUser> entryRoadAccounts()
{
    qv::test::FakeUser fresh{.userName = QStringLiteral("newnurse"),
                             .password = QStringLiteral("Temp@2024"),
                             .nickName = QStringLiteral("赵护士"),
                             .wardId = qv::test::FakeWardData::cardiologyWardId,
                             .wardName = QStringLiteral("心内科"),
                             .roles = {QStringLiteral("Staff")},
                             .requireChangePassword = true};
    // The number of days appears twice, in the warning text and in passwordExpiresInDays, and both
    // must change together. This user may keep the password for now, so requireChangePassword
    // stays false.
    qv::test::FakeUser expiring{.userName = QStringLiteral("expiring"),
                                .password = QStringLiteral("Expire@2024"),
                                .nickName = QStringLiteral("钱医生"),
                                .wardId = qv::test::FakeWardData::cardiologyWardId,
                                .wardName = QStringLiteral("心内科"),
                                .roles = {QStringLiteral("Staff")},
                                .requireChangePassword = false,
                                .passwordExpiryWarning = QStringLiteral("密码将于 3 天后过期，请及时修改"),
                                .passwordExpiresInDays = 3};
    return {fresh, expiring};
}
