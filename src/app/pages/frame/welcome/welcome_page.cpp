#include "welcome_page.h"

#include "global/global.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

WelcomePage::WelcomePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomePage"));
    auto* title = new QLabel(Global::appDisplayName(), this);
    title->setObjectName(QStringLiteral("brandLabel"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
}

} // namespace qv
