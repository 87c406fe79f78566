#pragma once

#include "pages/application/application_frame_hooks.h"
#include "toolkit/controller.h"
#include "toolkit/observable.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QString>
#include <QStringList>

#include <memory>

namespace qv::test {

// Stands in for the controller of a page the frame does not own (registered under its real
// class's name as tag) and records what the frame asks of it. Header-only, so no meta-object of
// its own.
class StandInPageController : public Controller
{
public:
    explicit StandInPageController(QString name)
        : m_name(std::move(name))
    {
    }

    [[nodiscard]] const QString& name() const
    {
        return m_name;
    }

    void record(const QString& call)
    {
        m_calls.append(call);
    }

    [[nodiscard]] const QStringList& calls() const
    {
        return m_calls;
    }

    // The calls recorded on the stand-in registered under the name; none when there is none.
    [[nodiscard]] static QStringList callsOf(const QString& name)
    {
        auto* controller = registry().tryFind<StandInPageController>(name);
        return controller != nullptr ? controller->calls() : QStringList{};
    }

private:
    QString m_name;
    QStringList m_calls;
};

// For its lifetime every hook of the application frame is a recording stand-in: the update state
// is the members below, the page controllers are StandInPageControllers and each entry's page is
// its label. The hooks found before come back at the end. A test installs real pages on top
// (installReportPageHooks() and the like) and the frame builds those instead.
// Declare it before the root view that builds the frame: the sidebar keeps the update flag.
class ApplicationFrameStandIns
{
public:
    ApplicationFrameStandIns()
        : m_previous(applicationFrameHooks())
    {
        setApplicationFrameHooks(standInHooks());
    }

    ~ApplicationFrameStandIns()
    {
        setApplicationFrameHooks(std::move(m_previous));
    }

    ApplicationFrameStandIns(const ApplicationFrameStandIns&) = delete;
    ApplicationFrameStandIns& operator=(const ApplicationFrameStandIns&) = delete;

    // The controllers the frame's binding registers after ApplicationController, in order.
    [[nodiscard]] static QStringList boundControllerNames()
    {
        return {
            QStringLiteral("MainController"),
            QStringLiteral("UploadMainController"),
            QStringLiteral("SettingMainController"),
            QStringLiteral("WardListController"),
            QStringLiteral("RoomListController"),
            QStringLiteral("DeviceListController"),
            QStringLiteral("UserListController"),
            QStringLiteral("PatientListController"),
        };
    }

    Observable<bool> updateAvailable{false};
    int checkCount = 0;
    QStringList readyRoutes;

private:
    // The report and settings pages register their controllers when they are built, so their
    // notices reach a stand-in only once its page exists.
    static void recordOnStandIn(const QString& name, const QString& call, bool createIfMissing)
    {
        auto* controller = createIfMissing ? &registry().find<StandInPageController>(name)
                                           : registry().tryFind<StandInPageController>(name);
        if (controller != nullptr) {
            controller->record(call);
        }
    }

    static QWidget* standInPage(int index)
    {
        static const QStringList labels = {
            QStringLiteral("主页"),
            QStringLiteral("后台管理"),
            QStringLiteral("数据中心"),
            QStringLiteral("在线分析"),
            QStringLiteral("蓝牙预览"),
            QStringLiteral("设置"),
            QStringLiteral("帮助中心"),
        };
        if (index == 3 || index == 5) {
            const QString name =
                index == 3 ? QStringLiteral("ReportMainController") : QStringLiteral("UserSettingController");
            registry().put(std::make_shared<StandInPageController>(name), name);
        }
        auto* page = new QLabel(labels.value(index));
        page->setObjectName(QStringLiteral("application-page-") + QString::number(index));
        page->setAlignment(Qt::AlignCenter);
        return page;
    }

    ApplicationFrameHooks standInHooks()
    {
        ApplicationFrameHooks hooks;
        hooks.updateAvailable = &updateAvailable;
        hooks.checkLatestVersionOnce = [this] { ++checkCount; };
        hooks.markReadyAfterFirstFrame = [this](const QString& route) { readyRoutes.append(route); };
        hooks.registerPageControllers = [] {
            for (const QString& name : boundControllerNames()) {
                registry().lazyPut<StandInPageController>(
                    [name] { return std::make_shared<StandInPageController>(name); }, name);
            }
        };
        hooks.reloadHome = [] {
            recordOnStandIn(QStringLiteral("MainController"), QStringLiteral("asyncLoadAllData"), true);
        };
        hooks.resumeAdministration = [] {
            recordOnStandIn(QStringLiteral("SettingMainController"), QStringLiteral("onResume"), true);
        };
        hooks.resumeUpload = [] {
            recordOnStandIn(QStringLiteral("UploadMainController"), QStringLiteral("onResume"), true);
        };
        hooks.reportVisibilityChanged = [](bool visible) {
            recordOnStandIn(QStringLiteral("ReportMainController"),
                            QStringLiteral("onApplicationVisibilityChanged(%1)").arg(visible ? "true" : "false"),
                            false);
        };
        hooks.resumeUserSettings = [] {
            recordOnStandIn(QStringLiteral("UserSettingController"), QStringLiteral("onResume"), false);
        };
        for (int i = 0; i < applicationPageCount; ++i) {
            hooks.pages[static_cast<std::size_t>(i)] = [i](const Observable<bool>&) { return standInPage(i); };
        }
        return hooks;
    }

    ApplicationFrameHooks m_previous;
};

} // namespace qv::test
