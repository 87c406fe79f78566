/*
 * Waits inside a session switch for the review controller's cache build and turns the build's
 * progress into the switch bar, the overlay and diagnostic lines. A detached watcher awaits the
 * build and leaves its answer or exception in a shared record, while the wait itself polls
 * progress on a timer that the watcher can cut short. The epoch passed in is compared with the
 * current switch epoch, so a wait whose switch has been replaced returns quietly. Once the answer
 * is in, a thrown error, a false answer and an error text held by the review controller each
 * become an exception for the caller.
 */
#include "pages/report/report_main/controller/report_metrics_math.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "report_main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace qv {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The cache build did not end within the review controller's limit.
class SessionCacheBuildTimeout : public Exception
{
public:
    explicit SessionCacheBuildTimeout(const QString& message)
        : Exception(message, QStringLiteral("TimeoutException: "))
    {
    }
};

// Reals of the diagnostic lines: four decimals, "NaN" for not-a-number.
QVariant fixed4(double value)
{
    return std::isnan(value) ? QStringLiteral("NaN") : QString::number(value, 'f', 4);
}

// The build's answer as it arrives, and the poll it should cut short.
struct BuildWatch
{
    // Empty while the build runs. A build that threw leaves false here and its exception in the
    // field below, so the exception has to be looked at first.
    std::optional<bool> answer;
    std::exception_ptr error;
    std::shared_ptr<Gate> wake;
};

// Both arguments are taken by value because this coroutine runs detached: its frame keeps the
// record alive even after the waiting side has returned. It touches no controller member for the
// same reason.
QCoro::Task<> watchBuild(QCoro::Task<bool> waiting, std::shared_ptr<BuildWatch> watch)
{
    try {
        const bool answer = co_await std::move(waiting);
        watch->answer = answer;
    } catch (...) {
        // Nobody awaits this coroutine, so the exception is stored for the waiting side to
        // rethrow. The answer is set as well, since the poll loop ends on an answer and not on an
        // error.
        watch->error = std::current_exception();
        watch->answer = false;
    }
    // The gate is taken out of the record before it is opened, so the record no longer refers to a
    // round that is over.
    if (const std::shared_ptr<Gate> wake = std::exchange(watch->wake, nullptr)) {
        wake->open();
    }
}

} // namespace

bool ReportMainController::isReadingCacheStage(const QString& stage)
{
    return stage.trimmed().startsWith(QStringLiteral("读取缓存"));
}

// Fits build progress into the part of the switch bar left after the earlier steps. With a base of
// 0.4 and a build at 0.5, an ordinary stage gives 0.4 + 0.5 * (0.95 - 0.4) = 0.675.
double ReportMainController::mapSessionSwitchCacheProgress(double buildProgress) const
{
    const double x = clamp01(buildProgress);
    // A base that is not finite counts as 0. The limit of 0.9 keeps the base below both caps,
    // which the final clamp needs for its bounds to be in order.
    const double base = std::isfinite(m_switchProgressBase) ? std::clamp(m_switchProgressBase, 0.0, 0.9) : 0.0;
    const double cap = isReadingCacheStage(m_state.switchStage.get()) ? 0.98 : 0.95;
    return std::clamp(base + x * (cap - base), base, cap);
}

QCoro::Task<> ReportMainController::waitSessionCacheBuild(std::int64_t buildEpoch, std::int64_t switchEpoch)
{
    // The controller can be destroyed while this coroutine is suspended; the pointer is tested
    // after the wait, before a member is used again.
    const QPointer<ReportMainController> self(this);
    QString sid;
    if (const std::optional<StorageSessionModel>& current = m_state.currentReplaySession.get()) {
        sid = current->sessionId.trimmed();
    } else if (const std::optional<StorageSessionModel>& held = m_state.reviewController->session()) {
        sid = held->sessionId.trimmed();
    }
    const microseconds started = clock().monotonic();

    auto watch = std::make_shared<BuildWatch>();
    QCoro::Task<bool> waiting = m_state.reviewController->waitBuildDone(buildEpoch);
    detach(watchBuild(std::move(waiting), watch));

    // Decided once for the whole wait: a later change of the stage text does not switch between
    // gliding and following the raw progress.
    const bool reading = m_cacheReadyAtSwitchStart && isReadingCacheStage(m_state.switchStage.get());
    double raw = clamp01(m_state.reviewController->progress());
    double displayed = reading ? 0.0 : raw;
    const auto stageShown = [this] {
        const QString stage = m_state.switchStage.get();
        return stage.isEmpty() ? QStringLiteral("滤波缓存中…") : stage;
    };
    // The state of the build as the progress and time-out lines give it.
    const auto buildExtras = [this, &raw] {
        const ReplayCacheController& review = *m_state.reviewController;
        return ReplayLogExtras{
            {QStringLiteral("switchStage"), QVariant(m_state.switchStage.get())},
            {QStringLiteral("rawProgress"), fixed4(raw)},
            {QStringLiteral("controllerBuilding"), QVariant(review.building())},
            {QStringLiteral("controllerError"), QVariant(review.error().value_or(QString()))},
            {QStringLiteral("ecgFileCount"), QVariant(static_cast<qint64>(review.ecgFiles().size()))},
            {QStringLiteral("afeCacheCount"), QVariant(static_cast<qint64>(review.afeCaches().size()))},
            {QStringLiteral("readyChannelCount"), QVariant(review.readyChannelCacheCount())},
            {QStringLiteral("channelBuilding"), QVariant(review.channelBuilding())},
            {QStringLiteral("channelProgress"), fixed4(review.channelCacheProgress())},
        };
    };
    logReplayPerf(buildEpoch,
                  0,
                  switchEpoch,
                  {{QStringLiteral("readCacheOnly"), QVariant(reading)},
                   {QStringLiteral("switchStage"), QVariant(m_state.switchStage.get())},
                   {QStringLiteral("rawProgress"), fixed4(raw)},
                   {QStringLiteral("displayedProgress"), fixed4(displayed)}},
                  sid,
                  QStringLiteral("wait-session-cache-build-start"));
    microseconds lastProgressLine = started;

    for (;;) {
        const bool done = watch->answer.has_value();
        // A ready cache may be read before the bar has moved, so in that mode the loop goes on
        // after the answer until the bar is practically full.
        if (done && (!reading || displayed >= 0.995)) {
            break;
        }
        // Another switch has taken over, and the bar and overlay are its own now. Returning
        // without an exception leaves them untouched.
        if (m_switchEpoch != switchEpoch) {
            co_return;
        }
        raw = clamp01(m_state.reviewController->progress());
        if (reading) {
            // Reading a ready cache is quick and its progress jumpy: the bar glides towards it.
            const double target = std::clamp(done ? 1.0 : raw, displayed, 1.0);
            if (target > displayed) {
                // The step is 28 % of the distance, held between 0.015 and 0.06. From 0 towards 1
                // the first step is 0.28 cut to 0.06; with 0.02 left, 0.0056 is raised to 0.015,
                // so the glide does not stall near its end.
                const double step = std::clamp((target - displayed) * 0.28, 0.015, 0.06);
                displayed = std::clamp(displayed + step, displayed, target);
            }
        } else {
            displayed = raw;
        }

        // The first and the last percent, every 5 % between them, and a line every 5 s when the
        // build stands still; a build stuck at 0 % writes one line per 5 s, not one per poll.
        const int percent = static_cast<int>(std::floor(displayed * 100));
        const bool edge = (percent == 0 || percent >= 100) && percent != m_lastLoggedCachePercent;
        const bool steppedOn = edge || percent >= m_lastLoggedCachePercent + 5;
        if (steppedOn) {
            m_lastLoggedCachePercent = percent;
        }
        const bool quietTooLong = clock().monotonic() - lastProgressLine >= milliseconds(5000);
        m_state.switchProgress.set(mapSessionSwitchCacheProgress(displayed));
        if (steppedOn || quietTooLong) {
            lastProgressLine = clock().monotonic();
            ReplayLogExtras extras = {{QStringLiteral("done"), QVariant(done)},
                                      {QStringLiteral("readCacheOnly"), QVariant(reading)}};
            for (auto& entry : buildExtras()) {
                extras.push_back(std::move(entry));
                // Tests the element now in the list, because the entry itself has been moved from.
                // The two derived figures go right behind the raw one they come from.
                if (extras.back().first == QStringLiteral("rawProgress")) {
                    extras.emplace_back(QStringLiteral("displayedProgress"), fixed4(displayed));
                    extras.emplace_back(QStringLiteral("switchProgress"), fixed4(m_state.switchProgress.get()));
                }
            }
            logReplayPerf(buildEpoch,
                          millisecondsSince(started),
                          switchEpoch,
                          extras,
                          sid,
                          QStringLiteral("wait-session-cache-build-progress"));
        }
        showSessionSwitchOverlay(stageShown(), m_state.switchProgress.get());

        // The poll ends early when the build ends, except while the bar glides after it has.
        auto wake = std::make_shared<Gate>();
        QTimer::singleShot(reading ? m_cacheWaitReadingPoll : m_cacheWaitPoll, [wake] { wake->open(); });
        // No co_await lies between reading the answer and storing the gate, so an answer cannot
        // slip in unseen. Each round has a gate of its own, and a late timer opens only the old
        // one it still holds.
        if (!(reading && done)) {
            watch->wake = wake;
        }
        co_await wake->wait();
        if (!self) {
            co_return;
        }
        watch->wake.reset();
    }

    // The loop can break on an answer before it compares the epochs in that round, so the
    // comparison is repeated here.
    if (m_switchEpoch != switchEpoch) {
        co_return;
    }
    // Must come before the test of the answer: a failed build also answers false and would
    // otherwise be reported as a time-out.
    if (watch->error) {
        std::rethrow_exception(watch->error);
    }
    // Refreshed for the time-out line too, since buildExtras holds this variable by reference.
    raw = clamp01(m_state.reviewController->progress());
    if (!*watch->answer) {
        logReplayPerf(buildEpoch,
                      millisecondsSince(started),
                      switchEpoch,
                      buildExtras(),
                      sid,
                      QStringLiteral("wait-session-cache-build-timeout"));
        throw SessionCacheBuildTimeout(QStringLiteral("session cache build timed out: sid=") + sid
                                       + QStringLiteral(" buildEpoch=") + QString::number(buildEpoch)
                                       + QStringLiteral(" stage=") + m_state.switchStage.get());
    }
    m_state.switchProgress.set(mapSessionSwitchCacheProgress(reading ? 1.0 : raw));
    showSessionSwitchOverlay(stageShown(), m_state.switchProgress.get());
    const std::optional<QString>& error = m_state.reviewController->error();
    // A build that ended in time can still have left an error text; an empty text counts as none.
    if (error && !error->isEmpty()) {
        throw StateError(QStringLiteral("cache build failed: ") + *error);
    }
}

} // namespace qv
