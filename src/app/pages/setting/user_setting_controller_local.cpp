// What lives on this station: the log switches, the download cache, the app version and update,
// the exception counts, and the about section's identity and server address.

#include "build_settings.h"
#include "common/apis/exception_log_api.h"
#include "common/apis/http_util.h"
#include "common/services/app_update_status_service.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/services/storage_service.h"
#include "common/store/app_sn_service.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "setting_cache.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"
#include "toolkit/worker_pool.h"
#include "user_setting_controller.h"
#include "widgets/exception_daily_stats_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <QCoroFuture>

#include <algorithm>

namespace qv {

namespace {

// Writes the switch and shows what is stored afterwards: after a failed write the switch must not
// claim a log the station does not keep.
QCoro::Task<> storeLogSwitch(QPointer<UserSettingController> self, Observable<bool>* shown, QString key, bool value)
{
    // The switch moves before the write begins. `shown` is a raw pointer into the controller's
    // state, so after the await it may be used only once `self` is known to be alive.
    shown->set(value);
    auto* storage = registry().tryFind<StorageService>();
    if (storage == nullptr) {
        co_return;
    }
    bool written = false;
    try {
        written = co_await storage->setBool(key, value);
    } catch (const std::exception&) {
        written = false; // an unreadable preferences file is a failed write as well
    }
    // A successful write needs nothing more, as the value is already on show. With the controller
    // gone, `shown` would dangle, so nothing below may run.
    if (!self || written) {
        co_return;
    }
    bool stored = false;
    try {
        // The service is looked up again because the registry may have changed while the write was
        // suspended. A missing service or an unreadable file counts as off: if turning the log on
        // fails and the file still holds false, the switch falls back to off.
        auto* still = registry().tryFind<StorageService>();
        stored = still != nullptr && still->getBool(key);
    } catch (const std::exception&) {
        stored = false;
    }
    shown->set(stored);
}

// Empties the downloads folder; the error text of a failure, else empty. A review open on a plain
// working copy holds it by lease: its files stay until released. Runs on a worker, so the leases
// come as the list taken on the UI thread when the clearing began.
QString clearDownloads(QString folder, QStringList leased)
{
    // The lookup is a plain string comparison, so each directory offered is first made absolute
    // and cleaned; "a/./b" and "a/b" would otherwise count as different folders and a leased one
    // could be deleted.
    const std::optional<QString> failure = settingcache::clearFolderKeeping(folder, [&leased](const QString& dir) {
        return leased.contains(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
    });
    // No failure becomes an empty text, which clearCache reads as success.
    return failure.value_or(QString());
}

} // namespace

QCoro::Task<> UserSettingController::setPerformanceLogEnabled(bool value)
{
    // `this` turns into a QPointer in the helper's parameter, which is how the helper notices that
    // the controller was destroyed during the write.
    co_await storeLogSwitch(this, &state.performanceLogEnabled, QStringLiteral("performance_log_enabled"), value);
}

QCoro::Task<> UserSettingController::setHttpLogEnabled(bool value)
{
    co_await storeLogSwitch(this, &state.httpLogEnabled, QStringLiteral("http_log_enabled"), value);
}

QCoro::Task<> UserSettingController::refreshCacheUsage()
{
    // A running measurement is left to finish. clearCache bypasses this check and calls
    // measureCacheUsage directly, because a count begun before the clearing would show the old
    // size.
    if (state.cacheLoading.get()) {
        co_return;
    }
    co_await measureCacheUsage();
}

QCoro::Task<> UserSettingController::measureCacheUsage()
{
    const QPointer<UserSettingController> self(this);
    // Each measurement takes a new number and only the newest may report. If measurement 4 is
    // still counting when 5 starts, 4 finds 5 here on its return and leaves both the size and the
    // loading flag to 5.
    const std::uint64_t generation = ++m_cacheMeasureGeneration;
    state.cacheLoading.set(true);
    state.cacheError.set(QString());
    const QString folder = StoragePaths::getDownloadsRootDir().value_or(QString());
    if (folder.isEmpty()) {
        state.cacheSizeBytes.set(0);
        state.cacheError.set(QStringLiteral("无法定位本地缓存目录"));
        state.cacheLoading.set(false);
        co_return;
    }
    // A downloads folder that does not exist yet is an empty cache, not an error.
    if (!QFileInfo::exists(folder)) {
        state.cacheSizeBytes.set(0);
        state.cacheLoading.set(false);
        co_return;
    }
    // Named first: a capturing lambda inside the await expression is destroyed twice by GCC 12.
    QFuture<settingcache::DirectorySize> measuring = runInBackground(&settingcache::computeDirectorySize, folder);
    const settingcache::DirectorySize size = co_await measuring;
    // `self` is tested first because the generation is a member and cannot be read once the
    // controller is gone.
    if (!self || generation != m_cacheMeasureGeneration) {
        co_return;
    }
    if (size.error.isEmpty()) {
        state.cacheSizeBytes.set(size.bytes);
    } else {
        // After a failed count the last known size stays and only the error text changes.
        state.cacheError.set(QStringLiteral("读取缓存大小失败：") + size.error);
    }
    state.cacheLoading.set(false);
}

// Asks first, then deletes on a worker, measures the folder again and reports by toast. Each await
// may outlive the page or the controller, so both are held weakly and tested again after it.
QCoro::Task<> UserSettingController::clearCache(QWidget* context)
{
    if (context == nullptr) {
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    const QPointer<QWidget> view(context);
    const bool confirmed = co_await confirm(context,
                                            QStringLiteral("清理缓存"),
                                            QStringLiteral("将清空应用本地缓存目录中的缓存文件，是否继续？"),
                                            {.confirmText = QStringLiteral("清理")});
    // The busy flag is tested after the dialog, not before it: two dialogs may be open at once,
    // and the second one confirmed must not start another deletion beside the first.
    if (!confirmed || !self || !view || state.cacheClearing.get()) {
        co_return;
    }
    state.cacheClearing.set(true);
    QString failure;
    if (const std::optional<QString> folder = StoragePaths::getDownloadsRootDir()) {
        // A large cache takes a while to delete: the window keeps answering and shows the clearing.
        QFuture<QString> clearing =
            runInBackground(&clearDownloads, *folder, EncryptedFileCacheService::leasedPlainWorkDirs());
        failure = co_await clearing;
        if (!self) {
            co_return;
        }
    }
    // The clearing flag still stands during this measurement, so another clearing cannot start
    // before the new size has been counted.
    if (failure.isEmpty()) {
        co_await measureCacheUsage();
    }
    if (!self) {
        co_return;
    }
    // The toast needs the widget it was asked from. The flag below is dropped even when that
    // widget has closed, or later clearings would be refused.
    if (view) {
        if (!failure.isEmpty()) {
            ToastService::error(QStringLiteral("清理失败：") + failure, view);
        } else {
            ToastService::success(QStringLiteral("缓存已清理"), view);
        }
    }
    state.cacheClearing.set(false);
}

void UserSettingController::loadAppVersion()
{
    m_appUpdateStatusService->loadCurrentVersion();
}

QCoro::Task<> UserSettingController::checkLatestAppVersion(bool silent)
{
    co_await m_appUpdateStatusService->checkLatestVersion(silent);
}

QString UserSettingController::appUpdateConfirmMessage(const QString& currentVersion,
                                                       const QString& latestVersion,
                                                       const QString& releaseNotes)
{
    const QString current = currentVersion.trimmed().isEmpty() ? QStringLiteral("-") : currentVersion.trimmed();
    const QString notes = releaseNotes.trimmed().isEmpty() ? QStringLiteral("暂无更新说明") : releaseNotes.trimmed();
    return QStringLiteral("当前版本：") + current + QStringLiteral("\n最新版本：") + latestVersion
           + QStringLiteral("\n\n更新说明：") + notes + QStringLiteral("\n\n确认后将下载更新包，")
           + AppUpdateStatusService::installFlowDescription();
}

QCoro::Task<> UserSettingController::confirmAndDownloadAppUpdate(QWidget* context)
{
    AppUpdateStatusService& updates = *m_appUpdateStatusService;
    // A download or installation already under way makes a second request end silently.
    if (updates.downloading.get() || updates.installing.get()) {
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    const QPointer<QWidget> view(context);
    // Without a release to offer, the flow ends here with no dialog and no message of its own.
    const std::optional<AppReleaseInfo> release = co_await updates.resolveAvailableRelease();
    if (!release || !self || !view) {
        co_return;
    }
    const QString message =
        appUpdateConfirmMessage(updates.currentVersion.get(), release->version, release->releaseNotes);
    const bool confirmed = co_await confirm(
        view,
        QStringLiteral("发现新版本"),
        message,
        {.cancelText = QStringLiteral("稍后"), .confirmText = QStringLiteral("确认更新"), .width = 820});
    if (!confirmed || !self || !view) {
        co_return;
    }
    // From here on only the update service is used and no member of this controller, so closing
    // the page does not stop the download. The service itself has to outlive this coroutine.
    // Installation starts only when the download reports success.
    if (co_await updates.downloadRelease(*release)) {
        co_await updates.startDownloadedUpdate();
    }
}

QCoro::Task<> UserSettingController::startDownloadedAppUpdate()
{
    co_await m_appUpdateStatusService->startDownloadedUpdate();
}

QCoro::Task<> UserSettingController::onGetErrorLogs()
{
    // Without access to the logs section no request is sent and the counts stay as they are.
    if (!canAccessSection(UserSettingSection::logs)) {
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    const std::optional<ExceptionLogStatsModel> stats = co_await ExceptionAPI::stats();
    // A failed request keeps what is shown: zero would claim a quiet day.
    if (!self || !stats) {
        co_return;
    }
    state.todayExceptionCount.set(stats->todayCount);
    state.unhandledExceptionCount.set(stats->unhandledCount);
    state.todayAffectedDeviceCount.set(stats->todayAffectedDevices);
}

QCoro::Task<> UserSettingController::showExceptionDailyDialog(QWidget* context,
                                                              std::optional<int> initialHandleStatusFilter)
{
    const QPointer<UserSettingController> self(this);
    AppModalDialogOptions options;
    options.barrierDismissible = true;
    // Black with an alpha of 153 out of 255 dims the page behind the dialog by 60 percent.
    options.barrierColor = QColor(0, 0, 0, 153);
    auto* content = new ExceptionDailyStatsDialog(initialHandleStatusFilter);
    // The content is sized from the window it will cover: that of `context`, or the active window
    // when there is no context. With neither, it keeps its own size.
    if (const QWidget* host = context != nullptr ? context->window() : QApplication::activeWindow()) {
        content->setFixedSize(ExceptionDailyStatsDialog::statsDialogSize(host->size()));
    }
    AppModalDialog* dialog = AppModalDialog::open(context, content, options);
    if (dialog == nullptr) {
        co_return;
    }
    dialog->setObjectName(QStringLiteral("ExceptionDailyDialog"));
    co_await dialog->result();
    // Handling records in the dialog changes the counts.
    if (self) {
        // The recount is detached, so whoever awaits the dialog is not held up by another request.
        detach(onGetErrorLogs());
    }
}

QCoro::Task<> UserSettingController::openDeviceAbnormalLogs(QWidget* context)
{
    co_await showExceptionDailyDialog(context);
}

QCoro::Task<> UserSettingController::refreshAboutAppSn(bool force)
{
    // One running read is enough unless `force` asks for another.
    if (state.aboutAppSnLoading.get() && !force) {
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    state.aboutAppSnLoading.set(true);
    QString appSn;
    try {
        // The service is a local of the coroutine and so lives in its frame until the snapshot has
        // arrived.
        AppSnService service;
        appSn = (co_await service.snapshot()).cn;
    } catch (const std::exception&) {
        // A failed read shows an empty text instead of keeping the earlier value.
        appSn.clear();
    }
    if (!self) {
        co_return;
    }
    state.aboutAppSn.set(appSn);
    state.aboutAppSnLoading.set(false);
}

QString UserSettingController::currentApiBaseUrl()
{
    // The address the HTTP client uses now wins; the one from the build settings fills in when the
    // client has none.
    const QString current = HttpUtil::instance().baseUrl().toString().trimmed();
    return current.isEmpty() ? QString::fromUtf8(build::apiBaseUrl) : current;
}

// Reduces an address to its bare host for resolveEndpointIp. A full URL is left to QUrl; anything
// else is cut by hand. "server:8080/api" parses with "server" as its scheme and no host, so it
// takes the manual path: "server:8080" before the slash, then "server" before the colon.
QString UserSettingController::normalizeEndpointHost(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
        return url.host(); // a bracketed IPv6 literal comes without its brackets
    }
    const QString part = trimmed.section(QLatin1Char('/'), 0, 0).trimmed();
    if (part.startsWith(QLatin1Char('['))) {
        // The colons inside the brackets belong to the host, so the closing bracket ends it and
        // not the first colon: "[a:b]:80" has its bracket at 4 and gives the three characters
        // "a:b". An unclosed bracket gives an empty host.
        const qsizetype close = part.indexOf(QLatin1Char(']'));
        return close > 0 ? part.mid(1, close - 1) : QString();
    }
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    return colon > 0 ? part.left(colon) : part;
}

QCoro::Task<QString> UserSettingController::resolveEndpointIp(QString host)
{
    if (host.isEmpty()) {
        co_return QString();
    }
    QHostAddress literal;
    // A host that is already an IP address needs no lookup and comes back in Qt's own notation.
    if (literal.setAddress(host)) {
        co_return literal.toString();
    }
    QList<QHostAddress> addresses;
    if (m_hostLookup) {
        QCoro::Task<QList<QHostAddress>> lookup = m_hostLookup(host);
        addresses = co_await std::move(lookup);
    }
    // The first IPv4 address is taken. A name that resolves to IPv6 alone gives an empty text, as
    // does a missing lookup function.
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    co_return ipv4 == addresses.end() ? QString() : ipv4->toString();
}

QCoro::Task<QList<QHostAddress>> UserSettingController::lookupHost(QString host)
{
    if (!m_hostLookup) {
        co_return QList<QHostAddress>{};
    }
    QCoro::Task<QList<QHostAddress>> lookup = m_hostLookup(std::move(host));
    co_return co_await std::move(lookup);
}

QCoro::Task<> UserSettingController::refreshAboutServerInfo(bool force)
{
    if (state.aboutServerInfoLoading.get() && !force) {
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    state.aboutServerInfoLoading.set(true);
    // The exception is held back until the loading flag is down and then passed to the caller.
    // Thrown straight on, it would leave the flag standing and block each later refresh that is
    // not forced.
    std::exception_ptr failure;
    QString ip;
    try {
        ip = co_await resolveEndpointIp(normalizeEndpointHost(currentApiBaseUrl()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A failed lookup keeps the earlier server info, while a lookup that finds no address counts
    // as a result and shows an empty one.
    if (!failure) {
        state.aboutServerInfo.set(AboutServerInfo{ip});
    }
    state.aboutServerInfoLoading.set(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace qv
