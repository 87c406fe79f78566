/*
 * Follows one sign-in at a time through its stages and writes a start-up log line for each. begin
 * opens a trace in a single shared slot and returns its id, which the later calls must pass back;
 * a call with an outdated id does nothing. The slot is freed by finishWithoutApplication, or once
 * both the first frame and the end of the runtime initialisation have been seen, in either order.
 */
#include "login_performance_trace.h"

#include "common_util.h"
#include "logger_file.h"
#include "toolkit/clock.h"

namespace qv {

namespace {

int traceCounter = 0;

std::optional<LoginPerformanceTrace::ActiveTrace>* activeSlot()
{
    static std::optional<LoginPerformanceTrace::ActiveTrace> slot;
    return &slot;
}

} // namespace

LoginPerformanceTrace::ActiveTrace* LoginPerformanceTrace::active(int traceId)
{
    auto& slot = *activeSlot();
    return slot && slot->id == traceId ? &*slot : nullptr;
}

qint64 LoginPerformanceTrace::elapsedMs(const ActiveTrace& trace)
{
    return millisecondsSince(trace.startedAt);
}

void LoginPerformanceTrace::write(const ActiveTrace& trace, const QString& event)
{
    LoggerFile::startup(QStringLiteral("[LOGIN_PERF] trace=%1 platform=%2 %3 totalElapsedMs=%4")
                            .arg(trace.id)
                            .arg(getPlatformName(), event)
                            .arg(elapsedMs(trace)));
}

int LoginPerformanceTrace::begin()
{
    auto& slot = *activeSlot();
    // A trace still open is logged as superseded, then replaced; its id no longer matches from
    // here on.
    if (slot) {
        write(*slot, QStringLiteral("event=superseded"));
    }
    ActiveTrace trace;
    // Counts up from 1, so the default id 0 never belongs to a trace that was begun.
    trace.id = ++traceCounter;
    trace.startedAt = clock().monotonic();
    slot = std::move(trace);
    write(*slot, QStringLiteral("event=submit"));
    return slot->id;
}

void LoginPerformanceTrace::markAuthApiCompleted(int traceId, qint64 stageElapsedMs, bool success)
{
    if (auto* trace = active(traceId)) {
        write(*trace,
              QStringLiteral("event=auth_api_complete result=%1 stageElapsedMs=%2")
                  .arg(success ? QStringLiteral("success") : QStringLiteral("failed"))
                  .arg(stageElapsedMs));
    }
}

void LoginPerformanceTrace::markNavigationDispatched(int traceId)
{
    if (auto* trace = active(traceId)) {
        write(*trace, QStringLiteral("event=navigation_dispatched"));
    }
}

void LoginPerformanceTrace::finishWithoutApplication(int traceId, const QString& result)
{
    if (auto* trace = active(traceId)) {
        write(*trace, QStringLiteral("event=finished_without_application result=") + result);
        activeSlot()->reset();
    }
}

void LoginPerformanceTrace::markRuntimeInitializationDispatched(int traceId)
{
    if (auto* trace = active(traceId)) {
        // Stored relative to the submit, so the stage time is a plain difference of two elapsed
        // times.
        trace->runtimeDispatchedAtMs = elapsedMs(*trace);
        write(*trace, QStringLiteral("event=runtime_init_dispatched"));
    }
}

void LoginPerformanceTrace::markRuntimeInitializationCompleted(int traceId, const QString& status)
{
    auto* trace = active(traceId);
    // Only the first completion counts; a repeat would log the stage twice.
    if (!trace || trace->runtimeCompleted) {
        return;
    }
    trace->runtimeCompleted = true;
    // Dispatched at 120 ms and completed at 450 ms gives a stage of 330; without a recorded
    // dispatch the stage is 0.
    const qint64 stage = trace->runtimeDispatchedAtMs ? elapsedMs(*trace) - *trace->runtimeDispatchedAtMs : 0;
    write(*trace, QStringLiteral("event=runtime_init_complete status=%1 stageElapsedMs=%2").arg(status).arg(stage));
    if (trace->firstFrameSeen) {
        activeSlot()->reset();
    }
}

void LoginPerformanceTrace::markApplicationFirstFrame()
{
    auto& slot = *activeSlot();
    // Takes no id: the frame is credited to whichever trace is open, and later frames are ignored.
    if (!slot || slot->firstFrameSeen) {
        return;
    }
    slot->firstFrameSeen = true;
    write(*slot, QStringLiteral("event=application_first_frame"));
    // Whichever of the two end events comes second frees the slot.
    if (slot->runtimeCompleted) {
        slot.reset();
    }
}

void LoginPerformanceTrace::resetForTesting()
{
    traceCounter = 0;
    activeSlot()->reset();
}

} // namespace qv
