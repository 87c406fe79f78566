#pragma once

#include <QColor>
#include <QWidget>

namespace qv {

// One line of plain text, cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    ElidedLabel(const QString& text,
                const QFont& font,
                const QColor& color,
                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
                QWidget* parent = nullptr);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    void setText(const QString& text);
    void setColor(const QColor& color);

    // The text as drawn at the current width.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment;
};

} // namespace qv
