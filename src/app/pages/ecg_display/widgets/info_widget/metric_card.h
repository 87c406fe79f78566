#pragma once

#include "common/widgets/cached_layer.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace qv {

// One white card of the preview column: rounded, a thin lavender border and a coloured tag with the
// card's name at its top-left corner. Everything is laid out in design units of a card 408 wide
// and drawn scaled to the card's width; the values are child widgets placed in design rectangles,
// so a value that changes repaints itself and not the card.
class MetricCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr double designWidth = 408;
    static constexpr double heightRatio = 71.0 / 130.0;

    MetricCard(QString tag, QColor tagColor, QWidget* parent = nullptr);

    // A fixed caption of the card (a value's unit), drawn with the card.
    void addCaption(const QString& text, const QRectF& designRect);
    // A value widget; `setScale` receives the design-to-pixel factor after every resize.
    void addValue(QWidget* value, const QRectF& designRect, std::function<void(double)> setScale);

    [[nodiscard]] const QString& tag() const
    {
        return m_tag;
    }

    [[nodiscard]] int paintCount() const
    {
        return m_paints;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Caption
    {
        QString text;
        QRectF rect;
    };

    struct Value
    {
        QWidget* widget;
        QRectF rect;
        std::function<void(double)> setScale;
    };

    [[nodiscard]] double scale() const;
    void paintFace(QPainter& painter) const;

    QString m_tag;
    QColor m_tagColor;
    std::vector<Caption> m_captions;
    std::vector<Value> m_values;
    CachedLayer m_face{CachedLayer::Cover::translucent, CachedLayer::Scaling::withinRounding};
    int m_paints = 0;
};

} // namespace qv
