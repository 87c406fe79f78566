/*
 * Stretches every non-window child widget over the whole layer on each resize; the child given to
 * the constructor is put at the bottom of the stack.
 */
#include "wrapper_layer.h"

#include <QResizeEvent>

namespace qv {

WrapperLayer::WrapperLayer(const QString& objectName, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(objectName);
    if (m_child) {
        m_child->setParent(this);
        m_child->lower();
    }
}

void WrapperLayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QObject* object : children()) {
        // Dialogs and other top-level children keep their own geometry.
        if (auto* widget = qobject_cast<QWidget*>(object); widget && !widget->isWindow()) {
            widget->setGeometry(rect());
        }
    }
}

} // namespace qv
