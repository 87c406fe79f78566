#include "main.h"

#include "app_root.h"
#include "common/langs/qt_translations.h"
#include "common/routers/app_hooks.h"
#include "common/services/app_update_status_service.h"
#include "common/services/emergency_audit_service.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/services/windows_native_service.h"
#include "common/services/windows_update_ready_reporter.h"
#include "common/style/app_theme.h"
#include "common/utils/common_util.h"
#include "common/utils/file_saver_access.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "common/utils/user_error_text.h"
#include "common/widgets/error_view.h"
#include "core/livekit/hex_data_receiver.h"
#include "engine/app_host.h"
#include "global/global.h"
#include "global/global_error_log.h"
#include "global/window_sizing.h"
#include "pages/admin_center/admin_center_pages.h"
#include "pages/application/application_frame_hooks.h"
#include "pages/bluetooth_preview/bluetooth_preview_hooks.h"
#include "pages/frame/entry_hooks.h"
#include "pages/help/help_page_hooks.h"
#include "pages/main/home_page_hooks.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/report_page_hooks.h"
#include "pages/report/upload_main/upload_main_hooks.h"
#include "pages/setting/user_setting_page_hooks.h"
#include "plugins/file_saver/file_saver.h"
#include "plugins/live_stream_client/live_stream_client.h"
#include "plugins/platform_device_id/platform_device_id.h"
#include "plugins/screen_retriever/screen_retriever.h"
#include "plugins/window_manager/window_manager.h"
#include "toolkit/detach.h"

#include <QDir>
#include <QTimer>

#include <chrono>

namespace qv {

namespace {

// Plain working copies left by an earlier run hold decrypted patient data; they go soon after the
// window shows, late enough not to slow the first frame.
void schedulePlainWorkCleanup()
{
    QTimer::singleShot(std::chrono::seconds(3), [] {
        detach(EncryptedFileCacheService::cleanupPlainWorkRoot());
        // A report export killed with its save dialog open left its temporary copy behind.
        detach(ReportMainController::removeStaleReportPdfTempCopies());
    });
}

// Qt's own dialogs in Chinese, and the station's font from its assets, before the first widget.
void installLanguageAndFonts(engine::AppHost* host)
{
    if (!installQtChineseTranslations()) {
        writeUserErrorLog(QStringLiteral("start-up"), QStringLiteral("Qt's Chinese translations are not installed"));
    }
    if (host == nullptr) {
        return;
    }
    const QString fonts = QDir(QString::fromStdString(host->assetsPath())).filePath(QStringLiteral("fonts"));
    if (AppTheme::registerAssetFonts(fonts) < 2) {
        writeUserErrorLog(QStringLiteral("start-up"), QStringLiteral("font assets missing in ") + fonts);
    }
}

QCoro::Task<> runStartSteps(engine::AppHost* host, QStringList arguments)
{
    installLanguageAndFonts(host);
    // Before anything can send a request or start the idle countdown.
    installAppHooks();
    EntryPageHooks::setHooks({
        .startRuntimeInitialization =
            [](bool restartAutoLogoutTimer, std::optional<int> loginTraceId) {
                Global::startRuntimeInitializationInBackground(loginTraceId, restartAutoLogoutTimer);
            },
        .flushPendingEmergencyAudit = [] { EmergencyAuditService::flushPendingBestEffort(); },
        .markReadyAfterFirstFrame =
            [](const QString& route) { WindowsUpdateReadyReporter::markReadyAfterFirstFrame(route); },
    });
    if (host) {
        setPlatformDeviceIdProvider(host->plugins().lookup<plugins::PlatformDeviceId>());
        setFileSaver(host->plugins().lookup<plugins::FileSaver>());
        HexDataReceiver::setLiveStreamClient(host->plugins().lookup<plugins::LiveStreamClient>());
    }
    WindowsUpdateReadyReporter::initialize(arguments);
    co_await Global::initBase();
    AppUpdateStatusService& updates = AppUpdateStatusService::ensureRegistered();
    setApplicationFrameHooks({
        .updateAvailable = &updates.hasUpdate,
        .checkLatestVersionOnce = [&updates] { detach(updates.checkLatestVersionOnce()); },
        .markReadyAfterFirstFrame =
            [](const QString& route) { WindowsUpdateReadyReporter::markReadyAfterFirstFrame(route); },
    });
    installHomePageHooks();
    installAdminCenterHooks();
    installUploadPageHooks();
    installUserSettingPageHooks();
    installReportPageHooks();
    installBluetoothPreviewPageHooks();
    installHelpPageHooks();
    // An entry or notice left out above stops the start here, with the error record, rather than
    // in front of a nurse at a dead entry.
    requireEntryPageHooks();
    requireApplicationFrameHooks();

    auto* screens = host ? host->plugins().lookup<plugins::ScreenRetriever>() : nullptr;
    auto* windows = host ? host->plugins().lookup<plugins::WindowManager>() : nullptr;
    QSizeF screenSize;
    if (screens) {
        if (const auto display = screens->primaryDisplay()) {
            screenSize = display->visibleSize.value_or(display->size);
        }
    }
    const WindowsWindowSizing sizing = resolveWindowsWindowSizing(screenSize);
    if (windows) {
        windows->ensureInitialized();
        plugins::WindowOptions options;
        options.size = sizing.initialSize;
        options.center = true;
        options.minimumSize = sizing.minimumSize;
        options.title = Global::appDisplayName();
        windows->waitUntilReadyToShow(options, [windows] {
            windows->show();
            windows->focus();
        });
    }

    LoggerFile::instance();
    QStringList quoted;
    for (const QString& argument : arguments) {
        quoted << QLatin1Char('"') + LogRedaction::sanitizeText(argument) + QLatin1Char('"');
    }
    LoggerFile::startup(QStringLiteral("[APP_START] name=%1 argc=%2 args=[%3]")
                            .arg(Global::appDisplayName())
                            .arg(arguments.size())
                            .arg(quoted.join(QLatin1Char(','))));

    if (host) {
        host->setRootWidget(new MyApp);
        host->addPostFrameCallback(schedulePlainWorkCleanup);
    }
}

QCoro::Task<> startUp(engine::AppHost* host, QStringList arguments)
{
    try {
        co_await runStartSteps(host, std::move(arguments));
    } catch (...) {
        // A failed step (malformed preferences, refused secure storage) would leave a window that
        // never shows and a process that never ends: the window shows the error record instead.
        const std::exception_ptr error = std::current_exception();
        writeGlobalErrorLog(error);
        if (host) {
            host->setRootWidget(new ErrorView(globalErrorRecordFor(error)));
        }
    }
}

} // namespace

void appMain(engine::AppHost* host, const QStringList& arguments)
{
    Global::setHost(host);
    WindowsNativeService::setMessenger(host ? &host->messenger() : nullptr);
    runWithGlobalErrorHandling([&] { detach(startUp(host, arguments)); });
}

} // namespace qv
