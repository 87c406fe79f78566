/*
 * Stacks a fixed, centred message on a white background, with an optional detail text that the
 * second constructor appends to the same layout.
 */
#include "error_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

ErrorView::ErrorView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("errorView"));
    // A plain child widget does not fill its background unless asked, so the white set below would
    // not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* label = new QLabel(QStringLiteral("出了一点小问题，请稍后再试~"), this);
    label->setObjectName(QStringLiteral("errorViewLabel"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(16);
    label->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}

// Delegating first creates the layout that layout() returns below.
ErrorView::ErrorView(const QString& detail, QWidget* parent)
    : ErrorView(parent)
{
    auto* text = new QLabel(detail, this);
    text->setObjectName(QStringLiteral("errorViewDetail"));
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout()->addWidget(text);
}

} // namespace qv
