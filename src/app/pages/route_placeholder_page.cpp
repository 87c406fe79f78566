/*
 * Shows a route's name centred in an otherwise empty widget, and keeps the name so it can be read
 * back.
 */
#include "route_placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

RoutePlaceholderPage::RoutePlaceholderPage(const QString& routeName, QWidget* parent)
    : QWidget(parent)
    , m_routeName(routeName)
{
    setObjectName(QStringLiteral("routePlaceholderPage"));
    auto* label = new QLabel(routeName, this);
    label->setObjectName(QStringLiteral("routeNameLabel"));
    // A name that contains markup characters is displayed literally.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}

} // namespace qv
