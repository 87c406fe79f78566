#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace qv {

struct AppGradientProgressBarOptions
{
    // Share done, 0 to 1; absent: indeterminate (a running segment).
    std::optional<double> value;
    // Absent: the width the parent offers.
    std::optional<double> width;
    double height = 8;
    QColor backgroundColor = Qt::white;
    // Fill colours from left to right.
    std::vector<QColor> gradient = {QColor(0x16, 0x88, 0xDB), QColor(0x47, 0x8C, 0xFC), QColor(0xBD, 0xB8, 0xF8)};
    // Optional border of the track (width 0: none).
    double borderWidth = 0;
    QColor borderColor;
    // Absent: half the height on every corner.
    std::optional<double> cornerRadius;
    // Between the track edge (inside its border) and the fill.
    double padding = 0;
    // Plain text centred over the bar, e.g. the percentage.
    QString label;
    QColor labelColor{0x33, 0x33, 0x33};
    std::optional<QFont> labelFont;
    // Smallest share shown when a value is given, so a task at 0 % is still visible.
    double minVisibleShare = 0.02;
    // Width of the running segment as a share of the bar.
    double segmentShare = 0.34;
    // A white highlight at the right end of the fill.
    bool shine = false;
};

// Left edge and width of the running segment, in inner-track coordinates.
struct ProgressSegment
{
    double left = 0;
    double width = 0;

    friend bool operator==(const ProgressSegment&, const ProgressSegment&) = default;
};

// The one progress bar: a blue-to-violet fill in proportion to the value, or without a value a
// gradient segment that runs across the bar once per animation cycle.
class AppGradientProgressBar : public QWidget
{
    Q_OBJECT

public:
    explicit AppGradientProgressBar(AppGradientProgressBarOptions options = {}, QWidget* parent = nullptr);

    [[nodiscard]] const AppGradientProgressBarOptions& options() const
    {
        return m_options;
    }

    // Absent: indeterminate. A change between the two states starts or stops the animation.
    void setValue(std::optional<double> value);
    void setLabel(const QString& label);

    [[nodiscard]] bool isAnimating() const;

    // Position of the running cycle, 0..1; settable so a phase can be checked without waiting.
    [[nodiscard]] double animationPosition() const;
    void setAnimationPosition(double position);

    // One cycle of the running segment; tests shorten it.
    [[nodiscard]] std::chrono::milliseconds cycleLength() const;
    void setCycleLength(std::chrono::milliseconds length);

    // The track rectangle inside the border and the inner spacing, in widget coordinates.
    [[nodiscard]] QRectF innerRect() const;

    // Share of the inner width the fill takes for a value: the value kept within 0..1, at least
    // the minimum visible share when above 0, exactly that share at 0.
    [[nodiscard]] static double determinateWidthFactor(double value, double minVisibleShare);

    // The running segment for an inner width and an animation position t in 0..1; empty when the
    // width is not finite or not above 0. The segment is segmentShare (kept within 0.08..1) of the
    // width, at least 16 and at most the whole width, and its left edge is t·(W + s) − s.
    [[nodiscard]] static std::optional<ProgressSegment> segmentAt(double innerWidth, double segmentShare, double t);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncAnimation();
    void paintFill(QPainter& painter, const QRectF& fill, double radius) const;

    AppGradientProgressBarOptions m_options;
    QVariantAnimation* m_animation;
};

} // namespace qv
