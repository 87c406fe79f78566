#pragma once

#include "toolkit/observable.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QWidget;

namespace qv {

// The frame's entries in the sidebar's order; the help page is the last.
inline constexpr int applicationPageCount = 7;

// Builds the page of one entry, once; `active` is the page's active flag (used by the Bluetooth
// preview and help pages).
using ApplicationPageBuilder = std::function<QWidget*(const Observable<bool>& active)>;

// What the frame asks of code outside it: the update-state service, the updater's ready report and
// the controllers and pages of the seven entries. The start-up code installs every member before
// the first window; one left unset is a fault of the build, which the start-up refuses. A new
// member is named in missingApplicationFrameHooks() too.
struct ApplicationFrameHooks
{
    // The update-state service's update-available flag (badge on "设置").
    const Observable<bool>* updateAvailable = nullptr;
    // Silent update check, at most once per run; not awaited.
    std::function<void()> checkLatestVersionOnce;
    // Reports readiness to an updater that started this run.
    std::function<void(const QString& route)> markReadyAfterFirstFrame;

    // The lazy registrations of the page controllers that follow ApplicationController in the
    // route's binding.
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
    // The page of each entry, by its index.
    std::array<ApplicationPageBuilder, applicationPageCount> pages;
};

[[nodiscard]] const ApplicationFrameHooks& applicationFrameHooks();
// Replaces the installed hooks whole; a member left unset stays unset.
void setApplicationFrameHooks(ApplicationFrameHooks hooks);

// The installed hooks' unset members in declaration order, e.g. "reloadHome", "pages[6]".
[[nodiscard]] QStringList missingApplicationFrameHooks();

// Throws a StateError naming every unset member, so a start-up that forgot one ends in the error
// record instead of a frame with a dead entry.
void requireApplicationFrameHooks();

} // namespace qv
