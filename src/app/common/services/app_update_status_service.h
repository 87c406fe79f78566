#pragma once

#include "common/entities/ops/app_release_info.h"
#include "toolkit/observable.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class WindowsAppUpdateService;

enum class UpdateToastKind
{
    info,
    warning,
    error,
};

// The one update state of the run: the running and latest versions, the check, download and
// hand-over flags and the download progress. The settings page drives it; the application frame
// and the runtime start run the once-per-run silent check.
class AppUpdateStatusService
{
public:
    using ToastSink = std::function<void(UpdateToastKind kind, const QString& text)>;
    using ReleaseValidator = std::function<QCoro::Task<>(AppReleaseInfo release)>;

    explicit AppUpdateStatusService(std::unique_ptr<WindowsAppUpdateService> updateService = nullptr);
    ~AppUpdateStatusService();
    AppUpdateStatusService(const AppUpdateStatusService&) = delete;
    AppUpdateStatusService& operator=(const AppUpdateStatusService&) = delete;

    // The registered instance, or a new one registered permanently.
    static AppUpdateStatusService& ensureRegistered();

    // Toasts go nowhere until the window's toast service is connected at start-up.
    static void setToastSink(ToastSink sink);
    // Default: the by-version query must still find the release with the same checksum.
    void setReleaseValidator(ReleaseValidator validator);

    QCoro::Task<> checkLatestVersionOnce();
    QCoro::Task<> checkLatestVersion(bool silent);
    void loadCurrentVersion();
    QCoro::Task<std::optional<AppReleaseInfo>> resolveAvailableRelease();
    QCoro::Task<bool> downloadRelease(AppReleaseInfo release);
    QCoro::Task<> startDownloadedUpdate();

    [[nodiscard]] static QString installFlowDescription();
    // The text shown for a failure of a check, download or hand-over.
    [[nodiscard]] static QString friendlyUpdateError(const std::exception_ptr& failure);

    [[nodiscard]] WindowsAppUpdateService& updateService()
    {
        return *m_updateService;
    }

    [[nodiscard]] const std::optional<AppReleaseInfo>& latestRelease() const
    {
        return m_latestRelease;
    }

    [[nodiscard]] const std::optional<QString>& downloadedPackage() const
    {
        return m_downloadedPackage;
    }

    Observable<QString> currentVersion{QStringLiteral("-")};
    Observable<QString> latestVersion;
    Observable<QString> releaseNotes;
    Observable<QString> errorText;
    Observable<bool> checking{false};
    Observable<bool> hasUpdate{false};
    Observable<bool> downloading{false};
    Observable<bool> installing{false};
    Observable<double> progress{0.0};

private:
    static void toast(UpdateToastKind kind, const QString& text);
    void discardDownloadedPackage();
    static QCoro::Task<> validateReleaseStillPublished(AppReleaseInfo release);

    std::unique_ptr<WindowsAppUpdateService> m_updateService;
    ReleaseValidator m_releaseValidator;
    std::optional<AppReleaseInfo> m_latestRelease;
    std::optional<QString> m_downloadedPackage;
    bool m_silentCheckStarted = false;
};

} // namespace qv
