#include "busy_overlay.h"

namespace qv {

BusyOverlay& BusyOverlay::instance()
{
    static BusyOverlay* overlay = new BusyOverlay;
    return *overlay;
}

void BusyOverlay::show()
{
    if (!m_showing) {
        m_showing = true;
        emit visibilityChanged(true);
    }
}

void BusyOverlay::dismiss()
{
    if (m_showing) {
        m_showing = false;
        emit visibilityChanged(false);
    }
}

BusyOverlayHost::BusyOverlayHost(QWidget* child, QWidget* parent)
    : WrapperLayer(QStringLiteral("busyOverlayHost"), child, parent)
    , m_overlay(new QWidget(this))
{
    m_overlay->setObjectName(QStringLiteral("busyOverlay"));
    m_overlay->setAttribute(Qt::WA_NoSystemBackground);
    m_overlay->setVisible(BusyOverlay::instance().isShowing());
    connect(&BusyOverlay::instance(), &BusyOverlay::visibilityChanged, m_overlay, &QWidget::setVisible);
}

} // namespace qv
