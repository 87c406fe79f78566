/*
 * Creates the shared footer label, which joins the application's display name to a fixed notice.
 */
#include "sign_in_footer.h"

#include "common/style/app_theme.h"
#include "global/global.h"

#include <QLabel>

namespace qv::sign_in {

QLabel* buildSignInFooter(QWidget* parent)
{
    auto* footer = new QLabel(Global::appDisplayName() + QStringLiteral(" · 仅供授权医护人员使用"), parent);
    footer->setObjectName(QStringLiteral("signInFooter"));
    // Keeps a display name with markup-like characters from being read as rich text.
    footer->setTextFormat(Qt::PlainText);
    footer->setAlignment(Qt::AlignCenter);
    footer->setFont(AppTheme::font(13));
    footer->setStyleSheet(QStringLiteral("color: #8A94A6;"));
    return footer;
}

} // namespace qv::sign_in
