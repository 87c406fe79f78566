#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace qv {

// One line of plain text, cut with an ellipsis when it does not fit. Without a colour of its own it
// draws in its palette's text colour, so a parent's enabled or disabled colour reaches it.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    // Font and colour come from the parents unless set on it.
    explicit ElidedLabel(QString text, QWidget* parent = nullptr);
    ElidedLabel(QString text,
                const QFont& font,
                const QColor& color,
                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
                QWidget* parent = nullptr);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    void setText(const QString& text);
    // Absent: the palette's text colour.
    void setColor(std::optional<QColor> color);

    // The colour the text is drawn in.
    [[nodiscard]] QColor color() const;

    // The text as drawn at the current width.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<QColor> m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace qv
