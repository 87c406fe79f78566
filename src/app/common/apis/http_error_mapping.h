#pragma once

#include "common/apis/http_types.h"

#include <QString>
#include <QUrl>

namespace qv {

// The user's text for a failure of the HTTP client: the envelope's own message, a fixed text per
// time-out or transport failure, or for a refused status the server's message with a fixed text
// per status as fallback. The code is the refused status, else -1. Never throws.
[[nodiscard]] ErrorEntity createErrorEntity(const HttpFailure& failure);

// What the station does about a failed request, decided from the failure alone; the hook that
// carries it out knows the pages, the toasts and the signed-in user.
struct HttpFailureNotice
{
    enum class Reaction
    {
        // Nothing to show: a silent request or the error report itself.
        quiet,
        // The error text to the user.
        showError,
        // The session has ended on the server: sign out and go to sign-in, without a toast.
        sessionExpired,
    };

    Reaction reaction = Reaction::quiet;
    ErrorEntity entity;
    QUrl url;
    // The text shown for showError: the entity's message trimmed, "未知错误" when blank.
    QString text;
    // A 401 or 403 to anything but the sign-in request: the sign-in page already tells the user to
    // sign in, so such a text is not shown while it is open.
    bool hiddenOnSignInPage = false;
};

[[nodiscard]] HttpFailureNotice
describeFailure(const ErrorEntity& entity, const QUrl& url, const HttpRequestOptions& options);

} // namespace qv
