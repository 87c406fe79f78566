/*
 * Builds the sign-in page around the SignInController found in the registry, which must be
 * registered before the page is made. The window size picks one of two frames, which is handed
 * that controller, and a wait overlay created after it follows isSigningIn.
 */
#include "sign_in_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "sign_in_controller.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"
#include "widgets/login_wait_overlay.h"
#include "widgets/pad_frame.h"
#include "widgets/phone_frame.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace qv {

namespace {

// The window the page will fill: the root view's once it has reported its size.
QSizeF windowSize()
{
    if (const auto size = AppScale::screenSize()) {
        return *size;
    }
    if (QWidget* view = router().view()) {
        return QSizeF(view->window()->size());
    }
    return {};
}

} // namespace

SignInPage::SignInPage(QWidget* parent)
    : QWidget(parent)
    , m_wide(isTablet(windowSize()))
{
    setObjectName(QStringLiteral("sign-in-page"));
    auto& controller = registry().find<SignInController>();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // For example, 1280 × 800 has a diagonal of about 1509 and gets the wide frame.
    if (m_wide) {
        layout->addWidget(new sign_in::PadFrameWidget(controller, this));
    } else {
        layout->addWidget(new PhoneFrameWidget(controller, this));
    }
    m_overlay = new LoginWaitOverlay(this);
    m_signingIn = controller.state.isSigningIn.listen([this](bool signingIn) { m_overlay->setVisible(signingIn); });
    // Applies the present value as well, so a page built during a sign-in starts out covered.
    m_overlay->setVisible(controller.state.isSigningIn.get());
}

} // namespace qv
