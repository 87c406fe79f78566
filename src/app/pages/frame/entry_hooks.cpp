#include "entry_hooks.h"

#include "common/utils/log_redaction.h"

namespace qv {

namespace {

EntryHooks& hooks()
{
    static EntryHooks current;
    return current;
}

QStringList& recorded()
{
    static QStringList calls;
    return calls;
}

} // namespace

void EntryPageHooks::setHooks(EntryHooks newHooks)
{
    hooks() = std::move(newHooks);
}

void EntryPageHooks::startRuntimeInitialization(bool restartAutoLogoutTimer, std::optional<int> loginTraceId)
{
    if (hooks().startRuntimeInitialization) {
        hooks().startRuntimeInitialization(restartAutoLogoutTimer, loginTraceId);
        return;
    }
    recorded() << QStringLiteral("startRuntimeInitialization restart=%1 trace=%2")
                      .arg(boolText(restartAutoLogoutTimer),
                           loginTraceId ? QString::number(*loginTraceId) : QStringLiteral("none"));
}

void EntryPageHooks::flushPendingEmergencyAudit()
{
    if (hooks().flushPendingEmergencyAudit) {
        hooks().flushPendingEmergencyAudit();
        return;
    }
    recorded() << QStringLiteral("flushPendingEmergencyAudit");
}

void EntryPageHooks::markReadyAfterFirstFrame(const QString& route)
{
    if (hooks().markReadyAfterFirstFrame) {
        hooks().markReadyAfterFirstFrame(route);
        return;
    }
    recorded() << QStringLiteral("markReadyAfterFirstFrame ") + route;
}

QStringList EntryPageHooks::recordedCalls()
{
    return recorded();
}

void EntryPageHooks::clearRecordedCalls()
{
    recorded().clear();
}

} // namespace qv
