#pragma once

#include "common/entities/ops/app_release_info.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>

namespace qv {

// The published releases of the station application for Windows.
class AppUpdateAPI
{
public:
    AppUpdateAPI() = delete;

    static QCoro::Task<AppReleaseInfo> getLatestWindowsReleaseInfo(bool silentErrorToast = false);
    // Always silent: the product code is a fixed, non-empty text, and a query for a product code
    // never shows the client's error toast. Throws NoPublishedAppReleaseException when nothing is
    // published, else Exception "获取最新应用版本失败: " + the reason.
    static QCoro::Task<AppReleaseInfo> getLatestReleaseInfo(bool silentErrorToast = false);

    static QCoro::Task<AppReleaseInfo> getPublishedWindowsReleaseInfoByVersion(QString version);
    // Always silent. Throws NoPublishedAppReleaseException when the version is not (or no longer)
    // published, else Exception "确认应用版本状态失败: " + the reason.
    static QCoro::Task<AppReleaseInfo> getPublishedReleaseInfoByVersion(QString version);

    [[nodiscard]] static bool isNoPublishedReleaseError(std::int64_t code, const QString& message);
};

} // namespace qv
