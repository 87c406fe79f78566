#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace qv {

// The welcome page's heartbeat strip: three traces of a beat template drifting across a 760 × 160
// strip that fades out at both ends. The traces' glows are blurred once per size and phase step
// and kept; the sharp traces are stroked each frame by a small rasteriser of their own.
class WelcomeWavePanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kDesignWidth = 760;
    static constexpr double kDesignHeight = 160;
    static constexpr int kPeriodMs = 4600;

    explicit WelcomeWavePanel(QWidget* parent = nullptr);

    // The animation runs only while the splash has uncovered the page.
    void setRunning(bool running);
    [[nodiscard]] bool isRunning() const;

    // The phase t (0 to 1) the panel draws; tests and the benchmark set it.
    void setPhase(double phase);

    [[nodiscard]] double phase() const
    {
        return m_phase;
    }

    // The beat template at a position 0 to 1, and one trace's points for a strip.
    [[nodiscard]] static double beatValue(double position);
    [[nodiscard]] static std::vector<QPointF>
    tracePoints(double width, double height, double amplitude, double offset, double phaseShift, double t);

    // Strokes the three sharp traces of phase t over what the strip holds.
    static void paintTraces(QImage& strip, double t);

    // Draws one frame into a painter of the strip's size.
    void paintFrame(QPainter& painter);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] const QPixmap& glowLayer(int step);

    QVariantAnimation* m_animation;
    double m_phase = 0;
    QSize m_cacheSize;
    std::vector<QPixmap> m_glowCache;
    QImage m_strip;
    std::vector<double> m_mask;
};

} // namespace qv
