#include "error_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

ErrorView::ErrorView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("errorView"));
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

} // namespace qv
