#pragma once

#include "common/apis/http_error_mapping.h"

#include <QCoroTask>

#include <chrono>

namespace qv {

// The station's answer to a failed request, as the HTTP client's failure observer: the busy overlay
// goes away; the error text is shown unless the request was silent (or the sign-in page already
// asks the user to sign in); an expired session signs the user out locally and opens the sign-in
// page once, however many requests fail with it at the same time.
class HttpFailureReaction
{
public:
    static HttpFailureReaction& instance();

    void onFailure(const HttpFailureNotice& notice);

    [[nodiscard]] bool isSessionExpiryRunning() const
    {
        return m_sessionExpiryRunning;
    }

    // The local logout is waited for at most this long (3 s); after it the sign-in page opens
    // while the logout goes on by itself. Tests shorten it.
    void setSessionExpiryLogoutLimit(std::chrono::milliseconds limit);

private:
    void scheduleSessionExpiryHandling();
    QCoro::Task<> handleSessionExpired();

    std::chrono::milliseconds m_sessionExpiryLogoutLimit{3000};
    bool m_sessionExpiryRunning = false;
};

} // namespace qv
