#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace qv {

// Timing of one sign-in, from the submit to the application's first frame and the end of the
// runtime initialisation, written as "[LOGIN_PERF] trace=..." lines of the start-up log.
class LoginPerformanceTrace
{
public:
    static int begin();
    static void markAuthApiCompleted(int traceId, qint64 stageElapsedMs, bool success);
    static void markNavigationDispatched(int traceId);
    static void finishWithoutApplication(int traceId, const QString& result);
    static void markRuntimeInitializationDispatched(int traceId);
    static void markRuntimeInitializationCompleted(int traceId, const QString& status);
    static void markApplicationFirstFrame();

    // Forgets the counter and the active trace (tests).
    static void resetForTesting();

    struct ActiveTrace
    {
        int id = 0;
        // Monotonic time of the submit; elapsed times follow the replaceable clock.
        std::chrono::microseconds startedAt{0};
        std::optional<qint64> runtimeDispatchedAtMs;
        bool firstFrameSeen = false;
        bool runtimeCompleted = false;
    };

private:
    static ActiveTrace* active(int traceId);
    static void write(const ActiveTrace& trace, const QString& event);
    static qint64 elapsedMs(const ActiveTrace& trace);
};

} // namespace qv
