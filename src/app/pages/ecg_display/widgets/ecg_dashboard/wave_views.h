#pragma once

#include "bands_wave_painter.h"
#include "bands_wave_painter_muti.h"
#include "common/widgets/cached_layer.h"
#include "toolkit/subscription.h"
#include "wave_trace.h"

#include <QWidget>

#include <vector>

namespace qv {

class EcgDashboardController;

// The ECG rows of the dashboard as their own widget: each tick of the controller repaints only the
// strips it changed, and a score change repaints the rows' colours.
class BandsWaveView : public QWidget
{
    Q_OBJECT

public:
    BandsWaveView(
        const EcgDashboardController& controller, int rows, double rowHeight, double cellSize, QWidget* parent);

    [[nodiscard]] const BandsWavePainter& painter() const
    {
        return m_painter;
    }

    // The strips requested by the last tick (empty after a full repaint request).
    [[nodiscard]] const std::vector<QRectF>& lastStrips() const
    {
        return m_lastStrips;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onVersion();

    const EcgDashboardController& m_controller;
    BandsWavePainter m_painter;
    SweepTracker m_tracker;
    std::vector<QRectF> m_lastStrips;
    std::vector<Subscription> m_subscriptions;
};

// One sensor band as its own widget, repainted like the ECG rows; an automatic range that moved
// repaints the whole band.
class SensorBandView : public QWidget
{
    Q_OBJECT

public:
    SensorBandView(const EcgDashboardController& controller,
                   std::vector<int> sensorIndexes,
                   BandsWavePainterMuti painter,
                   QWidget* parent);

    [[nodiscard]] const BandsWavePainterMuti& painter() const
    {
        return m_painter;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onVersion();

    const EcgDashboardController& m_controller;
    std::vector<int> m_sensorIndexes;
    BandsWavePainterMuti m_painter;
    SweepTracker m_tracker;
    std::pair<double, double> m_range;
    Subscription m_subscription;
};

// A translucent layer that changes only with its geometry (grid, time axis): drawn once per size and
// device pixel ratio, then copied.
class CachedLayerView : public QWidget
{
    Q_OBJECT

public:
    using PaintFn = std::function<void(QPainter&, QSizeF)>;

    CachedLayerView(PaintFn paint, QWidget* parent);

    [[nodiscard]] int renderCount() const
    {
        return m_layer.renderCount();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintFn m_paint;
    CachedLayer m_layer{CachedLayer::Cover::translucent, CachedLayer::Scaling::withinRounding};
};

} // namespace qv
