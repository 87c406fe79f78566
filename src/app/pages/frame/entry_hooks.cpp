/*
 * Keeps one process-wide set of entry hooks and forwards each call to the hook of the same name.
 * setHooks() fills the set, the three forwarding calls skip an empty std::function, and
 * requireEntryPageHooks() turns an incomplete set into an exception.
 */
#include "entry_hooks.h"

#include "toolkit/exception.h"

namespace qv {

namespace {

EntryHooks& hooks()
{
    static EntryHooks current;
    return current;
}

} // namespace

void EntryPageHooks::setHooks(EntryHooks newHooks)
{
    // Replaces the whole set, so a member left empty in newHooks is unset even if it held a
    // function before.
    hooks() = std::move(newHooks);
}

void EntryPageHooks::startRuntimeInitialization(bool restartAutoLogoutTimer, std::optional<int> loginTraceId)
{
    if (hooks().startRuntimeInitialization) {
        hooks().startRuntimeInitialization(restartAutoLogoutTimer, loginTraceId);
    }
}

void EntryPageHooks::flushPendingEmergencyAudit()
{
    if (hooks().flushPendingEmergencyAudit) {
        hooks().flushPendingEmergencyAudit();
    }
}

void EntryPageHooks::markReadyAfterFirstFrame(const QString& route)
{
    if (hooks().markReadyAfterFirstFrame) {
        hooks().markReadyAfterFirstFrame(route);
    }
}

QStringList EntryPageHooks::missingHooks()
{
    QStringList missing;
    if (!hooks().startRuntimeInitialization) {
        missing << QStringLiteral("startRuntimeInitialization");
    }
    if (!hooks().flushPendingEmergencyAudit) {
        missing << QStringLiteral("flushPendingEmergencyAudit");
    }
    if (!hooks().markReadyAfterFirstFrame) {
        missing << QStringLiteral("markReadyAfterFirstFrame");
    }
    return missing;
}

void requireEntryPageHooks()
{
    const QStringList missing = EntryPageHooks::missingHooks();
    if (!missing.isEmpty()) {
        // With only the first hook set, the message ends in "flushPendingEmergencyAudit,
        // markReadyAfterFirstFrame".
        throw StateError(QStringLiteral("entry page hooks not installed: ") + missing.join(QStringLiteral(", ")));
    }
}

} // namespace qv
