#include "scaled_page_host.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>

#include <algorithm>

namespace qv {

ScaledPageHost::ScaledPageHost(QWidget* page, QSize layoutSize, QColor background, QWidget* parent)
    : QGraphicsView(parent)
    , m_page(page)
    , m_layoutSize(layoutSize)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setBackgroundBrush(background);
    setScene(new QGraphicsScene(this));
    page->resize(layoutSize);
    m_proxy = scene()->addWidget(page);
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(layoutSize)));
}

void ScaledPageHost::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    const double scale = std::min(double(viewport()->width()) / m_layoutSize.width(),
                                  double(viewport()->height()) / m_layoutSize.height());
    resetTransform();
    if (scale > 0) {
        setTransform(QTransform::fromScale(scale, scale));
    }
}

} // namespace qv
