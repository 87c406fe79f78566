#pragma once

#include "toolkit/subscription.h"

#include <QWidget>

namespace qv {

class LoginWaitOverlay;

// "/sign_in": the wide layout when the window's diagonal is above 1100 logical pixels, else the
// narrow one, chosen when the page is built; the wait overlay covers it while a sign-in runs.
class SignInPage : public QWidget
{
    Q_OBJECT

public:
    explicit SignInPage(QWidget* parent = nullptr);

    [[nodiscard]] bool isWide() const
    {
        return m_wide;
    }

private:
    bool m_wide = false;
    LoginWaitOverlay* m_overlay = nullptr;
    Subscription m_signingIn;
};

} // namespace qv
