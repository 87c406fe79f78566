#pragma once

#include <QWidget>

namespace qv {

// A layer of the root view: its child fills it, and anything the layer adds later (an overlay, a
// splash) is stacked above that child and resized with it.
class WrapperLayer : public QWidget
{
    Q_OBJECT

public:
    WrapperLayer(const QString& objectName, QWidget* child, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const
    {
        return m_child;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_child;
};

} // namespace qv
