/*
 * Pure functions that turn plain values into what the application frame's sidebar shows: its
 * entries, the ward badge, upload figures, certificate warnings and the pop-up's size. They keep
 * no changing state, so a result depends on the arguments alone. Overall progress comes out as a
 * fraction that the percent function can turn into a whole number, and the warning text takes its
 * prefix from the issue source found by keyword.
 */
#include "application_sidebar_rules.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qv {

// Entries carry no key, so the position in this list tells them apart; inserting one shifts the
// index of those after it.
std::vector<ApplicationSidebarMenuItem> buildApplicationSidebarMenuItems()
{
    return {
        {QStringLiteral("home.png"), QStringLiteral("主页")},
        {QStringLiteral("manage.png"), QStringLiteral("后台管理")},
        {QStringLiteral("upload.png"), QStringLiteral("数据中心")},
        {QStringLiteral("report.png"), QStringLiteral("在线分析")},
        {QStringLiteral("bluttooth.png"), QStringLiteral("蓝牙预览")},
        {QStringLiteral("setting.png"), QStringLiteral("设置")},
        {QStringLiteral("help.png"), QStringLiteral("帮助中心")},
    };
}

QString resolveApplicationSidebarWardLabel(bool isSuperAdmin, const QString& wardName)
{
    if (isSuperAdmin) {
        return {};
    }
    const QString trimmed = wardName.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("未配置科室") : trimmed;
}

int countApplicationSidebarOngoingTransfers(const std::vector<DirectoryResult>& results)
{
    int ongoing = 0;
    // Set before the cancelled and finished filter, so two finished sessions give 0, while three
    // entries without a session give 3.
    bool sawSession = false;
    for (const DirectoryResult& result : results) {
        for (const DirGroup& group : result.groups) {
            for (const SessionMeta& session : group.children) {
                sawSession = true;
                if (session.uploadStatus != 4 && session.progress < 100) {
                    ++ongoing;
                }
            }
        }
    }
    return sawSession ? ongoing : static_cast<int>(results.size());
}

// A session of 100 bytes at 50 and one of 300 bytes at 100 give (5000 + 30000) / 400 / 100 =
// 0.875. Sessions without a size add nothing once a sized one is present.
double calculateApplicationSidebarOverallTransferProgress01(const std::vector<DirectoryResult>& results)
{
    double totalSize = 0;
    double weighted = 0;
    double unsized = 0;
    int count = 0;
    for (const DirectoryResult& result : results) {
        for (const DirGroup& group : result.groups) {
            for (const SessionMeta& session : group.children) {
                if (session.uploadStatus == 4) {
                    continue;
                }
                const double p = std::clamp(session.progress, 0, 100);
                ++count;
                if (session.fileSize > 0) {
                    totalSize += static_cast<double>(session.fileSize);
                    weighted += p * static_cast<double>(session.fileSize);
                } else {
                    unsized += p;
                }
            }
        }
    }
    double progress = 0;
    if (totalSize > 0) {
        progress = weighted / totalSize / 100;
    } else if (count > 0) {
        // No counted session has a size here, so count covers exactly those summed in unsized.
        progress = unsized / count / 100;
    }
    return std::clamp(progress, 0.0, 1.0);
}

int applicationSidebarTransferPercent(double progress01)
{
    // Casting NaN or an infinity to int is undefined, so both become 0 before the rounding.
    if (!std::isfinite(progress01)) {
        return 0;
    }
    // std::round takes halves away from zero: 0.875 shows as 88.
    return std::clamp(static_cast<int>(std::round(progress01 * 100)), 0, 100);
}

namespace {

bool containsAny(const QString& text, const QStringList& needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](const QString& n) { return text.contains(n); });
}

} // namespace

// Local keywords are tried before server ones, so a text with both "private key" and "server
// certificate" is local. Empty text counts as server; a text without a match is unknown.
ApplicationSidebarCertificateIssueSource resolveApplicationSidebarCertificateIssueSource(const QString& text)
{
    using Source = ApplicationSidebarCertificateIssueSource;
    if (text.isEmpty()) {
        return Source::server;
    }
    const QString lower = text.toLower();
    static const QStringList localLower = {
        QStringLiteral("client.key.pem"),
        QStringLiteral("client.crt.pem"),
        QStringLiteral("ca-chain.pem"),
        QStringLiteral("private key"),
        QStringLiteral("securitycontext"),
        QStringLiteral("tls context"),
        QStringLiteral("settrustedcertificatesbytes"),
        QStringLiteral("usecertificatechainbytes"),
        QStringLiteral("useprivatekeybytes"),
        QStringLiteral("windows user sid"),
        QStringLiteral("certificate acl"),
    };
    // Compared with the text as it came, since "CA 链" holds capitals that the lower-cased copy no
    // longer has.
    static const QStringList localText = {
        QStringLiteral("本机"),
        QStringLiteral("本地"),
        QStringLiteral("私钥"),
        QStringLiteral("证书文件"),
        QStringLiteral("CA 链"),
        QStringLiteral("CA链"),
    };
    static const QStringList serverLower = {
        QStringLiteral("site sub ca"),
        QStringLiteral("site ca"),
        QStringLiteral("server certificate"),
        QStringLiteral("certificate verify failed"),
        QStringLiteral("handshakeexception"),
    };
    static const QStringList serverText = {
        QStringLiteral("服务端"),
        QStringLiteral("服务器"),
        QStringLiteral("未配置"),
        QStringLiteral("签发失败"),
        QStringLiteral("已过期"),
    };
    if (containsAny(lower, localLower) || containsAny(text, localText)) {
        return Source::local;
    }
    if (containsAny(lower, serverLower) || containsAny(text, serverText)) {
        return Source::server;
    }
    return Source::unknown;
}

// Text that already starts with either prefix comes back merely trimmed, so a finished message can
// pass through again without a second prefix. Server and unknown share the general prefix.
QString resolveApplicationSidebarCertificateWarningMessage(const QString& raw)
{
    QString text = raw.trimmed();
    if (text.startsWith(QStringLiteral("证书问题")) || text.startsWith(QStringLiteral("本机证书问题"))) {
        return text;
    }
    const auto source = resolveApplicationSidebarCertificateIssueSource(text);
    if (text.isEmpty()) {
        text = QStringLiteral("证书未配置或者已过期，请联系运维人员更新");
    }
    if (source == ApplicationSidebarCertificateIssueSource::local) {
        return QStringLiteral("本机证书问题：") + text;
    }
    return QStringLiteral("证书问题：") + text;
}

QSizeF resolveApplicationSidebarPopupPanelSize(QSizeF preferred, QSizeF window, double sidebarWidth)
{
    // With 800 preferred, a window of 1000 and a sidebar of 200, the room is 1000 - 200 - 48 = 752
    // and wins. The floor holds for the room too, so a window 300 wide still gives 360.
    const double width =
        std::min(std::max(preferred.width(), 360.0), std::max(window.width() - sidebarWidth - 48, 360.0));
    const double height = std::min(std::max(preferred.height(), 320.0), std::max(window.height() - 96, 320.0));
    return {width, height};
}

} // namespace qv
