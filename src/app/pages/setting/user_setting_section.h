#pragma once

#include <QString>

#include <vector>

namespace qv {

// The sections of the settings page, in menu order.
enum class UserSettingSection
{
    account,
    bluetoothProvisioning,
    firmware,
    logs,
    audit,
    system,
    about,
};

// "account", "bluetoothProvisioning", ...: the value's own name.
[[nodiscard]] QString sectionName(UserSettingSection section);
// "UserSettingSection." + the value's name.
[[nodiscard]] QString toString(UserSettingSection section);
// "账户与安全", "蓝牙配网", ...
[[nodiscard]] QString sectionLabel(UserSettingSection section);
// "user-setting-menu-account", "user-setting-menu-bluetooth", ...
[[nodiscard]] QString sectionMenuKey(UserSettingSection section);
// "account", "bluetooth-provisioning", ...: the key of the section's view.
[[nodiscard]] QString sectionViewKey(UserSettingSection section);

// Privileged users see every section, everybody else the three below.
[[nodiscard]] std::vector<UserSettingSection> visibleSectionsFor(bool privileged);

} // namespace qv
