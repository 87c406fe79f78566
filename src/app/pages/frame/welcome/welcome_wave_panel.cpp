/*
 * Animates a heartbeat line by redrawing it for a phase that runs from 0 to 1 and starts over. The
 * animation feeds setPhase(), which asks for a repaint, and paintFrame() then composes the picture
 * in m_strip: the cached glow of the nearest phase step, the sharp traces of the exact phase, the
 * fade at the ends. glowLayer() has to come first in a frame, because it also makes m_strip and
 * m_mask fit the widget's size. Glows and sharp strokes take their points from the same
 * tracePoints(), which keeps them on top of each other.
 */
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

// One trace's look. Stroke width, offset and blur radius are in full-resolution pixels, and a
// positive offset lies lower. Amplitude is a share of the strip's height: 0.34 lifts the 0.98 peak
// about 53 pixels on a height of 160. Phase is a share of the width by which the trace sits
// further left.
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

// Drawn in this order, so the last and brightest trace ends up on top.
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
// A 760 × 160 strip gets glows of 190 × 40; at four bytes a pixel, 120 of them take about 3.6 MB,
// against 58 MB at full size.
constexpr double kGlowScale = 0.25;

// Eases from 0 to 1 with no slope at either end, so curve pieces joined with it meet without a
// corner; 0.25 gives about 0.16 and 0.5 stays 0.5.
double smoothstep(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}

// std::fmod keeps the sign of the value, so a negative remainder is moved up: -0.3 modulo 1 gives
// 0.7.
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

// A graphics effect works on scene items, so a temporary scene does the blurring. The item owns
// the effect and the scene owns the item, so both go with the scene.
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
    // The explicit source rectangle keeps the scale at 1:1 and cuts off blur that spills past the
    // edges.
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), QSizeF(source.size())));
    return result;
}

// Traces are graphs of x sampled every 2 pixels, stroked with round caps and joins: each pixel's
// coverage is how far its centre lies inside the stroke's half width, the usual one-pixel
// antialiasing ramp, taken over the nearest segment. Far cheaper than the general stroker and
// its raster threads for a thin line across a wide strip.
void strokeInto(QImage& target,
                const std::vector<QPointF>& points,
                double strokeWidth,
                const QColor& color,
                std::vector<float>& coverage,
                std::vector<std::pair<int, int>>& rows)
{
    const int w = target.width();
    const int h = target.height();
    // A single point has no segment, so nothing is drawn.
    if (points.size() < 2 || w <= 0 || h <= 0) {
        return;
    }
    // The caller lends both buffers so that their memory is reused from trace to trace; assign()
    // clears what the previous one left.
    coverage.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0F);
    // Each column keeps the first and last row touched. The start value {h, -1} is an empty range,
    // so the blending loop skips columns without ink.
    rows.assign(static_cast<std::size_t>(w), {h, -1});
    // Half the width plus half a pixel for the ramp: a width of 2 reaches 1.5, so a pixel centre
    // 1.2 away gets coverage 0.3 and one within 0.5 gets full coverage.
    const double reach = strokeWidth / 2 + 0.5;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF a = points[i];
        const QPointF b = points[i + 1];
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        const double lengthSquared = dx * dx + dy * dy;
        // The segment's box is clipped to the image, so points outside it are allowed.
        const int left = std::max(0, static_cast<int>(std::floor(std::min(a.x(), b.x()) - reach)));
        const int right = std::min(w - 1, static_cast<int>(std::ceil(std::max(a.x(), b.x()) + reach)));
        const int top = std::max(0, static_cast<int>(std::floor(std::min(a.y(), b.y()) - reach)));
        const int bottom = std::min(h - 1, static_cast<int>(std::ceil(std::max(a.y(), b.y()) + reach)));
        for (int x = left; x <= right; ++x) {
            const double px = x + 0.5 - a.x();
            auto& [first, last] = rows[static_cast<std::size_t>(x)];
            for (int y = top; y <= bottom; ++y) {
                const double py = y + 0.5 - a.y();
                // The pixel centre is projected onto the segment; the clamp to its ends is what
                // makes caps and joins round. A segment of no length measures the distance to its
                // point.
                const double along =
                    lengthSquared > 0 ? std::clamp((px * dx + py * dy) / lengthSquared, 0.0, 1.0) : 0.0;
                const double ex = px - along * dx;
                const double ey = py - along * dy;
                const double value = reach - std::sqrt(ex * ex + ey * ey);
                if (value <= 0) {
                    continue;
                }
                float& cell =
                    coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
                // The maximum, not the sum: neighbouring segments overlap at their shared point,
                // and adding would make the joints too strong.
                cell = std::max(cell, static_cast<float>(std::min(1.0, value)));
                first = std::min(first, y);
                last = std::max(last, y);
            }
        }
    }
    // Source-over of the colour at each pixel's coverage, premultiplied.
    const double alpha = color.alphaF();
    const double red = color.redF();
    const double green = color.greenF();
    const double blue = color.blueF();
    for (int x = 0; x < w; ++x) {
        const auto [first, last] = rows[static_cast<std::size_t>(x)];
        for (int y = first; y <= last; ++y) {
            const float cell =
                coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
            if (cell <= 0) {
                continue;
            }
            // The cast needs an image of 32-bit pixels, and the blending below needs them
            // premultiplied.
            auto* pixel = reinterpret_cast<QRgb*>(target.scanLine(y)) + x;
            // Opaque white at coverage 0.5 over an empty pixel gives 128 in all four channels;
            // over a filled one, half of the old value is kept and added.
            const double a = alpha * cell;
            const double keep = 1 - a;
            const auto channel = [keep](double source, int destination) {
                return std::clamp(static_cast<int>(std::lround(source * 255 + destination * keep)), 0, 255);
            };
            *pixel = qRgba(channel(red * a, qRed(*pixel)),
                           channel(green * a, qGreen(*pixel)),
                           channel(blue * a, qBlue(*pixel)),
                           channel(a, qAlpha(*pixel)));
        }
    }
}

// The strip's fade: transparent at both ends, fully visible between 20 % and 80 % of the width;
// one factor per column.
std::vector<double> fadeMaskOf(int width)
{
    std::vector<double> mask(static_cast<std::size_t>(std::max(0, width)));
    for (int x = 0; x < width; ++x) {
        // Measured at the column's centre: with a width of 760, column 76 has e near 0.1 and so a
        // factor of about 0.5.
        const double e = (x + 0.5) / width;
        mask[static_cast<std::size_t>(x)] = std::clamp(std::min(e, 1 - e) / 0.2, 0.0, 1.0);
    }
    return mask;
}

void applyFadeMask(QImage& strip, const std::vector<double>& mask)
{
    const int w = std::min(strip.width(), static_cast<int>(mask.size()));
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double factor = mask[static_cast<std::size_t>(x)];
            // Skips the fully visible middle and empty pixels, which the factor would not change.
            if (factor >= 1 || line[x] == 0) {
                continue;
            }
            const QRgb pixel = line[x];
            const auto scaled = [factor](int value) { return static_cast<int>(std::lround(value * factor)); };
            // The pixels are premultiplied, so colour shrinks together with alpha; scaling alpha
            // alone would leave colours larger than their alpha allows.
            line[x] = qRgba(scaled(qRed(pixel)), scaled(qGreen(pixel)), scaled(qBlue(pixel)), scaled(qAlpha(pixel)));
        }
    }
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
    // Loops without end. Phases 0 and 1 draw the same picture, so the restart does not show.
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

// Stopping leaves m_phase as it is, so the last picture stays; starting again begins at phase 0.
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

// Samples the curve from the left edge to the right. A width of zero or less gives no points,
// which also keeps the division by the width valid.
std::vector<QPointF>
WelcomeWavePanel::tracePoints(double width, double height, double amplitude, double offset, double phaseShift, double t)
{
    std::vector<QPointF> points;
    if (width <= 0) {
        return points;
    }
    points.reserve(static_cast<std::size_t>(width / 2) + 2);
    for (double x = 0;; x += 2) {
        // Puts the last point exactly on the right edge: a width of 5 gives x = 0, 2, 4, 5.
        x = std::min(x, width);
        const double e = x / width;
        // Flattens the curve towards the baseline over the outer 14 % at each end.
        double f = 1;
        if (e <= 0.14) {
            f = smoothstep(e / 0.14);
        } else if (e >= 0.86) {
            f = smoothstep((1 - e) / 0.14);
        }
        // Subtracting t moves the beats to the right as the phase grows, by one strip width per
        // loop.
        const double m = positiveModulo(e - t + phaseShift, 1.0);
        // A beat takes 34 % of the width, so the wrap at 1 cuts the third beat at about 0.94 of
        // its length. The template is 0 from 0.86 on and starts at 0, so the cut leaves no jump.
        const double b = beatValue(std::fmod(m, 0.34) / 0.34);
        // A faint ripple of 14 waves across the strip; it moves by one wave per loop, so it too
        // closes at the restart.
        const double ripple = 0.015 * f * std::sin(28 * std::numbers::pi * e - 2 * std::numbers::pi * t);
        // The baseline lies at 54 % of the height, and y grows downwards, so the beat is
        // subtracted.
        const double y = 0.54 * height + offset - (b + ripple) * amplitude * height * f;
        points.emplace_back(x, y);
        if (x >= width) {
            break;
        }
    }
    return points;
}

// The step must be 0 to 119. The reference points into m_glowCache and is good until a size change
// refills that vector.
const QPixmap& WelcomeWavePanel::glowLayer(int step)
{
    if (m_cacheSize != size()) {
        m_cacheSize = size();
        m_glowCache.assign(kGlowSteps, QPixmap());
        m_strip = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        m_mask = fadeMaskOf(width());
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
            // Points and pen stay in full-size units and the painter shrinks them: a pen of 2.8
            // becomes 0.7 pixels wide.
            painter.scale(kGlowScale, kGlowScale);
            QColor color = trace.color;
            color.setAlphaF(trace.opacity);
            painter.setPen(QPen(color, trace.strokeWidth + 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(pathOf(tracePoints(width(), height(), trace.amplitude, trace.offset, trace.phase, t)));
            painter.end();
            // The blur radius shrinks with the picture, 14 to 3.5 for the last trace, but not
            // below 1.
            combiner.drawPixmap(0, 0, blurredPixmap(sharp, std::max(1.0, trace.blur * kGlowScale)));
        }
        combiner.end();
        cached = combined;
    }
    return cached;
}

// Blends over the strip without clearing it. The strokes are a little stronger than their glows:
// opacity 0.28 becomes 0.43, and 0.96 is capped at 1.
void WelcomeWavePanel::paintTraces(QImage& strip, double t)
{
    const double w = strip.width();
    const double h = strip.height();
    std::vector<float> coverage;
    std::vector<std::pair<int, int>> rows;
    for (const TraceLayer& trace : kLayers) {
        QColor color = trace.color;
        color.setAlphaF(std::min(1.0, trace.opacity + 0.15));
        strokeInto(strip,
                   tracePoints(w, h, trace.amplitude, trace.offset, trace.phase, t),
                   trace.strokeWidth,
                   color,
                   coverage,
                   rows);
    }
}

void WelcomeWavePanel::paintFrame(QPainter& painter)
{
    // Phase 1 rounds to step 120, which the modulo turns into 0. The glow is off by at most half a
    // step, about 3 pixels on a width of 760.
    const int step = static_cast<int>(std::lround(m_phase * kGlowSteps)) % kGlowSteps;
    const QPixmap& glow = glowLayer(step);
    m_strip.fill(Qt::transparent);
    {
        // The inner block ends this painter before paintTraces() writes to the same image's pixels
        // directly.
        QPainter layerPainter(&m_strip);
        // Scaled through the painter's transform: a bilinear fetch per pixel, no scaled copy.
        layerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Taken from the glow's real size, because the quarter was cut to whole pixels: 761 wide
        // gives 190, so the factor is slightly above 4.
        layerPainter.scale(width() / double(glow.width()), height() / double(glow.height()));
        layerPainter.drawPixmap(0, 0, glow);
    }
    paintTraces(m_strip, m_phase);
    // Comes after glow and strokes, so both fade out together.
    applyFadeMask(m_strip, m_mask);
    painter.drawImage(0, 0, m_strip);
}

void WelcomeWavePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFrame(painter);
}

} // namespace qv
