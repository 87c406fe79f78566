#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qv {

// What the entry pages start on their way into the application: the runtime initialisation, the
// upload of emergency audit events still pending, and the ready report of a finished update. Each
// belongs to its own service, which the start-up installs before any entry page shows.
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

    static void setHooks(EntryHooks hooks);

    // An unset hook is skipped: only an entry page built alone in a test runs without them.
    static void startRuntimeInitialization(bool restartAutoLogoutTimer = false,
                                           std::optional<int> loginTraceId = std::nullopt);
    static void flushPendingEmergencyAudit();
    static void markReadyAfterFirstFrame(const QString& route);

    // The names of the members not set, in declaration order.
    [[nodiscard]] static QStringList missingHooks();
};

// Throws StateError naming every unset entry hook: an entry page would otherwise sign a nurse in
// without starting the station behind it.
void requireEntryPageHooks();

} // namespace qv
