/*
 * Keeps a live preview connected: it gets a token, starts the data source and tries again after
 * errors, silence or an expiring token. A start opens a new generation and runs one connect
 * attempt; source statuses, the no-frame monitor and the token timer then lead back to another
 * attempt, mostly through the reconnect timer. The generation number ties this together: a
 * coroutine compares its own number after each wait and stops when a newer start or a cancel has
 * replaced it. Coroutines also hold a QPointer, because the controller may be destroyed while they
 * are suspended.
 */
#include "ecg_display_controller.h"
#include "ecg_display_timers.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/gate.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qv {

namespace {

// Whole numbers from a reply: integers unchanged, other numbers truncated toward zero, text parsed
// as an integer. A value that has no integer form (NaN, infinite, out of range) counts as 0, like
// an absent or unreadable one.
std::int64_t parseInt(const nlohmann::ordered_json& value)
{
    if (value.is_number_integer()) {
        // Unsigned values also count as integers here; one above INT64_MAX would turn negative in
        // the conversion, so it becomes 0.
        return value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                   ? 0
                   : value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // The bound is 2^63, the first double too large for int64, while -2^63 still fits. Casting
        // a value outside this range is undefined behaviour.
        if (!std::isfinite(number) || number >= 9.2233720368547758e18 || number < -9.2233720368547758e18) {
            return 0;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

QString recoveryJsonText(const nlohmann::ordered_json& value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Without this case dump() would give the text "null", which the caller would take for a real
    // token.
    if (value.is_null()) {
        return {};
    }
    return QString::fromStdString(value.dump());
}

// A timer holds at most this many milliseconds; a later deadline waits this long first.
constexpr std::int64_t maxTimerDelayMs = std::numeric_limits<int>::max();

// A deadline already in the past gives a negative delay and becomes 0, so its timer fires as soon
// as it can.
std::chrono::milliseconds clampedDelay(std::int64_t ms)
{
    return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, maxTimerDelayMs));
}

// The expiry in milliseconds, saturated so that a far-future expiry cannot overflow the arithmetic.
std::int64_t expiryMs(std::int64_t expireAtUnix)
{
    // Dividing by 4000 while multiplying by 1000 keeps the result within a quarter of the int64
    // range, which leaves room to subtract the renewal lead and the current time.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 4000;
    return std::clamp<std::int64_t>(expireAtUnix, -limit, limit) * 1000;
}

} // namespace

std::int64_t EcgDisplayController::nowMs() const
{
    return clock().now().msecsSinceEpoch();
}

// Opens a new generation, which makes all earlier attempts and timer callbacks stale. The start
// time stored here is what scheduleLivekitReconnect measures the recovery time-out from.
std::uint64_t EcgDisplayController::beginLivekitRecovery()
{
    ++m_connectionGeneration;
    m_recoveryStopped = false;
    m_reconnectAttempt = 0;
    m_noFrameMisses = 0;
    m_recoveryStartedAtMs = nowMs();
    return m_connectionGeneration;
}

// Raising the generation stops coroutines that are still suspended, and the stopped flag blocks
// even the new number until the next beginLivekitRecovery. Releasing the connecting claim lets
// that next start go ahead although an old attempt may not have returned yet.
void EcgDisplayController::cancelLivekitRecovery()
{
    ++m_connectionGeneration;
    m_recoveryStopped = true;
    m_connectingGeneration.reset();
    m_timers->cancel(m_timers->reconnect);
    m_timers->cancel(m_timers->tokenRenewal);
    m_timers->cancel(m_timers->sdkFallback);
    m_timers->cancel(m_timers->noFrame);
}

bool EcgDisplayController::isGenerationValid(std::uint64_t generation) const
{
    return !m_recoveryStopped && !m_disposed && m_connectionGeneration == generation;
}

QCoro::Task<> EcgDisplayController::startConnect()
{
    if (m_state->closing.get() || isClosed()) {
        co_return;
    }
    co_await connectLivekitOnce(beginLivekitRecovery());
}

// Makes one connect attempt: token if the source is live media, then stop, then start. On failure
// it hands over to scheduleLivekitReconnect instead of looping itself.
QCoro::Task<> EcgDisplayController::connectLivekitOnce(std::uint64_t generation)
{
    // The claim in m_connectingGeneration allows one attempt at a time, so a timer firing during
    // an attempt does nothing.
    if (!isGenerationValid(generation) || m_connectingGeneration) {
        co_return;
    }
    if (m_canReconnectPreview && !m_canReconnectPreview()) {
        m_state->connectionStatus.set(EcgPreviewStatus::reconnectPaused);
        co_return;
    }
    const QPointer<EcgDisplayController> self(this);
    // This attempt replaces what both timers were waiting to do; a successful start arms the
    // renewal again.
    m_timers->cancel(m_timers->reconnect);
    m_timers->cancel(m_timers->tokenRenewal);
    m_connectingGeneration = generation;
    m_state->connectionStatus.set(EcgPreviewStatus::connecting);
    const bool liveMedia = isLiveMediaSource();
    bool failed = false;
    try {
        bool hasToken = true;
        if (liveMedia) {
            hasToken = co_await ensureLivekitTokenForConnect();
        }
        // The pointer must be tested first, since isGenerationValid reads members of the
        // controller.
        if (!self) {
            co_return;
        }
        if (isGenerationValid(generation)) {
            if (!hasToken) {
                scheduleLivekitReconnect(QStringLiteral("api_recovery"), generation);
            } else {
                // The source is stopped before each start, also on a token renewal while it is
                // still running.
                co_await disconnect();
                if (self && isGenerationValid(generation)) {
                    // A frame time from before the restart must not make the no-frame monitor
                    // believe that the new connection delivers.
                    m_lastFrameAtMs.reset();
                    const auto source = m_dataSource;
                    co_await source->start();
                    if (self && isGenerationValid(generation)) {
                        // The next failure begins again with the shortest step of the backoff
                        // table's order, its first entry.
                        m_reconnectAttempt = 0;
                        m_state->connectionStatus.set(liveMedia ? EcgPreviewStatus::waitingFirstFrame
                                                                : EcgPreviewStatus::connected);
                        scheduleLivekitTokenRenewal();
                        scheduleNoFrameMonitor(generation);
                    }
                }
            }
        }
    } catch (...) {
        // A coroutine cannot co_await inside a catch handler, so the failure is only noted here
        // and the disconnect follows below.
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed && isGenerationValid(generation)) {
        m_state->connectionStatus.set(EcgPreviewStatus::livekitError);
        try {
            co_await disconnect();
        } catch (...) { // the source is restarted by the reconnect below anyway
        }
        if (self && isGenerationValid(generation)) {
            scheduleLivekitReconnect(QStringLiteral("livekit_error"), generation);
        }
    }
    // Only the attempt's own claim is released. If attempt 5 is cancelled (6) and a new start
    // takes 7, the late end of 5 finds 7 here and leaves it alone.
    if (self && m_connectingGeneration == generation) {
        m_connectingGeneration.reset();
    }
}

// Stops the source while m_disconnecting makes handleLivekitStatus ignore what it reports.
// Otherwise the "idle" of a wanted stop would schedule a reconnect.
QCoro::Task<> EcgDisplayController::disconnect()
{
    const QPointer<EcgDisplayController> self(this);
    // If the listener generation changes during the wait, the flag is no longer this call's to
    // lower and stays as it is.
    const std::uint64_t listenerGeneration = m_listenerGeneration;
    m_timers->cancel(m_timers->noFrame);
    m_disconnecting = true;
    const auto source = m_dataSource;
    std::exception_ptr failure;
    try {
        co_await source->stop();
    } catch (...) {
        // The exception is kept so that the flag is lowered first; the caller still receives it
        // afterwards.
        failure = std::current_exception();
    }
    if (self && listenerGeneration == m_listenerGeneration) {
        m_disconnecting = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool EcgDisplayController::hasValidCachedLivekitToken() const
{
    if (m_state->livekitToken.trimmed().isEmpty() || m_state->livekitTokenExpireAtUnix <= 0) {
        return false;
    }
    const std::int64_t ms = nowMs();
    // Rounds down for negative times too: -1500 ms gives -(2499 / 1000) = -2, where plain division
    // would give -1.
    const std::int64_t nowSeconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // The token must outlive the margin; one with exactly the margin left is already refused.
    return m_state->livekitTokenExpireAtUnix - nowSeconds > m_durations.cachedTokenMargin.count();
}

// With the API offline a valid cached token is used without a request. Otherwise a new one is
// requested, and a cached token that is still valid serves as the fallback when that fails.
QCoro::Task<bool> EcgDisplayController::ensureLivekitTokenForConnect()
{
    if (!m_apiOnline() && hasValidCachedLivekitToken()) {
        m_state->connectionStatus.set(EcgPreviewStatus::apiOfflineUsingCachedToken);
        co_return true;
    }
    const QPointer<EcgDisplayController> self(this);
    const bool fetched = co_await getLivekitToken();
    if (!self) {
        co_return false;
    }
    co_return fetched || hasValidCachedLivekitToken();
}

// Requests a token and stores it together with its expiry. On failure it returns false and leaves
// the cached pair untouched, which ensureLivekitTokenForConnect relies on. A blank device number
// ends it without a status change.
QCoro::Task<bool> EcgDisplayController::getLivekitToken()
{
    const QString sn = m_state->device.get().deviceNumber.trimmed();
    if (sn.isEmpty()) {
        co_return false;
    }
    const QPointer<EcgDisplayController> self(this);

    // The request races a time-out timer; whichever settles first wins, a late reply is dropped.
    struct Race
    {
        Gate settled;
        std::optional<nlohmann::ordered_json> reply;
        bool failed = false;
    };

    // Shared, because the detached runner can outlast this coroutine when the time-out wins, and
    // it still writes to the race then.
    auto race = std::make_shared<Race>();
    // The lambda captures nothing: parameters are kept in the coroutine's own frame, whereas
    // captures would vanish with the lambda object while the request is still running.
    auto runner = [](QCoro::Task<nlohmann::ordered_json> request, std::shared_ptr<Race> state) -> QCoro::Task<> {
        try {
            auto reply = co_await std::move(request);
            if (!state->settled.isOpen()) {
                state->reply = std::move(reply);
            }
        } catch (...) {
            if (!state->settled.isOpen()) {
                state->failed = true;
            }
        }
        state->settled.open();
    };
    auto request = m_tokenRequest(sn);
    detach(runner(std::move(request), race));
    std::unique_ptr<IdleTimer> timeout;
    // The request may have finished during detach already; then neither timer nor wait is needed.
    if (!race->settled.isOpen()) {
        // The weak pointer keeps the timer from prolonging the life of the race.
        timeout = m_timers->factory(m_durations.tokenRequestTimeout, [weak = std::weak_ptr<Race>(race)] {
            if (auto state = weak.lock()) {
                state->failed = !state->reply.has_value();
                state->settled.open();
            }
        });
        co_await race->settled.wait();
    }
    timeout.reset();
    if (!self) {
        co_return false;
    }
    // No reply at all means apiOffline; a reply without a usable token ends below as tokenError.
    if (race->failed || !race->reply) {
        m_state->connectionStatus.set(EcgPreviewStatus::apiOffline);
        co_return false;
    }
    const nlohmann::ordered_json& reply = *race->reply;
    // Comparing as a double accepts both 0 and 0.0, but a code sent as the text "0" does not pass.
    const bool codeZero =
        reply.is_object() && reply.contains("code") && reply["code"].is_number() && reply["code"].get<double>() == 0.0;
    if (codeZero && reply.contains("data") && reply["data"].is_object()) {
        const auto& data = reply["data"];
        // Falls back to the second spelling when the first is absent or null. With neither present
        // the null result becomes an empty token or an expiry of 0, and both are refused below.
        const auto pick = [&data](const char* first, const char* second) -> nlohmann::ordered_json {
            if (data.contains(first) && !data[first].is_null()) {
                return data[first];
            }
            if (data.contains(second)) {
                return data[second];
            }
            return nullptr;
        };
        const QString token = recoveryJsonText(pick("token", "Token")).trimmed();
        const std::int64_t expireAt = parseInt(pick("expireAtUnix", "ExpireAtUnix"));
        if (!token.isEmpty() && expireAt > 0) {
            m_state->livekitToken = token;
            m_state->livekitTokenExpireAtUnix = expireAt;
            co_return true;
        }
    }
    m_state->connectionStatus.set(EcgPreviewStatus::tokenError);
    co_return false;
}

void EcgDisplayController::scheduleLivekitTokenRenewal()
{
    m_timers->cancel(m_timers->tokenRenewal);
    if (!isLiveMediaSource() || m_recoveryStopped || m_state->livekitTokenExpireAtUnix <= 0) {
        return;
    }
    // All three terms are milliseconds. With 3600 s left and a lead of 300000 ms, for example, the
    // delay is 3300000 ms.
    const std::int64_t delay =
        expiryMs(m_state->livekitTokenExpireAtUnix) - m_durations.tokenRenewalLead.count() - nowMs();
    m_timers->arm(m_timers->tokenRenewal, clampedDelay(delay), [this] { handleLivekitTokenRenewal(); });
}

// Renewing means a full reconnect within the same generation, since the connect attempt fetches
// the token. While the API is offline the running connection is kept and the check repeated later.
void EcgDisplayController::handleLivekitTokenRenewal()
{
    if (m_recoveryStopped || !isLiveMediaSource()) {
        return;
    }
    if (m_apiOnline()) {
        m_state->connectionStatus.set(EcgPreviewStatus::renewingToken);
        detach(connectLivekitOnce(m_connectionGeneration));
        return;
    }
    scheduleLivekitTokenRenewRetry();
}

void EcgDisplayController::scheduleLivekitTokenRenewRetry()
{
    if (m_recoveryStopped) {
        return;
    }
    const std::int64_t remaining = expiryMs(m_state->livekitTokenExpireAtUnix) - nowMs();
    if (remaining <= 0) {
        scheduleLivekitReconnect(QStringLiteral("token_expired"));
        return;
    }
    // Waits half of the remaining life, between 1 and 30 s: 40 s left gives 20 s, 300 s left gives
    // 30 s. The checks thus get closer together as the expiry approaches.
    std::int64_t wait = std::clamp<std::int64_t>(remaining / 2, 1000, 30000);
    if (remaining < 2000) {
        wait = 1000;
    }
    m_timers->arm(m_timers->tokenRenewal, std::chrono::milliseconds(wait), [this] { handleLivekitTokenRenewal(); });
}

// Turns the source's statuses into timer actions. Statuses that arrive during a wanted stop or
// after a cancel are dropped before the listener sees them.
void EcgDisplayController::handleLivekitStatus(const QString& status)
{
    if (m_disconnecting || m_recoveryStopped) {
        return;
    }
    if (m_previewStatusListener) {
        m_previewStatusListener(status);
    }
    m_state->connectionStatus.set(status);
    if (status == QLatin1String("connected") || status == QLatin1String("initial_connected")
        || status == QLatin1String("reconnected") || status == QLatin1String("heartbeat_ok")) {
        m_timers->cancel(m_timers->reconnect);
        m_timers->cancel(m_timers->sdkFallback);
        m_reconnectAttempt = 0;
        if (isLiveMediaSource()) {
            // A live connection alone shows no picture yet, so this replaces the status stored
            // just above.
            m_state->connectionStatus.set(EcgPreviewStatus::waitingFirstFrame);
        }
        scheduleLivekitTokenRenewal();
        scheduleNoFrameMonitor(m_connectionGeneration);
    } else if (status == QLatin1String("heartbeat_timeout")) {
        // Only the monitor stops here; a reconnect is left to a later status.
        m_timers->cancel(m_timers->noFrame);
    } else if (status == QLatin1String("reconnecting")) {
        m_timers->cancel(m_timers->noFrame);
        // The source is already reconnecting by itself, so it gets a grace period before a
        // reconnect of our own.
        scheduleSdkReconnectFallback();
    } else if (status == QLatin1String("idle")) {
        m_timers->cancel(m_timers->noFrame);
        scheduleLivekitReconnect(QStringLiteral("disconnected"));
    } else if (status.startsWith(QLatin1String("error:"))) {
        m_timers->cancel(m_timers->noFrame);
        scheduleLivekitReconnect(QStringLiteral("livekit_error"));
    }
}

void EcgDisplayController::handleLivekitError(const EcgPreviewSourceError& /*error*/)
{
    // Recovery follows the statuses and the no-frame monitor; the error event itself changes nothing.
}

void EcgDisplayController::scheduleSdkReconnectFallback()
{
    if (m_recoveryStopped) {
        return;
    }
    m_timers->arm(m_timers->sdkFallback, m_durations.sdkReconnectFallback, [this] {
        if (m_recoveryStopped) {
            return;
        }
        // If the source recovered without a status that cancels this timer, the monitor takes over
        // again.
        if (m_dataSource->isConnected()) {
            scheduleNoFrameMonitor(m_connectionGeneration);
        } else {
            scheduleLivekitReconnect(QStringLiteral("livekit_reconnecting"));
        }
    });
}

void EcgDisplayController::scheduleNoFrameMonitor(std::uint64_t generation)
{
    if (!isGenerationValid(generation)) {
        return;
    }
    // One-shot: handleNoFrameTimeout must arm it again on every path that wants further checks.
    m_timers->arm(
        m_timers->noFrame, m_durations.noFrameCheck, [this, generation] { detach(handleNoFrameTimeout(generation)); });
}

// Escalates in two steps: the first silent check asks the device to start its preview again, a
// later one reconnects. A recent frame sets the count back.
QCoro::Task<> EcgDisplayController::handleNoFrameTimeout(std::uint64_t generation)
{
    if (!isGenerationValid(generation)) {
        co_return;
    }
    // An offline device cannot send frames, so its silence is not counted as a miss.
    if (!m_state->alive.get()) {
        scheduleNoFrameMonitor(generation);
        co_return;
    }
    if (!m_dataSource->isConnected()) {
        scheduleLivekitReconnect(QStringLiteral("disconnected"), generation);
        co_return;
    }
    if (m_lastFrameAtMs && nowMs() - *m_lastFrameAtMs < m_durations.noFrameCheck.count()) {
        m_noFrameMisses = 0;
        scheduleNoFrameMonitor(generation);
        co_return;
    }
    if (m_noFrameMisses > 0) {
        ++m_noFrameMisses;
        scheduleLivekitReconnect(QStringLiteral("no_frames_after_start_command"), generation);
        co_return;
    }
    m_noFrameMisses = 1;
    const QPointer<EcgDisplayController> self(this);
    // The monitor is not armed during this wait, so the next check comes a full period after the
    // command was handled.
    co_await restartDevicePreviewIfAllowed();
    if (self && isGenerationValid(generation)) {
        scheduleNoFrameMonitor(generation);
    }
}

QCoro::Task<> EcgDisplayController::restartDevicePreviewIfAllowed()
{
    if (m_canAutomaticallyRestartPreview && !m_canAutomaticallyRestartPreview()) {
        co_return;
    }
    if (isProtectionModeActive()) {
        co_return;
    }
    if (m_lastStartPreviewSentAtMs
        && nowMs() - *m_lastStartPreviewSentAtMs < m_durations.startPreviewResendSpacing.count()) {
        co_return;
    }
    const EcgPreviewContext context = currentPreviewContext();
    if (context.deviceSn.trimmed().isEmpty()) {
        co_return;
    }
    // Set before sending, so a failed command also counts for the resend spacing.
    m_lastStartPreviewSentAtMs = nowMs();
    try {
        if (m_previewRestartCoordinator) {
            const auto coordinator = m_previewRestartCoordinator;
            co_await coordinator();
        } else {
            const auto port = m_commandPort;
            co_await port->startPreview(context);
        }
    } catch (...) { // the next no-frame check reconnects when the device stays silent
    }
}

// Shared entry for retries; without a generation it uses the current one. Calls that arrive while
// a reconnect is pending update the status, but neither restart the wait nor raise the attempt
// count.
void EcgDisplayController::scheduleLivekitReconnect(const QString& reason, std::optional<std::uint64_t> generation)
{
    const std::uint64_t target = generation.value_or(m_connectionGeneration);
    if (!isGenerationValid(target)) {
        return;
    }
    if (m_canReconnectPreview && !m_canReconnectPreview()) {
        m_state->connectionStatus.set(EcgPreviewStatus::reconnectPaused);
        return;
    }
    // Its callback would only ask for the same reconnect again.
    m_timers->cancel(m_timers->sdkFallback);
    if (!m_recoveryStartedAtMs) {
        m_recoveryStartedAtMs = nowMs();
    }
    // Passing the time-out does not end the recovery; it changes the status and switches to a
    // fixed wait.
    const bool timedOut = nowMs() - *m_recoveryStartedAtMs >= m_durations.recoveryTimeout.count();
    m_state->connectionStatus.set(timedOut ? EcgPreviewStatus::recoveryTimeout
                                           : EcgPreviewStatus::reconnectingPrefix + reason);
    if (Timers::isPending(m_timers->reconnect)) {
        return;
    }
    const auto& backoff = m_durations.reconnectBackoff;
    // The index stops at 4, so the table needs at least five entries: attempts 0 to 4 use their
    // own, attempt 7 uses entry 4 again.
    const auto wait = timedOut ? m_durations.reconnectAfterRecoveryTimeout
                               : backoff[static_cast<std::size_t>(std::min<int>(m_reconnectAttempt, 4))];
    ++m_reconnectAttempt;
    m_timers->arm(m_timers->reconnect, wait, [this, target] {
        if (!m_recoveryStopped && !m_disposed && target == m_connectionGeneration) {
            detach(connectLivekitOnce(target));
        }
    });
}

} // namespace qv
