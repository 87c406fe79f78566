#pragma once

#include "toolkit/observable.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qv {

// What the frame asks of code outside it: the update-state service, the updater's ready report and
// the controllers and pages of the seven page entries. The start-up code installs the station's
// own; until then recording stand-ins answer, so the frame runs and can be tested on its own.
struct ApplicationFrameHooks
{
    // The update-state service's update-available flag (badge on "设置"); never null once installed.
    const Observable<bool>* updateAvailable = nullptr;
    // Silent update check, at most once per run; not awaited.
    std::function<void()> checkLatestVersionOnce;
    // Reports readiness to an updater that started this run.
    std::function<void(const QString& route)> markReadyAfterFirstFrame;

    // The eight lazy registrations that follow ApplicationController in the route's binding, in order.
    std::function<void()> registerPageControllers;
    // Index 0: the home's reload of rooms and devices (started, not awaited).
    std::function<void()> reloadHome;
    // Index 1 and 2: the administration centre's and the upload page's resume.
    std::function<void()> resumeAdministration;
    std::function<void()> resumeUpload;
    // The report page's visibility notice; does nothing when its controller is not registered.
    std::function<void(bool visible)> reportVisibilityChanged;
    // The settings page's resume; does nothing when its controller is not registered.
    std::function<void()> resumeUserSettings;
    // Builds the page of an index once; `active` is the page's active flag (used by the Bluetooth
    // preview and help pages).
    std::function<QWidget*(int index, const Observable<bool>& active)> buildPage;
};

// The installed hooks; unset members fall back to the stand-ins.
[[nodiscard]] const ApplicationFrameHooks& applicationFrameHooks();
void setApplicationFrameHooks(ApplicationFrameHooks hooks);

// The recording stand-in of the update-state service (tests and a station without the updater).
struct ApplicationUpdateStandIn
{
    Observable<bool> updateAvailable{false};
    int checkCount = 0;
    QStringList readyRoutes;
};

[[nodiscard]] ApplicationUpdateStandIn& applicationUpdateStandIn();

} // namespace qv
