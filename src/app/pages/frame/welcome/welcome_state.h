#pragma once

#include "toolkit/observable.h"

#include <QString>

namespace qv {

enum class AuthStatus
{
    checking,
    success,
    failed,
    needLogin,
};

// "checking", "success", "failed", "needLogin".
[[nodiscard]] QString toText(AuthStatus status);

struct WelcomeState
{
    Observable<AuthStatus> authStatus{AuthStatus::checking};
    Observable<bool> isCheckingServer{false};
    // The last check answered online and nothing has failed since.
    Observable<bool> isServerReachable{false};
    // From the first server check to the decision.
    Observable<qint64> startupElapsedMs{0};
    // Seconds until the next automatic check, 0 to 12.
    Observable<int> retryCountdown{0};
    // When not empty it replaces the status text.
    Observable<QString> errorMessage;
    // Why the last check found the server unreachable, when the user can act on it; it stands in
    // front of the countdown.
    Observable<QString> offlineReason;
};

} // namespace qv
