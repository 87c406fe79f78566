#pragma once

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QTransform>
#include <QWidget>

namespace qv {

class PulseAnimation;

struct BlinkingTextStyle
{
    QFont font;
    QColor color;
};

// A value that pulses in its alert style while it alerts and stands still in its normal style
// otherwise. Drawn in design units and scaled to its box, on its own opaque background, so a
// pulse step repaints this text alone and never the card under it.
class BlinkingText : public QWidget
{
    Q_OBJECT

public:
    BlinkingText(BlinkingTextStyle style, BlinkingTextStyle alertStyle, QWidget* parent = nullptr);

    void setText(const QString& text);
    // Starts or stops the pulse; nothing when it is already so.
    void setBlinking(bool blinking);
    void setBackground(const QColor& color);
    // Design units per pixel of the box: the fonts are given in design units.
    void setScale(double scale);

    [[nodiscard]] const QString& text() const
    {
        return m_text;
    }

    [[nodiscard]] bool isBlinking() const
    {
        return m_blinking;
    }

    [[nodiscard]] bool isPulsing() const;
    [[nodiscard]] double opacity() const;

    [[nodiscard]] QColor shownColor() const
    {
        return (m_blinking ? m_alertStyle : m_style).color;
    }

    [[nodiscard]] int paintCount() const
    {
        return m_paints;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BlinkingTextStyle m_style;
    BlinkingTextStyle m_alertStyle;
    QString m_text;
    QStaticText m_laidOut;
    QFont m_laidOutFont;
    QTransform m_laidOutTransform;
    bool m_blinking = false;
    QColor m_background = Qt::white;
    double m_scale = 1.0;
    PulseAnimation* m_pulse;
    int m_paints = 0;
};

} // namespace qv
