#pragma once

#include "core/protocol/directory_parser.h"

#include <QSizeF>
#include <QString>

#include <vector>

namespace qv {

// One entry of the sidebar: the icon file name under "assets/images/" and the label.
struct ApplicationSidebarMenuItem
{
    QString icon;
    QString label;

    friend bool operator==(const ApplicationSidebarMenuItem&, const ApplicationSidebarMenuItem&) = default;
};

// The presumed origin of a certificate problem of the MQTT link.
enum class ApplicationSidebarCertificateIssueSource
{
    server,
    local,
    unknown,
};

// The seven page entries in the fixed order of the page area.
[[nodiscard]] std::vector<ApplicationSidebarMenuItem> buildApplicationSidebarMenuItems();

// Empty for a super-administrator (no badge); else the trimmed ward name or "未配置科室".
[[nodiscard]] QString resolveApplicationSidebarWardLabel(bool isSuperAdmin, const QString& wardName);

// Sessions not cancelled and below 100; when the list holds no session at all, its entry count.
[[nodiscard]] int countApplicationSidebarOngoingTransfers(const std::vector<DirectoryResult>& results);

// Size-weighted mean progress of the sessions not cancelled (plain mean when none is sized), 0..1.
[[nodiscard]] double calculateApplicationSidebarOverallTransferProgress01(const std::vector<DirectoryResult>& results);

// The progress as a whole percentage, halves away from zero, within 0..100.
[[nodiscard]] int applicationSidebarTransferPercent(double progress01);

[[nodiscard]] ApplicationSidebarCertificateIssueSource
resolveApplicationSidebarCertificateIssueSource(const QString& text);
[[nodiscard]] QString resolveApplicationSidebarCertificateWarningMessage(const QString& raw);

// The upload tree's pop-up size: the preferred size with floors of 360 × 320, kept inside the
// window beside the sidebar.
[[nodiscard]] QSizeF resolveApplicationSidebarPopupPanelSize(QSizeF preferred, QSizeF window, double sidebarWidth);

} // namespace qv
