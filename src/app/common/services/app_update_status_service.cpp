/*
 * Turns the update service's check, download and hand-over into observable state and toasts. A
 * check fills the latest release and hasUpdate, a download stores the package path together with
 * the release it belongs to, and the hand-over needs both before it has the release validated and
 * the updater launched. Failures caught on the way end up in errorText; a silent check raises no
 * toast for them. The toast sink is one static shared by all instances, while everything else
 * belongs to the service object.
 */
#include "app_update_status_service.h"

#include "common/apis/app_update_api.h"
#include "common/apis/http_error_mapping.h"
#include "common/services/windows_app_update_service.h"
#include "common/utils/text_encoding.h"
#include "toolkit/service_registry.h"

#include <QFile>

#include <utility>

namespace qv {

namespace {

// Created on first use, so the sink can be connected before any service object exists.
AppUpdateStatusService::ToastSink& toastSink()
{
    static AppUpdateStatusService::ToastSink sink;
    return sink;
}

// The failure must not be null. Exception is tried first so that its own text is shown instead of
// what().
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

// A null service is replaced by a default one, so m_updateService can be dereferenced without a
// check everywhere else.
AppUpdateStatusService::AppUpdateStatusService(std::unique_ptr<WindowsAppUpdateService> updateService)
    : m_updateService(updateService ? std::move(updateService) : std::make_unique<WindowsAppUpdateService>())
    , m_releaseValidator(validateReleaseStillPublished)
{
}

// Defaulted here because the header only forward-declares WindowsAppUpdateService, and the
// unique_ptr needs the complete type to delete it.
AppUpdateStatusService::~AppUpdateStatusService() = default;

AppUpdateStatusService& AppUpdateStatusService::ensureRegistered()
{
    if (auto* existing = registry().tryFind<AppUpdateStatusService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<AppUpdateStatusService>(), {}, true);
}

void AppUpdateStatusService::setToastSink(ToastSink sink)
{
    toastSink() = std::move(sink);
}

void AppUpdateStatusService::setReleaseValidator(ReleaseValidator validator)
{
    m_releaseValidator = std::move(validator);
}

QString AppUpdateStatusService::installFlowDescription()
{
    return QStringLiteral("程序会关闭并自动更新，完成后会重新打开。");
}

void AppUpdateStatusService::toast(UpdateToastKind kind, const QString& text)
{
    // An empty std::function throws when called, so the text is dropped while no sink is set.
    if (const ToastSink& sink = toastSink()) {
        sink(kind, text);
    }
}

QCoro::Task<> AppUpdateStatusService::checkLatestVersionOnce()
{
    if (m_silentCheckStarted) {
        co_return;
    }
    // Set before the await, so a second caller that arrives while the check is suspended returns
    // at once. It is not reset, so a failed silent check is not repeated from here.
    m_silentCheckStarted = true;
    co_await checkLatestVersion(true);
}

QCoro::Task<> AppUpdateStatusService::checkLatestVersion(bool silent)
{
    // A call during a running check returns immediately; it does not wait for that check's result.
    if (checking.get()) {
        co_return;
    }
    checking.set(true);
    errorText.set({});
    std::exception_ptr failure;
    try {
        const AppUpdateCheckResult result = co_await m_updateService->checkForUpdate(silent);
        currentVersion.set(result.currentVersion);
        if (!result.latestRelease) {
            // Without a release all fields derived from one are cleared together, so no version or
            // notes of an earlier check remain visible.
            m_latestRelease.reset();
            latestVersion.set({});
            releaseNotes.set({});
            hasUpdate.set(false);
            if (!silent) {
                toast(UpdateToastKind::info, QStringLiteral("暂无更新版本"));
            }
        } else {
            m_latestRelease = result.latestRelease;
            latestVersion.set(result.latestRelease->version);
            releaseNotes.set(result.latestRelease->releaseNotes);
            hasUpdate.set(result.hasUpdate);
            if (!silent) {
                toast(UpdateToastKind::info,
                      result.hasUpdate ? QStringLiteral("发现新版本 ") + result.latestRelease->version
                                       : QStringLiteral("当前已是最新版本"));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // m_latestRelease keeps its earlier value after a failure. Clearing hasUpdate is what
        // stops resolveAvailableRelease from offering that old release.
        hasUpdate.set(false);
        errorText.set(failureText(failure));
        if (!silent) {
            toast(UpdateToastKind::error, QStringLiteral("检查更新失败：") + errorText.get());
        }
    }
    // Cleared last, so whoever reacts to the end of the check already finds its result or error in
    // the other fields.
    checking.set(false);
}

void AppUpdateStatusService::loadCurrentVersion()
{
    try {
        currentVersion.set(m_updateService->currentVersionText());
    } catch (const std::exception&) {
        currentVersion.set(QStringLiteral("-"));
    }
}

QCoro::Task<std::optional<AppReleaseInfo>> AppUpdateStatusService::resolveAvailableRelease()
{
    co_await checkLatestVersion(true);
    // Both conditions are needed: m_latestRelease is also set when the running version is already
    // the latest one.
    if (m_latestRelease && hasUpdate.get()) {
        co_return std::optional<AppReleaseInfo>(*m_latestRelease);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AppUpdateStatusService::downloadRelease(AppReleaseInfo release)
{
    // A refused call returns false and leaves errorText and progress as the running download or
    // hand-over has them.
    if (downloading.get() || installing.get()) {
        co_return false;
    }
    downloading.set(true);
    progress.set(0.0);
    errorText.set({});
    // Forgotten before the new download starts, so after a failed one startDownloadedUpdate has no
    // older package to launch.
    m_downloadedPackage.reset();
    std::exception_ptr failure;
    try {
        const AppUpdateServiceBase::ProgressCallback onProgress = [this](qint64 received, qint64 total) {
            // Without a known total there is no fraction and progress stays at 0.0. With 5 of 20
            // bytes received it becomes 0.25.
            if (total > 0) {
                progress.set(static_cast<double>(received) / static_cast<double>(total));
            }
        };
        const QString package = co_await m_updateService->downloadAndVerify(release, onProgress);
        // Package and release are stored as a pair: startDownloadedUpdate validates
        // m_latestRelease before it launches this package.
        m_downloadedPackage = package;
        m_latestRelease = release;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        errorText.set(friendlyUpdateError(failure));
        toast(UpdateToastKind::error, QStringLiteral("下载更新失败：") + errorText.get());
    }
    downloading.set(false);
    co_return !failure;
}

QCoro::Task<> AppUpdateStatusService::startDownloadedUpdate()
{
    if (!m_downloadedPackage) {
        toast(UpdateToastKind::warning, QStringLiteral("安装包尚未下载完成"));
        co_return;
    }
    if (!m_latestRelease) {
        toast(UpdateToastKind::warning, QStringLiteral("缺少版本信息，请重新检查更新"));
        co_return;
    }
    // Set before the first await, so downloadRelease refuses to replace the package while it is
    // being handed over.
    installing.set(true);
    // Copies, because a check that runs during the awaits below may replace or reset
    // m_latestRelease.
    const AppReleaseInfo release = *m_latestRelease;
    const QString package = *m_downloadedPackage;
    std::exception_ptr failure;
    std::optional<QString> withdrawn;
    try {
        co_await m_releaseValidator(release);
        co_await m_updateService->launchUpdaterAndExit(package);
        co_return; // the process is ending; installing stays set
    } catch (const NoPublishedAppReleaseException& e) {
        // Kept apart from other failures: a withdrawn release discards its package, while after
        // any other failure the package stays and the hand-over can be tried again.
        withdrawn = e.message();
    } catch (...) {
        failure = std::current_exception();
    }
    if (withdrawn) {
        discardDownloadedPackage();
        errorText.set(*withdrawn);
        installing.set(false);
        toast(UpdateToastKind::warning, *withdrawn);
        co_return;
    }
    // failure is set here, since success and withdrawal have both returned above.
    errorText.set(friendlyUpdateError(failure));
    installing.set(false);
    toast(UpdateToastKind::error, QStringLiteral("启动更新失败：") + errorText.get());
}

void AppUpdateStatusService::discardDownloadedPackage()
{
    // The member is emptied before the file is touched, so the path is forgotten even when the
    // file is already gone or cannot be removed.
    const std::optional<QString> package = std::exchange(m_downloadedPackage, std::nullopt);
    if (package && QFile::exists(*package)) {
        QFile::remove(*package);
    }
}

QCoro::Task<> AppUpdateStatusService::validateReleaseStillPublished(AppReleaseInfo release)
{
    const AppReleaseInfo published = co_await AppUpdateAPI::getPublishedWindowsReleaseInfoByVersion(release.version);
    const QString expected = WindowsAppUpdateService::normalizeChecksum(release.checksum);
    const QString current = WindowsAppUpdateService::normalizeChecksum(published.checksum);
    // Checksums are compared only when both sides have one, after normalizing, so "AB12 " equals
    // "ab12". A mismatch throws the type that startDownloadedUpdate treats as a withdrawn release.
    if (!expected.isEmpty() && !current.isEmpty() && expected != current) {
        throw NoPublishedAppReleaseException(QStringLiteral("该更新包已失效，请重新检查更新"));
    }
}

// Tries the typed failures first, as they carry a message of their own, and then searches the
// cleaned text for known wordings. Each path has a fallback text, so the result is not empty.
QString AppUpdateStatusService::friendlyUpdateError(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ErrorEntity& entity) {
        const QString message = entity.entityMessage().trimmed();
        return message.isEmpty() ? QStringLiteral("请求失败，请稍后重试") : message;
    } catch (const HttpFailure& httpFailure) {
        const QString message =
            TextEncoding::repairUtf8Mojibake(createErrorEntity(httpFailure).entityMessage()).trimmed();
        return message.isEmpty() ? QStringLiteral("网络请求失败，请稍后重试") : message;
    } catch (...) {
    }
    const QString cleaned = TextEncoding::cleanErrorText(failure);
    const std::pair<const char*, const char*> rules[] = {
        {"SHA256", "安装包校验失败，请重新下载"},
        {"安装包大小不一致", "安装包下载不完整，请重新下载"},
        {"未找到更新程序", "未找到更新程序，请重新安装客户端"},
        {"最新版本缺少下载地址", "最新版本缺少下载地址，请重新发布版本"},
    };
    // The first needle found wins. Matching is by exact wording and case, so a failure text that
    // is reworded where it is thrown no longer matches and is shown in its cleaned form.
    for (const auto& [needle, friendly] : rules) {
        if (cleaned.contains(QString::fromUtf8(needle))) {
            return QString::fromUtf8(friendly);
        }
    }
    return cleaned.isEmpty() ? QStringLiteral("更新失败，请稍后重试") : cleaned;
}

} // namespace qv
