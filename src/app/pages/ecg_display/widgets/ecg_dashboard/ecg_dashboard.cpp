/*
 * Lays out and paints the ECG card, with one cell size shared by the rows and the sensor bands. A
 * resize computes the geometry, passes the new sweep length to the controller and, if the layout
 * changed, deletes the content widget and builds a new tree of grids, waves, labels, value cells
 * and legend pills. The card itself paints what lies beneath that tree: the background, headings,
 * separator and band names. Both parts derive their positions from the same geometry with the same
 * rounding, so a change to one has to be made in the other. Row labels and value cells repaint
 * themselves when their observables change.
 */
#include "ecg_dashboard.h"

#include "common/utils/common_util.h"
#include "common/widgets/scaled_page_host.h"
#include "ecg_dashboard_parts.h"
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"
#include "per_row_grid_painter.h"
#include "pill_button.h"
#include "time_axis_painter.h"
#include "wave_views.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace qv {

namespace ecg_dashboard {

namespace {

QFont boldFont(double pixelSize)
{
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setBold(true);
    return font;
}

// The font of designSize, scaled down until text fits box (never scaled up).
QFont fittedFont(const QString& text, double designSize, QSizeF box)
{
    QFont font = boldFont(designSize);
    const QFontMetricsF metrics(font);
    // The tighter side decides: at size 80, text of 204 by 90 in a box of 102 by 60 gives ratios
    // 0.5 and 0.67, so the font becomes 40. The minimum advance of 1 keeps empty text from
    // dividing by zero.
    const double scale =
        std::min({1.0, box.width() / std::max(metrics.horizontalAdvance(text), 1.0), box.height() / metrics.height()});
    if (scale < 1.0) {
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(designSize * scale))));
    }
    return font;
}

} // namespace

// The score is held by reference, so the observable has to outlive the label. The callback
// captures this, and the subscription is a member so that it lasts no longer than the label.
EcgRowLabel::EcgRowLabel(int row, const Observable<double>& score, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
    , m_score(score)
    , m_subscription(score.listen([this](const double&) { update(); }))
{
}

QColor EcgRowLabel::color() const
{
    return getScoreColor(m_score.get());
}

void EcgRowLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = color();
    const QString text = QStringLiteral("ECG") + QString::number(m_row + 1);
    const QFont font = boldFont(12);
    painter.setFont(font);
    painter.setPen(tint);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(text);
    constexpr int iconSize = 12;
    // Text, a gap of 4 and the icon are centred as one group: in a label 72 wide, text of 32 gives
    // a total of 48 and starts at 12.
    const double total = textWidth + 4 + iconSize;
    const double left = std::max((width() - total) / 2, 0.0);
    painter.drawText(QRectF(left, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    // A missing picture yields a transparent pixmap, not a null one, so even then it is not loaded
    // again at each paint.
    if (m_icon.isNull() || m_iconColor != tint) {
        m_icon = tintedIcon(QStringLiteral("assets/images/triangle.png"), tint, iconSize);
        m_iconColor = tint;
    }
    painter.drawPixmap(QPointF(left + textWidth + 4, (height() - iconSize) / 2.0), m_icon);
}

// Both functions are called at each paint without a check, so neither may be empty.
ValueCell::ValueCell(std::function<QString()> text, std::function<QColor()> color, int designSize, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_color(std::move(color))
    , m_designSize(designSize)
{
}

void ValueCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString text = m_text();
    const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
    painter.setFont(fittedFont(text, m_designSize, box.size()));
    painter.setPen(m_color());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
}

// Sizes follow the row height within fixed limits, but the bar follows the cell: ten cells are 1
// mV at 10 mm/mV. A row of 60 with cells of 2 gives a bar of 20 starting at 20, a font raised from
// 7.2 to 8, a gap of 1.5 and so a label at 10.5.
MiniMvRuler MiniMvRuler::forRow(double rowHeight, double cellSize)
{
    MiniMvRuler r;
    r.barHeight = std::max(10 * cellSize, 6.0);
    r.barWidth = std::clamp(0.18 * rowHeight, 10.0, 14.0);
    r.lineWidth = std::clamp(0.018 * rowHeight, 1.0, 1.3);
    r.barTop = std::max((rowHeight - r.barHeight) / 2, 0.0);
    r.fontSize = std::clamp(0.12 * rowHeight, 8.0, 10.0);
    const double gap = std::clamp(0.025 * rowHeight, 1.0, 2.0);
    r.labelTop = std::max(r.barTop - r.fontSize - gap, 0.0);
    r.inset = std::clamp(0.08 * rowHeight, 4.0, 8.0);
    r.columnWidth = std::clamp(0.34 * rowHeight, 22.0, 30.0);
    return r;
}

PlotOverlay::PlotOverlay(int rows, double rowHeight, double cellSize, QWidget* parent)
    : QWidget(parent)
    , m_rows(rows)
    , m_rowHeight(rowHeight)
    , m_cellSize(cellSize)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlotOverlay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRegion& exposed = event->region();
    const MiniMvRuler ruler = MiniMvRuler::forRow(m_rowHeight, m_cellSize);
    QPen barPen(QColor(0xFF9A9A9A));
    barPen.setWidthF(ruler.lineWidth);
    barPen.setCapStyle(Qt::SquareCap);
    const QFont labelFont = boldFont(ruler.fontSize);
    // A square cap extends a line by half its width, so the ends are pulled in by that much and
    // the bar measures exactly barHeight.
    const double half = ruler.lineWidth / 2;
    const double tick = std::min(std::max(4.0, 0.75 * ruler.barWidth), ruler.barWidth);
    // Each row's ruler stands at its left end: the sweep passing elsewhere leaves it as drawn.
    const double rulerWidth = ruler.inset + std::max(ruler.columnWidth, 2 + ruler.barWidth) + 2;
    // With no rows the loop is skipped and only the frame is drawn, which is how the border round
    // the sensor bands is made.
    for (int row = 0; row < m_rows; ++row) {
        const double rowTop = row * m_rowHeight;
        if (!exposed.intersects(QRectF(0, rowTop, rulerWidth, m_rowHeight).toAlignedRect())) {
            continue;
        }
        const double left = ruler.inset + 2;
        const double top = rowTop + ruler.barTop;
        const double centre = left + ruler.barWidth / 2;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(barPen);
        painter.drawLine(QPointF(centre, top + half), QPointF(centre, top + ruler.barHeight - half));
        painter.drawLine(QPointF(centre - tick / 2, top + half), QPointF(centre + tick / 2, top + half));
        painter.drawLine(QPointF(centre - tick / 2, top + ruler.barHeight - half),
                         QPointF(centre + tick / 2, top + ruler.barHeight - half));
        painter.setFont(labelFont);
        painter.setPen(QColor(0xFF8D8D8D));
        painter.drawText(QRectF(ruler.inset, rowTop + ruler.labelTop, ruler.columnWidth, ruler.fontSize + 2),
                         Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("1mV"));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(0xFFD3D3D3));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline falls one pixel past the rectangle's right and bottom, hence the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace ecg_dashboard

// A given height sets the cell size, and the width then decides how many whole cells, and so how
// many points, one sweep holds. For 1272 by 724 the plot is 1000 wide and the cell is (724 - 124)
// / 300 = 2, which gives 500 cells across, rows of 60 and bands of 40.
EcgDashboard::Geometry
EcgDashboard::computeGeometry(QSizeF available, int channelCount, int currentTotalPoints, int pointsPerCell)
{
    Geometry g;
    g.rows = std::clamp(channelCount, 1, 8);
    g.plotWidth = std::max(available.width() - labelWidth - rightWidth, 1.0);
    if (available.height() > 0 && std::isfinite(available.height())) {
        g.cellSize = std::max(available.height() - fixedHeights, 1.0) / gridCells;
    } else {
        // Without a height the width is shared among the cells of the current sweep: 5000 points
        // at 20 per cell are 250 cells, so a plot of 1000 gets cells of 4.
        const double cells = std::max(std::round(static_cast<double>(currentTotalPoints) / pointsPerCell), 1.0);
        g.cellSize = g.plotWidth / cells;
    }
    g.cellsAcross = std::max(static_cast<int>(std::floor(g.plotWidth / g.cellSize)), 1);
    g.totalPoints = g.cellsAcross * pointsPerCell;
    g.rowHeight = cellsPerEcgRow * g.cellSize;
    g.bandHeight = cellsPerBand * g.cellSize;
    return g;
}

// No child is created here; the content appears with the first resize event that has a real size.
// The controller is kept by reference and must outlive the card.
EcgDashboard::EcgDashboard(EcgDashboardController& controller, int channelCount, bool pvdfAutoScale, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_channelCount(channelCount)
    , m_pvdfAutoScale(pvdfAutoScale)
{
    setObjectName(QStringLiteral("ecg-dashboard"));
}

void EcgDashboard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only a size the card was really given counts: the rings are never resized for a default size
    // of a widget that has not been laid out.
    if (event->size().isEmpty()) {
        return;
    }
    const Geometry next = computeGeometry(
        QSizeF(event->size()), m_channelCount, m_controller.totalPoints(), m_controller.pointsPerCell());
    // The comparison has to come before m_geometry is overwritten. Row height, band height and
    // cells across follow from these three values, so they need no check of their own.
    const bool same = m_content != nullptr && next.rows == m_geometry.rows && next.cellSize == m_geometry.cellSize
                      && next.plotWidth == m_geometry.plotWidth;
    m_geometry = next;
    // This goes before rebuild(), which reads the controller's total points for the time axis.
    m_controller.resizeTotalPoints(next.totalPoints);
    if (!same) {
        rebuild();
    }
}

void EcgDashboard::rebuild()
{
    m_textAreas.clear();
    // Deleting the content takes its child widgets along, and with them the subscriptions that the
    // cells and labels hold. On the first call the pointer is null, which delete accepts.
    delete m_content;
    m_content = new QWidget(this);
    m_content->setGeometry(rect());
    // From now on the card is painted white but for its rounded corners.
    ScaledPageHost::setPaintsOpaquely(this, cardRadius);
    const Geometry& g = m_geometry;
    const int plotLeft = labelWidth;
    const int plotWidth = static_cast<int>(g.plotWidth);
    // Widgets sit on whole pixels while the painters keep the fractional heights. paintEvent() has
    // to round these values the same way, or the separator and band names would drift from the
    // widgets.
    const int rowHeight = static_cast<int>(std::lround(g.rowHeight));
    const int ecgHeight = g.rows * rowHeight;
    const int bandHeight = static_cast<int>(std::lround(g.bandHeight));
    const qreal ratio = devicePixelRatioF();
    auto* content = m_content;

    const auto place = [](QWidget* widget, const QString& name, QRect geometry) {
        widget->setObjectName(name);
        widget->setGeometry(geometry);
    };

    PerRowGridPainter grid;
    grid.cellSize = g.cellSize;
    grid.rows = g.rows;
    grid.rowHeight = g.rowHeight;
    grid.devicePixelRatio = ratio;
    grid.cellsPerRow = cellsPerEcgRow;
    const QRect plot(plotLeft, headerHeight, plotWidth, ecgHeight);
    // Siblings created later lie on top, so the order grid, wave, overlay matters. The callback
    // copies the painter, because the local one ends with this function.
    place(new CachedLayerView([grid](QPainter& p, QSizeF s) { grid.paint(p, s); }, content),
          QStringLiteral("ecg-dashboard-ecg-grid"),
          plot);
    place(new BandsWaveView(m_controller, g.rows, g.rowHeight, g.cellSize, content),
          QStringLiteral("ecg-dashboard-ecg-wave"),
          plot);
    place(new ecg_dashboard::PlotOverlay(g.rows, g.rowHeight, g.cellSize, content),
          QStringLiteral("ecg-dashboard-ecg-overlay"),
          plot);

    for (int row = 0; row < g.rows; ++row) {
        const int top = headerHeight + row * rowHeight;
        const auto& score = m_controller.score(row);
        const auto& imped = m_controller.imped(row);
        place(new ecg_dashboard::EcgRowLabel(row, score, content),
              QStringLiteral("ecg-dashboard-label-%1").arg(row),
              QRect(0, top, labelWidth, rowHeight));
        // The callbacks refer to the observable itself, not to this loop's variable, so it must
        // outlive the cell. A score that is not finite shows as a dash; 87.34 shows as 87.3.
        auto* scoreCell = new ecg_dashboard::ValueCell(
            [&score] {
                const double v = score.get();
                return std::isfinite(v) ? QString::number(v, 'f', 1) : QStringLiteral("-");
            },
            [&score] { return getScoreColor(score.get()); },
            80,
            content);
        // The cell holds the subscription whose callback points back at it.
        scoreCell->watch(score.listen([scoreCell](const double&) { scoreCell->update(); }));
        place(scoreCell,
              QStringLiteral("ecg-dashboard-score-%1").arg(row),
              QRect(plotLeft + plotWidth, top, scoreWidth, rowHeight));
        auto* impedCell = new ecg_dashboard::ValueCell(
            [&imped] { return imped.get() < 0 ? QStringLiteral("-") : QString::number(imped.get()); },
            [] { return QColor(0xFF767676); },
            46,
            content);
        impedCell->watch(imped.listen([impedCell](const int&) { impedCell->update(); }));
        place(impedCell,
              QStringLiteral("ecg-dashboard-imped-%1").arg(row),
              QRect(plotLeft + plotWidth + scoreWidth, top, impedWidth, rowHeight));
    }

    // The axis follows directly below the rows in use, so with four rows it moves up, while the
    // sensor part stays where eight rows would end.
    TimeAxisPainter axis;
    axis.totalPoints = m_controller.totalPoints();
    axis.sampleRate = m_controller.sps();
    axis.cellSize = g.cellSize;
    axis.devicePixelRatio = ratio;
    place(new CachedLayerView([axis](QPainter& p, QSizeF s) { axis.paint(p, s); }, content),
          QStringLiteral("ecg-dashboard-time-axis"),
          QRect(plotLeft, headerHeight + ecgHeight, plotWidth, axisHeight));

    // With rows of 60 this is 40 + 480 + 30 + 44 = 594; three bands of 40 and the bottom 10 then
    // fill a height of 724.
    const int sensorTop = headerHeight + 8 * rowHeight + axisHeight + 15 + 14 + 15;

    struct Band
    {
        std::vector<int> rings;
        QRgb color;
        double low;
        double high;
        bool autoScale;
    };

    // The order has to match the pills below and the labels in paintEvent(), which are paired with
    // the bands by index alone. Only the first band can be auto-scaled; the other two keep their
    // fixed range.
    const Band bands[3] = {{{0, 1}, 0xFF9D97E3, -0.2, 3.5, m_pvdfAutoScale},
                           {{2, 3, 4}, 0xFF84BFFF, -2, 2, false},
                           {{5, 6, 7}, 0xFF007BC7, -125, 125, false}};
    for (int i = 0; i < 3; ++i) {
        const QRect bandRect(plotLeft, sensorTop + i * bandHeight, plotWidth, bandHeight);
        PerRowGridPainter bandGrid;
        bandGrid.cellSize = g.cellSize;
        bandGrid.rows = 1;
        bandGrid.rowHeight = g.bandHeight;
        bandGrid.devicePixelRatio = ratio;
        bandGrid.cellsPerRow = cellsPerBand;
        place(new CachedLayerView([bandGrid](QPainter& p, QSizeF s) { bandGrid.paint(p, s); }, content),
              QStringLiteral("ecg-dashboard-sensor-grid-%1").arg(i),
              bandRect);
        BandsWavePainterMuti wave;
        wave.rowHeight = g.bandHeight;
        wave.yMin = bands[i].low;
        wave.yMax = bands[i].high;
        wave.autoScale = bands[i].autoScale;
        wave.cellSize = g.cellSize;
        wave.devicePixelRatio = ratio;
        wave.lineColor = QColor::fromRgba(bands[i].color);
        place(new SensorBandView(m_controller, bands[i].rings, wave, content),
              QStringLiteral("ecg-dashboard-sensor-wave-%1").arg(i),
              bandRect);
    }
    place(new ecg_dashboard::PlotOverlay(0, 0, g.cellSize, content),
          QStringLiteral("ecg-dashboard-sensor-border"),
          QRect(plotLeft, sensorTop, plotWidth, 3 * bandHeight));

    // Legend: three pills of equal height in the right column with gaps of min(12, 4.5 %).
    const int legendHeight = 3 * bandHeight;
    // A legend of 120 gets gaps of 5.4 and pills of 36.4; the cap of 12 applies from a height of
    // about 267.
    const double gap = std::min(12.0, 0.045 * legendHeight);
    const double pillHeight = (legendHeight - 2 * gap) / 3;

    const struct
    {
        const char* label;
        const char* icon;
        QRgb color;
    } pills[3] = {{"BCG", "assets/images/pvdf.png", 0xFF9D97E3},
                  {"ACC", "assets/images/acc.png", 0xFF84BFFF},
                  {"Gyro", "assets/images/gyro.png", 0xFF007BC7}};

    for (int i = 0; i < 3; ++i) {
        // Each top is rounded from the exact offset, giving 0, 42 and 84 for a legend of 120, so
        // rounding errors do not add up.
        const int top = sensorTop + static_cast<int>(std::lround(i * (pillHeight + gap)));
        place(new PillButton(QString::fromLatin1(pills[i].label),
                             QString::fromLatin1(pills[i].icon),
                             QColor::fromRgba(pills[i].color),
                             content),
              QStringLiteral("ecg-dashboard-legend-%1").arg(i),
              QRect(plotLeft + plotWidth + 10, top, rightWidth - 20, static_cast<int>(std::lround(pillHeight))));
    }
    // Children added to a parent that is already visible stay hidden until shown. The update()
    // repaints the card's own texts at their new places.
    m_content->show();
    update();
}

QRect EcgDashboard::drawnTextArea(const QRect& box, const QString& text, const QFont& font)
{
    // A linear search is enough for three headings and three band names. The alignment used for
    // measuring has to be the one used for drawing, or the exposure test would look at the wrong
    // area.
    for (const TextArea& area : m_textAreas) {
        if (area.box == box && area.text == text && area.font == font) {
            return area.drawn;
        }
    }
    // A pixel around the measured box for anti-aliasing and the glyphs' overhang.
    const QRect drawn = QFontMetrics(font).boundingRect(box, Qt::AlignCenter, text).adjusted(-2, -2, 2, 2);
    m_textAreas.push_back({box, text, font, drawn});
    return drawn;
}

void EcgDashboard::paintEvent(QPaintEvent* event)
{
    if (m_content == nullptr) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The sweep's column never reaches the rounded corners: there the card is a plain fill.
    if (clearOfCorners(rect(), cardRadius, event->rect())) {
        painter.fillRect(event->rect(), Qt::white);
    } else {
        painter.drawRoundedRect(rect(), cardRadius, cardRadius);
    }
    // The sweep repaints a narrow column through all bands many times a second: the texts and the
    // separator it does not cross are not laid out again.
    const QRegion& exposed = event->region();
    // The painter's current font is both measured and drawn with, so it has to be set before the
    // call.
    const auto drawTextIn = [this, &painter, &exposed](const QRect& box, const QString& text) {
        if (exposed.intersects(drawnTextArea(box, text, painter.font()))) {
            painter.drawText(box, Qt::AlignCenter, text);
        }
    };

    const Geometry& g = m_geometry;
    const int plotWidth = static_cast<int>(g.plotWidth);
    const int rowHeight = static_cast<int>(std::lround(g.rowHeight));
    const int bandHeight = static_cast<int>(std::lround(g.bandHeight));
    painter.setPen(QColor(0xFF4A4A4A));
    QFont headerFont = painter.font();
    headerFont.setPixelSize(13);
    headerFont.setBold(true);
    painter.setFont(headerFont);
    drawTextIn(QRect(labelWidth, 0, plotWidth, headerHeight), QStringLiteral("Paper Feeding Speed 25mm/s"));
    drawTextIn(QRect(labelWidth + plotWidth, 0, scoreWidth, headerHeight), QStringLiteral("Quality Score"));
    drawTextIn(QRect(labelWidth + plotWidth + scoreWidth, 0, impedWidth, headerHeight), QString::fromUtf8("Imped/kΩ"));

    // The separator: a white bar with a soft shadow between the ECG part and the sensor part.
    const int separatorTop = headerHeight + 8 * rowHeight + axisHeight + 15;
    const QRectF bar(labelWidth, separatorTop, plotWidth + rightWidth - 10, 14);
    // The outermost shadow, at i = 4, reaches 4 to each side, 1 above and 5 below the bar, so this
    // area holds all of it with a pixel to spare.
    if (exposed.intersects(bar.adjusted(-5, -5, 5, 6).toAlignedRect())) {
        painter.setPen(Qt::NoPen);
        // The faint layers overlap and add up towards the bar, so the shadow fades outwards; the
        // white bar then covers their middle.
        for (int i = 4; i >= 1; --i) {
            painter.setBrush(QColor(0, 0, 0, 5));
            painter.drawRoundedRect(bar.adjusted(-i, -i / 2.0 + 1, i, i + 1), 7 + i, 7 + i);
        }
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(bar, 7, 7);
    }

    const int sensorTop = separatorTop + 14 + 15;

    const struct
    {
        const char* text;
        QRgb color;
    } labels[3] = {{"PVDF(V)", 0xFF8F86FF}, {"ACC(g)", 0xFF78AFFF}, {"Gyro(dps)", 0xFF007AFF}};

    QFont small = painter.font();
    small.setPixelSize(11);
    small.setBold(true);
    painter.setFont(small);
    for (int i = 0; i < 3; ++i) {
        painter.setPen(QColor::fromRgba(labels[i].color));
        drawTextIn(QRect(0, sensorTop + i * bandHeight, labelWidth, bandHeight), QString::fromLatin1(labels[i].text));
    }
}

} // namespace qv
