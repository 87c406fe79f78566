#include "welcome_wave_panel.h"

#include "common/utils/app_scale.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qv {

namespace {

struct TraceLayer
{
    QColor color;
    double opacity;
    double strokeWidth;
    double amplitude;
    double offset;
    double blur;
    double phase;
};

const std::array<TraceLayer, 3> kLayers = {{
    {QColor(0x1A, 0x2D, 0x8F), 0.28, 1.1, 0.42, -4, 4, 0},
    {QColor(0x23, 0x4A, 0xFF), 0.72, 2.0, 0.34, 4, 8, 0.06},
    {QColor(0x9F, 0xD1, 0xFF), 0.96, 2.6, 0.30, 0, 14, 0.11},
}};

// (position, value): a small P wave, the QRS spike and a T wave.
constexpr std::array<std::pair<double, double>, 13> kBeat = {{
    {0, 0},
    {0.08, 0},
    {0.14, 0.1},
    {0.2, 0},
    {0.28, 0},
    {0.33, -0.08},
    {0.37, 0.98},
    {0.43, -0.28},
    {0.5, 0.02},
    {0.62, 0},
    {0.74, 0.24},
    {0.86, 0},
    {1, 0},
}};

// Glows are soft, so they are cached at a quarter of the strip's resolution, per phase step, and
// drawn scaled up; the sharp strokes are drawn at full resolution every frame.
constexpr int kGlowSteps = 120;
constexpr double kGlowScale = 0.25;

double smoothstep(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}

double positiveModulo(double value, double modulus)
{
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}

QPainterPath pathOf(const std::vector<QPointF>& points)
{
    QPainterPath path;
    if (points.empty()) {
        return path;
    }
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(points[i]);
    }
    return path;
}

QPixmap blurredPixmap(const QPixmap& source, double radius)
{
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(source);
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(radius);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QPixmap result(source.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), QSizeF(source.size())));
    return result;
}

} // namespace

WelcomeWavePanel::WelcomeWavePanel(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("welcomeWavePanel"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kPeriodMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setPhase(value.toDouble());
    });
    setFixedSize(sizeHint());
}

QSize WelcomeWavePanel::sizeHint() const
{
    return {static_cast<int>(std::lround(AppScale::w(kDesignWidth))),
            static_cast<int>(std::lround(AppScale::h(kDesignHeight)))};
}

void WelcomeWavePanel::setRunning(bool running)
{
    if (running && m_animation->state() != QAbstractAnimation::Running) {
        m_animation->start();
    } else if (!running) {
        m_animation->stop();
    }
}

bool WelcomeWavePanel::isRunning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void WelcomeWavePanel::setPhase(double phase)
{
    m_phase = phase;
    update();
}

double WelcomeWavePanel::beatValue(double position)
{
    position = std::clamp(position, 0.0, 1.0);
    for (std::size_t i = 1; i < kBeat.size(); ++i) {
        if (position <= kBeat[i].first) {
            const auto [x0, y0] = kBeat[i - 1];
            const auto [x1, y1] = kBeat[i];
            const double s = smoothstep((position - x0) / (x1 - x0));
            return y0 + (y1 - y0) * s;
        }
    }
    return 0;
}

std::vector<QPointF>
WelcomeWavePanel::tracePoints(double width, double height, double amplitude, double offset, double phaseShift, double t)
{
    std::vector<QPointF> points;
    if (width <= 0) {
        return points;
    }
    points.reserve(static_cast<std::size_t>(width / 2) + 2);
    for (double x = 0;; x += 2) {
        x = std::min(x, width);
        const double e = x / width;
        double f = 1;
        if (e <= 0.14) {
            f = smoothstep(e / 0.14);
        } else if (e >= 0.86) {
            f = smoothstep((1 - e) / 0.14);
        }
        const double m = positiveModulo(e - t + phaseShift, 1.0);
        const double b = beatValue(std::fmod(m, 0.34) / 0.34);
        const double ripple = 0.015 * f * std::sin(28 * std::numbers::pi * e - 2 * std::numbers::pi * t);
        const double y = 0.54 * height + offset - (b + ripple) * amplitude * height * f;
        points.emplace_back(x, y);
        if (x >= width) {
            break;
        }
    }
    return points;
}

const QPixmap& WelcomeWavePanel::glowLayer(int step)
{
    if (m_cacheSize != size()) {
        m_cacheSize = size();
        m_glowCache.assign(kGlowSteps, QPixmap());
        m_strip = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        // Fade mask: transparent at both ends, fully visible between 20 % and 80 %.
        m_mask = QImage(QSize(width(), 1), QImage::Format_ARGB32_Premultiplied);
        m_mask.fill(Qt::transparent);
        QPainter maskPainter(&m_mask);
        QLinearGradient mask(0, 0, width(), 0);
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(0.2, Qt::black);
        mask.setColorAt(0.8, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        maskPainter.fillRect(m_mask.rect(), mask);
    }
    QPixmap& cached = m_glowCache[static_cast<std::size_t>(step)];
    if (cached.isNull()) {
        // The three glows of one phase step, blurred once and kept together.
        const QSize small(std::max(1, static_cast<int>(width() * kGlowScale)),
                          std::max(1, static_cast<int>(height() * kGlowScale)));
        QPixmap combined(small);
        combined.fill(Qt::transparent);
        QPainter combiner(&combined);
        const double t = step / double(kGlowSteps);
        for (const TraceLayer& trace : kLayers) {
            QPixmap sharp(small);
            sharp.fill(Qt::transparent);
            QPainter painter(&sharp);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(kGlowScale, kGlowScale);
            QColor color = trace.color;
            color.setAlphaF(trace.opacity);
            painter.setPen(QPen(color, trace.strokeWidth + 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(pathOf(tracePoints(width(), height(), trace.amplitude, trace.offset, trace.phase, t)));
            painter.end();
            combiner.drawPixmap(0, 0, blurredPixmap(sharp, std::max(1.0, trace.blur * kGlowScale)));
        }
        combiner.end();
        cached = combined;
    }
    return cached;
}

void WelcomeWavePanel::paintFrame(QPainter& painter)
{
    const int step = static_cast<int>(std::lround(m_phase * kGlowSteps)) % kGlowSteps;
    const QPixmap& glow = glowLayer(step);
    m_strip.fill(Qt::transparent);
    {
        QPainter layerPainter(&m_strip);
        // Scaled through the painter's transform: a bilinear fetch per pixel, no scaled copy.
        layerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        layerPainter.save();
        layerPainter.scale(width() / double(glow.width()), height() / double(glow.height()));
        layerPainter.drawPixmap(0, 0, glow);
        layerPainter.restore();
        layerPainter.setRenderHint(QPainter::Antialiasing);
        for (const TraceLayer& trace : kLayers) {
            QColor color = trace.color;
            color.setAlphaF(std::min(1.0, trace.opacity + 0.15));
            layerPainter.setPen(QPen(color, trace.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const std::vector<QPointF> points =
                tracePoints(width(), height(), trace.amplitude, trace.offset, trace.phase, m_phase);
            layerPainter.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
        layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layerPainter.drawImage(m_strip.rect(), m_mask);
    }
    painter.drawImage(0, 0, m_strip);
}

void WelcomeWavePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFrame(painter);
}

} // namespace qv
