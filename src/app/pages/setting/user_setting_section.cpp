/*
 * Turns a settings section into its texts and keys and decides which sections a user sees.
 * sectionName is the base: toString and both key functions build on it, so renaming a value there
 * changes the keys as well.
 */
#include "user_setting_section.h"

namespace qv {

QString sectionName(UserSettingSection section)
{
    // Without a default case, compilers can warn when a new section is missing here. A value
    // outside the enum falls through to the empty string.
    switch (section) {
    case UserSettingSection::account:
        return QStringLiteral("account");
    case UserSettingSection::bluetoothProvisioning:
        return QStringLiteral("bluetoothProvisioning");
    case UserSettingSection::firmware:
        return QStringLiteral("firmware");
    case UserSettingSection::logs:
        return QStringLiteral("logs");
    case UserSettingSection::audit:
        return QStringLiteral("audit");
    case UserSettingSection::system:
        return QStringLiteral("system");
    case UserSettingSection::about:
        return QStringLiteral("about");
    }
    return {};
}

QString toString(UserSettingSection section)
{
    return QStringLiteral("UserSettingSection.") + sectionName(section);
}

QString sectionLabel(UserSettingSection section)
{
    switch (section) {
    case UserSettingSection::account:
        return QStringLiteral("账户与安全");
    case UserSettingSection::bluetoothProvisioning:
        return QStringLiteral("蓝牙配网");
    case UserSettingSection::firmware:
        return QStringLiteral("固件更新");
    case UserSettingSection::logs:
        return QStringLiteral("异常日志");
    case UserSettingSection::audit:
        return QStringLiteral("审计日志");
    case UserSettingSection::system:
        return QStringLiteral("系统与显示");
    case UserSettingSection::about:
        return QStringLiteral("关于");
    }
    return {};
}

QString sectionMenuKey(UserSettingSection section)
{
    switch (section) {
    // The one key not built from the section's name: it ends in "bluetooth", while firmware gives
    // "user-setting-menu-firmware".
    case UserSettingSection::bluetoothProvisioning:
        return QStringLiteral("user-setting-menu-bluetooth");
    default:
        return QStringLiteral("user-setting-menu-") + sectionName(section);
    }
}

QString sectionViewKey(UserSettingSection section)
{
    switch (section) {
    // Hyphenated here, unlike the name "bluetoothProvisioning"; the other sections use their name
    // unchanged.
    case UserSettingSection::bluetoothProvisioning:
        return QStringLiteral("bluetooth-provisioning");
    default:
        return sectionName(section);
    }
}

std::vector<UserSettingSection> visibleSectionsFor(bool privileged)
{
    if (!privileged) {
        return {UserSettingSection::account, UserSettingSection::system, UserSettingSection::about};
    }
    // Written out by hand in enum order, so a new section stays hidden until it is added here.
    return {UserSettingSection::account,
            UserSettingSection::bluetoothProvisioning,
            UserSettingSection::firmware,
            UserSettingSection::logs,
            UserSettingSection::audit,
            UserSettingSection::system,
            UserSettingSection::about};
}

} // namespace qv
