/*
 * Keeps one process-wide set of frame hooks that start-up code fills and the frame reads back. The
 * check for unset members works on that same set, so it has to run after the hooks are installed.
 */
#include "application_frame_hooks.h"

#include "toolkit/exception.h"

namespace qv {

namespace {

ApplicationFrameHooks& installedFrameHooks()
{
    // Built empty on the first call, so a caller running during static initialisation still gets a
    // constructed object.
    static ApplicationFrameHooks hooks;
    return hooks;
}

} // namespace

const ApplicationFrameHooks& applicationFrameHooks()
{
    return installedFrameHooks();
}

void setApplicationFrameHooks(ApplicationFrameHooks hooks)
{
    // Assigns into the same object, so references handed out earlier stay valid and see the new
    // hooks.
    installedFrameHooks() = std::move(hooks);
}

QStringList missingApplicationFrameHooks()
{
    const ApplicationFrameHooks& hooks = installedFrameHooks();
    QStringList missing;
    const auto check = [&missing](bool isSet, const char* name) {
        if (!isSet) {
            missing << QString::fromLatin1(name);
        }
    };
    check(hooks.updateAvailable != nullptr, "updateAvailable");
    // std::function converts to bool only explicitly, hence the cast.
    check(bool(hooks.checkLatestVersionOnce), "checkLatestVersionOnce");
    check(bool(hooks.markReadyAfterFirstFrame), "markReadyAfterFirstFrame");
    check(bool(hooks.registerPageControllers), "registerPageControllers");
    check(bool(hooks.reloadHome), "reloadHome");
    check(bool(hooks.resumeAdministration), "resumeAdministration");
    check(bool(hooks.resumeUpload), "resumeUpload");
    check(bool(hooks.reportVisibilityChanged), "reportVisibilityChanged");
    check(bool(hooks.resumeUserSettings), "resumeUserSettings");
    for (int i = 0; i < applicationPageCount; ++i) {
        // An empty builder at index 6 adds "pages[6]".
        if (!hooks.pages[static_cast<std::size_t>(i)]) {
            missing << QStringLiteral("pages[%1]").arg(i);
        }
    }
    return missing;
}

void requireApplicationFrameHooks()
{
    const QStringList missing = missingApplicationFrameHooks();
    if (!missing.isEmpty()) {
        throw StateError(QStringLiteral("application frame hooks not installed: ")
                         + missing.join(QStringLiteral(", ")));
    }
}

} // namespace qv
