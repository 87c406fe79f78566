/*
 * Implements three controls of the ECG review: a channel dropdown, a button for the bottom pane
 * and a badge for the channel cache. The dropdown and the button get their state from outside
 * through setInputs() and setBottomVisible() and report user actions through callbacks; a tap on
 * the button does not flip its face by itself. The badge instead reads its figures from the
 * ReplayCacheController each time refresh() is called. It animates its width to fit the text and
 * asks the shared EcgRowsFrameClock for its repaints.
 */
#include "ecg_channel_toolbar.h"

#include "common/style/app_theme.h"
#include "ecg_review_fold_hints.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>

namespace qv {

namespace {

const QColor kDarkText(0x1F, 0x29, 0x37);
const QColor kGreyText(0xA0, 0xA6, 0xB0);
const QColor kBoxBorder(0xD8, 0xDE, 0xE8);
const QColor kBadgeText(0x37, 0x41, 0x51);
constexpr int kBadgeHeight = 34;
constexpr double kBadgeFont = 13;
constexpr double kRingSide = 16;

// The toggle's face: a fold or unfold mark and the text.
class ToggleFace : public QWidget
{
public:
    ToggleFace()
    {
        setFixedHeight(32);
        setMinimumWidth(104);
    }

    // An unchanged value returns early, so a caller can repeat it without causing a repaint.
    void setBottomVisible(bool bottomVisible)
    {
        if (bottomVisible == m_bottomVisible) {
            return;
        }
        m_bottomVisible = bottomVisible;
        update();
    }

    // Names what a tap will do and not the present state: while the bottom is visible, the text
    // offers to hide it.
    [[nodiscard]] QString text() const
    {
        return m_bottomVisible ? QStringLiteral("隐藏底部") : QStringLiteral("显示底部");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp
        // under antialiasing.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(kBoxBorder, 1));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box, 8, 8);
        // Fold points down (the pane goes away below), unfold points up.
        const QRectF mark(box.left() + 10, box.center().y() - 7, 14, 14);
        paintFoldArrow(painter, mark, m_bottomVisible, AppTheme::kPrimaryColor);
        painter.setPen(kDarkText);
        painter.setFont(AppTheme::font(13));
        painter.drawText(box.adjusted(30, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    bool m_bottomVisible = true;
};

// The percentage appears only while building; otherwise the text is the same for any percent, so
// one cached width is enough for it.
QString badgeText(bool building, int percent)
{
    return building ? QStringLiteral("缓存生成 ") + QString::number(percent) + QLatin1Char('%')
                    : QStringLiteral("缓存待生成");
}

// The width of a badge text in the badge's font. Asked on every new figure, up to every step of a
// channel build, by every badge of every review the station opens: each of the 102 texts ("缓存生成
// 0%" … "100%", then "缓存待生成") is laid out once per font in the process.
double badgeTextWidth(bool building, int percent)
{
    thread_local std::optional<QFont> measuredFor;
    thread_local std::array<double, 102> widths{};
    const QFont font = AppTheme::font(kBadgeFont);
    // An empty optional differs from any font, so the first call enters here as well. It has to:
    // the array starts with zeros, which would pass for measured widths, while -1 marks a slot as
    // not measured yet.
    if (measuredFor != font) {
        widths.fill(-1);
        measuredFor = font;
    }
    // While building, the percent is the slot, so 42 % uses slot 42; the text without a figure
    // uses the last slot, 101. The clamp keeps the index inside the array.
    const std::size_t slot = building ? static_cast<std::size_t>(std::clamp(percent, 0, 100)) : widths.size() - 1;
    double& width = widths[slot];
    if (width < 0) {
        width = QFontMetricsF(font).horizontalAdvance(badgeText(building, percent));
    }
    return width;
}

} // namespace

// ---- EcgChannelDropdown ----

EcgChannelDropdown::EcgChannelDropdown(
    int value, std::function<void(int channel)> onChanged, bool enabled, int channelCount, QWidget* parent)
    : QComboBox(parent)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("ecgChannelDropdown"));
    setFixedHeight(32);
    setMinimumWidth(96);
    setFont(AppTheme::font(13));
    setCursor(Qt::PointingHandCursor);
    // activated is sent for choices by the user and not for setCurrentIndex(), so setInputs() does
    // not trigger the callback. It also comes when the user picks the entry already shown, so
    // onChanged can repeat the current channel.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && isEnabled() && m_onChanged) {
            m_onChanged(index);
        }
    });
    setInputs(value, enabled, channelCount);
}

// Holds the channel count to 1 to 8 and shows CH1 for a value outside it: with three channels,
// value 2 shows CH3 and value 5 shows CH1, without onChanged being told. Each part is touched only
// when it differs, so repeating the same inputs leaves the box alone.
void EcgChannelDropdown::setInputs(int value, bool enabled, int channelCount)
{
    const int n = std::clamp(channelCount, 1, 8);
    // Rebuilding the items and setting the index would emit index changes that listeners could
    // take for a new choice.
    const QSignalBlocker blocker(this);
    if (count() != n) {
        clear();
        for (int i = 0; i < n; ++i) {
            addItem(QStringLiteral("CH") + QString::number(i + 1), i);
        }
    }
    const int shown = value >= 0 && value < n ? value : 0;
    if (currentIndex() != shown) {
        setCurrentIndex(shown);
    }
    if (isEnabled() != enabled) {
        setEnabled(enabled);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void EcgChannelDropdown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kBoxBorder, 1));
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF5, 0xF6, 0xF8));
    painter.drawRoundedRect(box, 8, 8);
    const QColor ink = isEnabled() ? kDarkText : kGreyText;
    painter.setPen(ink);
    painter.setFont(font());
    // The text stops 28 px before the right edge, clear of the arrow, which starts 24 px before
    // it.
    painter.drawText(box.adjusted(12, 0, -28, 0), Qt::AlignVCenter | Qt::AlignLeft, currentText());
    const QRectF arrow(box.right() - 24, box.center().y() - 7, 14, 14);
    paintFoldArrow(painter, arrow, true, ink);
}

// ---- ToolbarToggleButton ----

ToolbarToggleButton::ToolbarToggleButton(std::function<void()> onTap, QWidget* parent)
    : DebouncedInkWell(
        new ToggleFace,
        DebouncedInkWellOptions{.onTap = std::move(onTap), .throttle = std::chrono::milliseconds(200), .radius = 8},
        parent)
{
    setObjectName(QStringLiteral("ecgReviewToggleBottomButton"));
}

void ToolbarToggleButton::setBottomVisible(bool bottomVisible)
{
    static_cast<ToggleFace*>(child())->setBottomVisible(bottomVisible);
}

QString ToolbarToggleButton::text() const
{
    return static_cast<ToggleFace*>(child())->text();
}

// ---- ChannelCacheProgressBadge ----

ChannelCacheProgressBadge::ChannelCacheProgressBadge(ReplayCacheController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_widthAnimation(new QVariantAnimation(this))
    , m_picture(CachedLayer::Cover::translucent)
{
    setObjectName(QStringLiteral("ecgChannelCacheBadge"));
    // Lets clicks and drags through to the rows that the badge floats over.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kBadgeHeight);
    m_widthAnimation->setDuration(160);
    m_widthAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_widthAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Not a fixed width: the badge floats outside any layout, and each step of a fixed width
        // would ask the card's layout to lay itself out again.
        resize(value.toInt(), kBadgeHeight);
    });
    // Takes the controller's figures before the width is measured. When they equal the members'
    // initial values it returns early without touching the width, which is why the resize() below
    // is done in either case.
    refresh();
    // Born at its width: nothing to grow from.
    m_widthAnimation->stop();
    resize(targetWidth(), kBadgeHeight);
}

// Zero and negative values become 1 ms, so a width change still runs through the animation.
void ChannelCacheProgressBadge::setAnimationDuration(int ms)
{
    m_widthAnimation->setDuration(std::max(1, ms));
}

QString ChannelCacheProgressBadge::text() const
{
    return badgeText(m_building, m_percent);
}

// Adds the left inset, ring, gap, text and right inset: a text 80.3 px wide gives 12 + 16 + 6 +
// 80.3 + 14 = 128.3, rounded up to 129. The first three must match the positions in paintFace(),
// where the pill starts at 1 and the mark 11 px further in.
int ChannelCacheProgressBadge::targetWidth() const
{
    return static_cast<int>(std::ceil(12 + kRingSide + 6 + badgeTextWidth(m_building, m_percent) + 14));
}

QSize ChannelCacheProgressBadge::sizeHint() const
{
    return {targetWidth(), kBadgeHeight};
}

// Does nothing more unless the building state or the whole percent has changed, so small steps of
// progress cost neither an animation nor a repaint.
void ChannelCacheProgressBadge::refresh()
{
    if (!m_controller) {
        return;
    }
    const bool building = m_controller->channelBuilding();
    const double fraction = m_controller->channelCacheProgress();
    // Rounded down, so 0.999 reads 99 % and a build does not show 100 % early. The finite check
    // must come before the cast, since converting NaN or infinity to int is undefined; both read
    // as 0.
    const int percent = std::isfinite(fraction) ? std::clamp(static_cast<int>(std::floor(fraction * 100)), 0, 100) : 0;
    if (building == m_building && percent == m_percent) {
        return;
    }
    m_building = building;
    m_percent = percent;
    const int target = targetWidth();
    if (target != width()) {
        // A running animation is cut short and the new one starts from the width reached so far,
        // so the badge does not jump.
        m_widthAnimation->stop();
        m_widthAnimation->setStartValue(width());
        m_widthAnimation->setEndValue(target);
        m_widthAnimation->start();
    }
    repaintWithinAFrame();
}

// Keeps at most one request waiting: if the percent goes from 40 to 43 before the frame comes, a
// single update() follows and paints 43.
void ChannelCacheProgressBadge::repaintWithinAFrame()
{
    // On the rows' frame: the badge floats over them, and a pass of its own would paint them again.
    EcgRowsFrameClock& frame = EcgRowsFrameClock::shared();
    if (frame.isWaiting(this)) {
        return; // the frame due paints the latest figures
    }
    frame.requestRepaint(this, [this] { update(); });
}

// paintFace() depends on the size, m_building and m_percent, and these are what m_picture is
// given. A further input to the face would have to be handed over here too.
void ChannelCacheProgressBadge::paintEvent(QPaintEvent*)
{
    EcgRowsFrameClock::shared().notePainted();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rows under the badge repaint it with them, far more often than its figure changes.
    m_picture.paint(painter,
                    QSizeF(size()),
                    {m_building ? 1.0 : 0.0, static_cast<double>(m_percent)},
                    [this](QPainter& layer) { paintFace(layer); });
}

void ChannelCacheProgressBadge::paintFace(QPainter& painter) const
{
    // Leaves one pixel free on three sides and two at the bottom, where the shadow, the same pill
    // drawn one pixel lower, needs the room.
    const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -2);
    const double r = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 22));
    painter.drawRoundedRect(pill.translated(0, 1), r, r);
    painter.setBrush(QColor(255, 255, 255, 245));
    painter.setPen(QPen(QColor(0xDE, 0xE3, 0xFF), 1));
    painter.drawRoundedRect(pill, r, r);

    const QRectF mark(pill.left() + 11, pill.center().y() - kRingSide / 2, kRingSide, kRingSide);
    if (m_building) {
        // A determinate ring: a pale track and the done share from twelve o'clock clockwise.
        const QRectF ring = mark.adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0xDE, 0xE3, 0xFF), 2.5));
        painter.drawEllipse(ring);
        QPen arc(AppTheme::kPrimaryColor, 2.5);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock. 90 * 16
        // is therefore twelve o'clock and a negative span runs clockwise: 25 % gives -1440, a
        // quarter turn.
        painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(360.0 * 16 * m_percent / 100.0)));
    } else {
        // A cache mark: a small stack of discs.
        painter.setPen(QPen(AppTheme::kPrimaryColor, 1.5));
        painter.setBrush(Qt::NoBrush);
        const double w = mark.width();
        for (int i = 0; i < 3; ++i) {
            // Tops at 1, 6 and 11 with a height of 4 end at 15, inside the 16 px mark.
            painter.drawRoundedRect(QRectF(mark.left(), mark.top() + 1 + i * 5, w, 4), 2, 2);
        }
    }
    painter.setPen(kBadgeText);
    painter.setFont(AppTheme::font(kBadgeFont));
    // The text keeps its place on the left and gets the rest of the pill, so while the badge is
    // still growing the text is cut on the right instead of moving.
    painter.drawText(QRectF(mark.right() + 6, pill.top(), pill.right() - mark.right() - 6, pill.height()),
                     Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

} // namespace qv
