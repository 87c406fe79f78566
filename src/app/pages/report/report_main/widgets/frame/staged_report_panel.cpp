/*
 * Draws the report's metrics section: a row of figure tiles above two vital sign cards, or a
 * loading text while the figures are being computed. The section listens to the metrics and to the
 * loading flag, and on either change throws its content away and builds new widgets from the
 * current state. Tiles and cards keep their own copies of the texts and numbers and have no
 * setters, so new figures mean new widgets. They paint themselves through the shared line helpers,
 * which measure a row of text runs and shrink it to fit. Absent or unusable numbers become
 * placeholder texts before they reach the painter.
 */
#include "staged_report_panel.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "pages/report/report_main/controller/report_metrics_math.h"
#include "pages/report/report_main/controller/report_number_format.h"
#include "pages/report/report_main/state/report_main_state.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace stagedreport {

QString fmt(std::optional<double> value)
{
    // The presence test comes first, since reading an empty optional is undefined. Zero and
    // negative numbers pass here and are formatted, unlike in fmtVital(), where 0 gives "--".
    return value && std::isfinite(*value) ? formatOneDecimal(*value) : QStringLiteral("--");
}

// The total is the first parameter but the second half of the text: a total of 3600 and 1800 on
// bed give the text for 1800, a slash, then the text for 3600. The total alone is checked for its
// range; the on-bed time needs just to be present.
QString fmtDurationPair(std::optional<std::int64_t> total, std::optional<std::int64_t> onBed)
{
    if (!total || !onBed || *total < 1) {
        return QStringLiteral("--");
    }
    return formatReportDurationSec(onBed) + QLatin1Char('/') + formatReportDurationSec(total);
}

// A vital sign of 0 counts as not measured, so 0, negative numbers, NaN and infinity all fail.
// VitalStatCard rests its whole valid or dimmed look on this test of the average.
bool isDisplayable(std::optional<double> value)
{
    return value && std::isfinite(*value) && *value > 0;
}

// Weaker than isDisplayable(): 0 and negative numbers pass. primaryText() uses the difference to
// tell a number that cannot be shown from no number at all.
bool hasAnyPrimaryValue(std::optional<double> value)
{
    return value && std::isfinite(*value);
}

QString fmtVital(std::optional<double> value)
{
    return isDisplayable(value) ? formatOneDecimal(*value) : QStringLiteral("--");
}

} // namespace stagedreport

namespace {

const QColor kDark(0x11, 0x18, 0x27);
const QColor kPanelGrey(0x6B, 0x72, 0x80);
const QColor kDimmed(0xB8, 0xBE, 0xC8);
const QColor kPanelBlue(0x3B, 0x82, 0xF6);
const QColor kViolet(0x8B, 0x5C, 0xF6);
const QColor kBlueTint(0xEA, 0xF2, 0xFF);
const QColor kVioletTint(0xF3, 0xEE, 0xFF);
const QColor kNeutral(0xF1, 0xF3, 0xF6);
const QColor kBlueDivider(0xBF, 0xDB, 0xFE);
const QColor kGreyDivider(0xD9, 0xDD, 0xE3);

const QString kNoStatHint = QStringLiteral("当前记录暂无有效统计结果，请延长采集时长或检查信号质量后重试。");
const QString kRespHint =
    QStringLiteral("健康提示：正常成年人每分钟呼吸约12-"
                   "20次；小儿每分钟呼吸约20～30次；新生儿每分钟呼吸约44次。如果超出此数值范围，请及时就医检查。");
const QString kHeartHint = QStringLiteral(
    "健康提示：心率变化与心脏疾病密切相关，如果心率超过160次/分钟或低于40次/分钟，大多见于心脏病患者，如常伴有心悸"
    "、胸闷等不适感，请及时就医检查");

// Takes a size in design units and scales it. The floor of 1 keeps a very small scale from giving
// a size of zero, which Qt rejects. The weight is on the scale of 1 to 1000 that QFont::Weight has
// in Qt 6, where 400 is normal and 700 is bold.
QFont fontOf(double designSize, int weight)
{
    QFont font = AppTheme::font(std::max(1.0, AppScale::sp(designSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// One line of runs drawn side by side, bottom-aligned, scaled down as a whole to the width.
struct Run
{
    QString text;
    QFont font;
    QColor color;
    double gapBefore = 0; // logical pixels
    double raise = 0;     // logical pixels above the common baseline
};

// The unscaled width, with the gap before each run included, the first one's too. drawLine()
// advances by the same sums, so a change to one must be made in the other or the line is no longer
// centred.
double lineWidth(const std::vector<Run>& runs)
{
    double width = 0;
    for (const Run& run : runs) {
        width += run.gapBefore + QFontMetricsF(run.font).horizontalAdvance(run.text);
    }
    return width;
}

double lineScale(const std::vector<Run>& runs, double available)
{
    const double width = lineWidth(runs);
    return width > available && width > 0 ? std::max(0.05, available / width) : 1.0;
}

// Draws the runs centred in the box, scaled to fit its width; never wraps.
void drawLine(QPainter& painter, const std::vector<Run>& runs, const QRectF& box)
{
    const double scale = lineScale(runs, box.width());
    // The tallest run sets the baseline for the whole line, so a small unit stands on the same
    // baseline as the large number beside it.
    double ascent = 0;
    for (const Run& run : runs) {
        ascent = std::max(ascent, QFontMetricsF(run.font).ascent());
    }
    const double width = lineWidth(runs);
    painter.save();
    painter.translate(box.center());
    painter.scale(scale, scale);
    double x = -width / 2;
    const double baseline = ascent / 2; // the tallest run's cap centred
    for (const Run& run : runs) {
        x += run.gapBefore;
        painter.setFont(run.font);
        painter.setPen(run.color);
        // y grows downwards, so a raise is subtracted to lift the run.
        painter.drawText(QPointF(x, baseline - run.raise), run.text);
        x += QFontMetricsF(run.font).horizontalAdvance(run.text);
    }
    // Drops the translation and scale again; the callers go on painting in widget coordinates with
    // the same painter.
    painter.restore();
}

// Wrapped text with the given line height factor; returns the height used.
double drawWrapped(QPainter& painter,
                   const QString& text,
                   const QFont& font,
                   const QColor& color,
                   const QRectF& box,
                   double lineHeight,
                   bool paint = true)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Line advance in pixels: a font 20 high with a factor of 1.45 moves 29 per line, and each
    // line is centred in its own step, here 4.5 below the step's top.
    const double step = QFontMetricsF(font).height() * lineHeight;
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the height is read or the next line is created, because
        // it decides how much text this line takes.
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y + (step - line.height()) / 2));
        y += step;
    }
    layout.endLayout();
    // With paint off this is a pure measuring pass. The box's height is not used in either pass,
    // so a caller can measure with a height of 0 and then place the real box by the result.
    if (paint) {
        painter.setPen(color);
        layout.draw(&painter, box.topLeft());
    }
    return y;
}

} // namespace

// ---------------------------------------------------------------------------------------------

MetricTile::MetricTile(QString label, QString value, QString unit, QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_value(std::move(value))
    , m_unit(std::move(unit))
{
    setFixedHeight(static_cast<int>(std::lround(AppScale::h(352))));
    setMinimumWidth(1);
    // The ignored horizontal policy keeps long texts from widening a tile: the row's stretch
    // factors alone share out the width, and the value line shrinks to what it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Shared by valueScale() and paintEvent(), so the reported factor is worked out from the same runs
// that are drawn. An empty unit adds no run, which leaves the value centred without a trailing
// gap.
static std::vector<Run> tileRuns(const QString& value, const QString& unit)
{
    std::vector<Run> runs{{value, fontOf(110, 800), kDark, 0, 0}};
    if (!unit.isEmpty()) {
        runs.push_back({unit, fontOf(40, 600), kDark, AppScale::w(8), AppScale::h(8)});
    }
    return runs;
}

double MetricTile::valueScale() const
{
    // The 32 units on each side must stay equal to padX in paintEvent(), or the factor given here
    // differs from the one drawn.
    return lineScale(tileRuns(m_value, m_unit), width() - 2 * AppScale::w(32));
}

void MetricTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double radius = AppScale::r(24);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    const double padX = AppScale::w(32);
    const double padY = AppScale::h(28);
    const QFont labelFont = fontOf(41, 400);
    painter.setFont(labelFont);
    painter.setPen(kPanelGrey);
    const QFontMetricsF metrics(labelFont);
    const QRectF labelBox(padX, padY, width() - 2 * padX, metrics.height());
    // A label that is too long is cut with an ellipsis at full size, whereas the value below is
    // shrunk, so no digit is lost.
    painter.drawText(
        labelBox, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(m_label, Qt::ElideRight, labelBox.width()));

    // Takes what is left between the label and the bottom padding. At scale 1 with a label 50 high
    // the label ends at 78, which leaves 352 - 78 - 28 = 246 for the value.
    const QRectF valueBox(padX, labelBox.bottom(), width() - 2 * padX, height() - labelBox.bottom() - padY);
    drawLine(painter, tileRuns(m_value, m_unit), valueBox);
}

// ---------------------------------------------------------------------------------------------

VitalStatCard::VitalStatCard(
    QString title, QString shortLabel, IndicatorStat stat, QString unit, QColor accent, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_shortLabel(std::move(shortLabel))
    , m_stat(stat)
    , m_unit(std::move(unit))
    , m_accent(std::move(accent))
{
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
}

// The average alone decides. Minimum, maximum and variability are tested one by one in
// sideValues(), so a valid card can still show "--" in its side column, and a dimmed card can show
// numbers there.
bool VitalStatCard::hasValidStat() const
{
    return stagedreport::isDisplayable(m_stat.avg);
}

QString VitalStatCard::chipText() const
{
    return hasValidStat() ? QString() : QStringLiteral("• 数据不足");
}

// Three outcomes: an average of 72.4 is shown as a number, a finite one of 0 or less as "--", and
// a missing or non-finite one as "暂无数据".
QString VitalStatCard::primaryText() const
{
    if (hasValidStat()) {
        return formatOneDecimal(*m_stat.avg);
    }
    return stagedreport::hasAnyPrimaryValue(m_stat.avg) ? QStringLiteral("--") : QStringLiteral("暂无数据");
}

QString VitalStatCard::hintText() const
{
    if (!hasValidStat()) {
        return kNoStatHint;
    }
    // The hint follows from the title's wording: a title with "呼吸" in it gets the breathing hint
    // and any other the heart hint. Rewording a title can therefore change the hint.
    return m_title.contains(QStringLiteral("呼吸")) ? kRespHint : kHeartHint;
}

QStringList VitalStatCard::sideLabels() const
{
    return {QStringLiteral("平均") + m_shortLabel,
            QStringLiteral("最慢") + m_shortLabel,
            QStringLiteral("最快") + m_shortLabel,
            m_shortLabel + QStringLiteral("变异性")};
}

// Runs parallel to sideLabels(). paintEvent() reads both lists by the same index from 0 to 3, so
// they must keep four entries in the same order.
QStringList VitalStatCard::sideValues() const
{
    return {stagedreport::fmtVital(m_stat.avg),
            stagedreport::fmtVital(m_stat.min),
            stagedreport::fmtVital(m_stat.max),
            stagedreport::fmtVital(m_stat.variability)};
}

QColor VitalStatCard::sideColumnFill() const
{
    if (!hasValidStat()) {
        return kNeutral;
    }
    // The tint is picked by comparing the accent with kPanelBlue; any other accent gets the violet
    // tint.
    return m_accent == kPanelBlue ? kBlueTint : kVioletTint;
}

QColor VitalStatCard::sideTextColor() const
{
    return hasValidStat() ? kDark : kDimmed;
}

void VitalStatCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double radius = AppScale::r(24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    const bool valid = hasValidStat();
    // The side column takes at most half the card. At scale 1 a card 500 wide gives it 250 instead
    // of 300.
    const double sideWidth = std::min(AppScale::w(300), width() * 0.5);
    const QRectF side(width() - sideWidth, 0, sideWidth, height());
    const double padX = AppScale::w(40);
    const double padY = AppScale::h(32);
    const QRectF body(padX, padY, side.left() - 2 * padX, height() - 2 * padY);

    // Title and chip.
    const QFont titleFont = fontOf(26, 400);
    painter.setFont(titleFont);
    painter.setPen(kPanelGrey);
    const double titleHeight = QFontMetricsF(titleFont).height();
    painter.drawText(
        QRectF(body.left(), body.top(), body.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    // From here on top is the lower edge of what has been painted so far. The chip moves it down
    // when shown, and the primary value's box starts there.
    double top = body.top() + titleHeight;
    if (!valid) {
        const QFont chipFont = fontOf(20, 500);
        const QFontMetricsF chipMetrics(chipFont);
        const QString chip = chipText();
        const QRectF chipBox(body.left(),
                             top + AppScale::h(10),
                             chipMetrics.horizontalAdvance(chip) + AppScale::w(28),
                             chipMetrics.height() + AppScale::h(10));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kNeutral);
        painter.drawRoundedRect(chipBox, chipBox.height() / 2, chipBox.height() / 2);
        painter.setFont(chipFont);
        painter.setPen(kPanelGrey);
        painter.drawText(chipBox, Qt::AlignCenter, chip);
        top = chipBox.bottom();
    }

    // Hint at the bottom, primary value centred in the space between.
    const QFont hintFont = fontOf(20, 400);
    // Measured before it is placed: the hint hangs from the bottom edge, so its height is needed
    // to find its top, which in turn bounds the primary value's box.
    const double hintHeight =
        drawWrapped(painter, hintText(), hintFont, kPanelGrey, QRectF(body.left(), 0, body.width(), 0), 1.45, false);
    const QRectF hintBox(body.left(), body.bottom() - hintHeight, body.width(), hintHeight);
    drawWrapped(painter, hintText(), hintFont, kPanelGrey, hintBox, 1.45);
    // Clamped because a long hint in a low card can reach above top. The value is then centred on
    // top in a box without height, since drawLine() reads the box's centre and width alone.
    const QRectF primaryBox(body.left(), top, body.width(), std::max(0.0, hintBox.top() - top));
    std::vector<Run> primary;
    if (valid) {
        primary = {{primaryText(), fontOf(150, 800), kPanelBlue, 0, 0},
                   {m_unit, fontOf(34, 600), kDark, AppScale::w(10), 0}};
    } else {
        primary = {{primaryText(), fontOf(72, 700), kDimmed, 0, 0}};
    }
    drawLine(painter, primary, primaryBox);

    // Side column: four metrics of equal height with dividers between.
    painter.setPen(Qt::NoPen);
    painter.setBrush(sideColumnFill());
    painter.drawRoundedRect(side, radius, radius);
    const QColor text = sideTextColor();
    const QStringList labels = sideLabels();
    const QStringList values = sideValues();
    // A column 400 high gives slots of 100, with the dividers at 100, 200 and 300.
    const double slot = side.height() / 4.0;
    const QFont labelFont = fontOf(26, 700);
    const double labelHeight = QFontMetricsF(labelFont).height();
    for (int i = 0; i < 4; ++i) {
        const QRectF cell(side.left(), side.top() + slot * i, side.width(), slot);
        const double inner = AppScale::w(16);
        const std::vector<Run> valueRuns{{values[i], fontOf(46, 800), text, 0, 0},
                                         {QStringLiteral(" ") + m_unit, fontOf(18, 600), text, 0, 0}};
        const double valueHeight = QFontMetricsF(fontOf(46, 800)).height();
        // Label, gap and value are centred in the slot as one block: 30 + 4 + 56 = 90 in a slot of
        // 100 leaves 5 above and below.
        const double block = labelHeight + AppScale::h(4) + valueHeight;
        const double y = cell.top() + (cell.height() - block) / 2;
        painter.setFont(labelFont);
        painter.setPen(text);
        painter.drawText(
            QRectF(cell.left() + inner, y, cell.width() - 2 * inner, labelHeight), Qt::AlignCenter, labels[i]);
        drawLine(painter,
                 valueRuns,
                 QRectF(cell.left() + inner, y + labelHeight + AppScale::h(4), cell.width() - 2 * inner, valueHeight));
        // The last cell ends at the card's edge and gets no divider.
        if (i < 3) {
            const double dividerY = cell.bottom();
            painter.setPen(QPen(valid ? kBlueDivider : kGreyDivider, std::max(1.0, AppScale::h(1))));
            painter.drawLine(QPointF(side.left() + AppScale::w(50), dividerY),
                             QPointF(side.right() - AppScale::w(50), dividerY));
        }
    }
}

// ---------------------------------------------------------------------------------------------

IndicatorMetricsSection::IndicatorMetricsSection(ReportMainState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("reportMetricsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both listeners call rebuild(), which uses layout() without a check, so the layout is
    // installed above before they are added.
    m_subscriptions.push_back(m_state.metrics.listen([this](const IndicatorReportMetrics&) { rebuild(); }));
    m_subscriptions.push_back(m_state.metricsLoading.listen([this](bool) { rebuild(); }));
    rebuild();
}

IndicatorMetricsSection::~IndicatorMetricsSection() = default;

// Replaces the whole content. It hangs under a single child widget, so deleting that one removes
// the tiles, cards and labels of the previous state together.
void IndicatorMetricsSection::rebuild()
{
    ++m_rebuilds;
    QLayout* column = layout();
    while (QLayoutItem* item = column->takeAt(0)) {
        // Nothing in the content takes input, so it can go at once.
        delete item->widget();
        // A layout item taken out belongs to the caller and does not own its widget, so both are
        // deleted, the widget first because it is reached through the item.
        delete item;
    }
    auto* content = new QWidget(this);
    column->addWidget(content);
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    if (m_state.metricsLoading.get()) {
        auto* loading = new QLabel(QStringLiteral("指标计算中..."), content);
        loading->setObjectName(QStringLiteral("reportMetricsLoading"));
        loading->setAlignment(Qt::AlignCenter);
        loading->setFont(fontOf(32, 400));
        loading->setStyleSheet(QStringLiteral("color: #6B7280;"));
        box->addWidget(loading);
        // A widget added to a parent that is already on screen is not shown at once, so it is
        // shown here. While the section is still hidden, its own first show brings up the content.
        if (isVisible()) {
            content->show();
        }
        // Leaves before the metrics are read, so figures of an earlier result do not stand beside
        // the loading text.
        return;
    }

    const IndicatorReportMetrics& m = m_state.metrics.get();
    auto* tiles = new QHBoxLayout;
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(static_cast<int>(std::lround(AppScale::w(36))));
    // The name just completes the object name, as in "reportMetricTile-offBed". The equal stretch
    // of 1 gives the tiles the same width whatever their texts.
    const auto addTile = [&](const char* name, const QString& label, const QString& value, const QString& unit) {
        auto* tile = new MetricTile(label, value, unit, content);
        tile->setObjectName(QStringLiteral("reportMetricTile-") + QLatin1String(name));
        tiles->addWidget(tile, 1);
    };
    addTile("motionCount",
            QStringLiteral("体动总数"),
            m.motionCount ? QString::number(*m.motionCount) : QStringLiteral("--"),
            QStringLiteral("次"));
    addTile(
        "motionPerMinute", QStringLiteral("体动频率"), stagedreport::fmt(m.motionPerMinute), QStringLiteral("次/分钟"));
    // The total goes in first and comes out second, which matches the order in the label.
    addTile("bedRatio",
            QStringLiteral("总在床/总时长"),
            stagedreport::fmtDurationPair(m.durationSeconds, m.onBedSeconds),
            QString());
    addTile("offBed", QStringLiteral("总离床时间"), formatReportDurationSec(m.offBedSeconds), QString());
    box->addLayout(tiles);
    box->addSpacing(static_cast<int>(std::lround(AppScale::h(48))));

    auto* cards = new QHBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(static_cast<int>(std::lround(AppScale::w(36))));
    auto* hr = new VitalStatCard(QStringLiteral("心率 (Heart Rate)"),
                                 QStringLiteral("心率"),
                                 m.hrStat,
                                 QStringLiteral("次/分钟"),
                                 kPanelBlue,
                                 content);
    hr->setObjectName(QStringLiteral("reportVitalCard-hr"));
    auto* resp = new VitalStatCard(QStringLiteral("呼吸率 (Respiration)"),
                                   QStringLiteral("呼吸率"),
                                   m.respStat,
                                   QStringLiteral("次/分钟"),
                                   kViolet,
                                   content);
    resp->setObjectName(QStringLiteral("reportVitalCard-resp"));
    cards->addWidget(hr, 1);
    cards->addWidget(resp, 1);
    // The tiles have a fixed height, so the stretch gives the cards all the height that remains.
    box->addLayout(cards, 1);
    if (isVisible()) {
        content->show();
    }
}

// ---------------------------------------------------------------------------------------------

StagedReportPanel::StagedReportPanel(ReportMainState& state, QWidget* parent)
    : QWidget(parent)
    , m_section(new IndicatorMetricsSection(state, this))
{
    setObjectName(QStringLiteral("stagedReportPanel"));
    auto* box = new QVBoxLayout(this);
    const int pad = static_cast<int>(std::lround(AppScale::r(36)));
    box->setContentsMargins(pad, pad, pad, pad);
    box->addWidget(m_section);
}

void StagedReportPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xE3, 0xE7, 0xEE), 1));
    painter.setBrush(QColor(0xF7, 0xF9, 0xFC));
    const double radius = AppScale::r(28);
    // Moved in by half a pixel so that the border, 1 wide and centred on its path, lies on whole
    // pixels and inside the widget. A width of 100 gives a path from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace qv
