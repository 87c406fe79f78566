#pragma once

#include <QColor>
#include <QObject>
#include <QWidget>

class QPainter;
class QRectF;
class QVariantAnimation;

namespace qv {

// The turning arc a button draws while its action runs. It turns only while wanted and while its
// host is shown, so a hidden button keeps no animation timer going; every step repaints the host.
class BusySpinner : public QObject
{
    Q_OBJECT

public:
    explicit BusySpinner(QWidget* host);

    // Whether the host wants the spinner; it turns once the host is also shown.
    void setSpinning(bool spinning);

    [[nodiscard]] bool isSpinning() const
    {
        return m_spinning;
    }

    [[nodiscard]] bool isTurning() const;

    // Three quarters of a circle with round caps, inscribed in the square `box` with its stroke
    // inside the box, at the current angle.
    void paint(QPainter& painter, const QRectF& box, const QColor& color, double stroke) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();

    QWidget* m_host;
    QVariantAnimation* m_turn;
    bool m_spinning = false;
};

// The turning arc on its own, for a place that waits for something to load: it turns while shown.
class BusySpinnerView : public QWidget
{
    Q_OBJECT

public:
    BusySpinnerView(int side, QColor color, QWidget* parent = nullptr);

    [[nodiscard]] bool isTurning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BusySpinner* m_spinner;
    QColor m_color;
};

} // namespace qv
