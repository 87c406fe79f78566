#pragma once

#include <QColor>
#include <QWidget>

namespace qv {

class PulseAnimation;

// The pulsing dot of the recording indicator: it pulses from its first showing while it is shown.
class BlinkingDot : public QWidget
{
    Q_OBJECT

public:
    BlinkingDot(double size, QColor color, QWidget* parent = nullptr);

    [[nodiscard]] bool isPulsing() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    QColor m_color;
    PulseAnimation* m_pulse = nullptr; // made at the first showing
};

} // namespace qv
