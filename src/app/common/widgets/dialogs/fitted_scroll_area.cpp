/*
 * Lets a layout size a scroll area by its content: height and size questions are passed on to the
 * content widget, which must not be null.
 */
#include "fitted_scroll_area.h"

namespace qv {

FittedScrollArea::FittedScrollArea(QWidget* content, QWidget* parent)
    : QScrollArea(parent)
{
    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
}

bool FittedScrollArea::hasHeightForWidth() const
{
    return true;
}

int FittedScrollArea::heightForWidth(int width) const
{
    const QWidget* content = widget();
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
}

QSize FittedScrollArea::sizeHint() const
{
    return widget()->sizeHint();
}

QSize FittedScrollArea::minimumSizeHint() const
{
    // A zero minimum lets the parent make the area smaller than its content, which then scrolls.
    return {0, 0};
}

} // namespace qv
