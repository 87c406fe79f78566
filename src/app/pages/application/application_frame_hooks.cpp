#include "application_frame_hooks.h"

#include "common/style/app_theme.h"
#include "pages/help/manual_reader.h"
#include "placeholder_page_controller.h"
#include "toolkit/service_registry.h"

#include <QPainter>

#include <memory>

namespace qv {

namespace {

using application::PlaceholderPageController;

// The binding's eight page controllers after ApplicationController, in their order.
const QStringList& boundControllerNames()
{
    static const QStringList names = {
        QStringLiteral("MainController"),
        QStringLiteral("UploadMainController"),
        QStringLiteral("SettingMainController"),
        QStringLiteral("WardListController"),
        QStringLiteral("RoomListController"),
        QStringLiteral("DeviceListController"),
        QStringLiteral("UserListController"),
        QStringLiteral("PatientListController"),
    };
    return names;
}

void recordOn(const QString& name, const QString& call, bool createIfMissing)
{
    auto* controller = createIfMissing ? &registry().find<PlaceholderPageController>(name)
                                       : registry().tryFind<PlaceholderPageController>(name);
    if (controller != nullptr) {
        controller->record(call);
    }
}

QWidget* buildPlaceholderPage(int index, const Observable<bool>& active)
{
    if (index == 6) {
        return new HelpPage(active);
    }
    static const QStringList labels = {
        QStringLiteral("主页"),
        QStringLiteral("后台管理"),
        QStringLiteral("数据中心"),
        QStringLiteral("在线分析"),
        QStringLiteral("蓝牙预览"),
        QStringLiteral("设置"),
        QStringLiteral("帮助中心"),
    };
    // The report and settings pages register their own controllers when they are built.
    if (index == 3) {
        registry().put(std::make_shared<PlaceholderPageController>(QStringLiteral("ReportMainController")),
                       QStringLiteral("ReportMainController"));
    } else if (index == 5) {
        registry().put(std::make_shared<PlaceholderPageController>(QStringLiteral("UserSettingController")),
                       QStringLiteral("UserSettingController"));
    }
    auto* page = new application::PlaceholderPage(labels.value(index));
    page->setObjectName(QStringLiteral("application-page-") + QString::number(index));
    return page;
}

ApplicationFrameHooks standInHooks()
{
    ApplicationFrameHooks hooks;
    hooks.updateAvailable = &applicationUpdateStandIn().updateAvailable;
    hooks.checkLatestVersionOnce = [] { ++applicationUpdateStandIn().checkCount; };
    hooks.markReadyAfterFirstFrame = [](const QString& route) { applicationUpdateStandIn().readyRoutes.append(route); };
    hooks.registerPageControllers = [] {
        for (const QString& name : boundControllerNames()) {
            registry().lazyPut<PlaceholderPageController>(
                [name] { return std::make_shared<PlaceholderPageController>(name); }, name);
        }
    };
    hooks.reloadHome = [] { recordOn(QStringLiteral("MainController"), QStringLiteral("asyncLoadAllData"), true); };
    hooks.resumeAdministration = [] {
        recordOn(QStringLiteral("SettingMainController"), QStringLiteral("onResume"), true);
    };
    hooks.resumeUpload = [] { recordOn(QStringLiteral("UploadMainController"), QStringLiteral("onResume"), true); };
    hooks.reportVisibilityChanged = [](bool visible) {
        recordOn(QStringLiteral("ReportMainController"),
                 QStringLiteral("onApplicationVisibilityChanged(%1)").arg(visible ? "true" : "false"),
                 false);
    };
    hooks.resumeUserSettings = [] {
        recordOn(QStringLiteral("UserSettingController"), QStringLiteral("onResume"), false);
    };
    hooks.buildPage = buildPlaceholderPage;
    return hooks;
}

ApplicationFrameHooks& installed()
{
    static ApplicationFrameHooks hooks = standInHooks();
    return hooks;
}

} // namespace

const ApplicationFrameHooks& applicationFrameHooks()
{
    return installed();
}

void setApplicationFrameHooks(ApplicationFrameHooks hooks)
{
    const ApplicationFrameHooks standIn = standInHooks();
    auto fill = [](auto& member, const auto& fallback) {
        if (!member) {
            member = fallback;
        }
    };
    fill(hooks.updateAvailable, standIn.updateAvailable);
    fill(hooks.checkLatestVersionOnce, standIn.checkLatestVersionOnce);
    fill(hooks.markReadyAfterFirstFrame, standIn.markReadyAfterFirstFrame);
    fill(hooks.registerPageControllers, standIn.registerPageControllers);
    fill(hooks.reloadHome, standIn.reloadHome);
    fill(hooks.resumeAdministration, standIn.resumeAdministration);
    fill(hooks.resumeUpload, standIn.resumeUpload);
    fill(hooks.reportVisibilityChanged, standIn.reportVisibilityChanged);
    fill(hooks.resumeUserSettings, standIn.resumeUserSettings);
    fill(hooks.buildPage, standIn.buildPage);
    installed() = std::move(hooks);
}

ApplicationUpdateStandIn& applicationUpdateStandIn()
{
    static ApplicationUpdateStandIn standIn;
    return standIn;
}

namespace application {

PlaceholderPage::PlaceholderPage(QString label, QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
{
}

void PlaceholderPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x9C, 0xA3, 0xAF));
    painter.setFont(AppTheme::font(28));
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

} // namespace application

} // namespace qv
