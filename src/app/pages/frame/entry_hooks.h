#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qv {

// What the entry pages start on their way into the application: the runtime initialisation, the
// upload of emergency audit events still pending, and the ready report of a finished update. Each
// belongs to its own service; until one is set, a stand-in records the call, so the entry pages
// run (and can be checked) without them.
struct EntryHooks
{
    std::function<void(bool restartAutoLogoutTimer, std::optional<int> loginTraceId)> startRuntimeInitialization;
    std::function<void()> flushPendingEmergencyAudit;
    std::function<void(const QString& route)> markReadyAfterFirstFrame;
};

class EntryPageHooks
{
public:
    EntryPageHooks() = delete;

    // Unset members keep their recording stand-ins.
    static void setHooks(EntryHooks hooks);

    static void startRuntimeInitialization(bool restartAutoLogoutTimer = false,
                                           std::optional<int> loginTraceId = std::nullopt);
    static void flushPendingEmergencyAudit();
    static void markReadyAfterFirstFrame(const QString& route);

    // The calls the stand-ins saw, oldest first, e.g. "startRuntimeInitialization restart=true trace=3".
    [[nodiscard]] static QStringList recordedCalls();
    static void clearRecordedCalls();
};

} // namespace qv
