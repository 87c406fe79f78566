/*
 * Turns a set of report figures into the bytes of a finished PDF. The text helpers format single
 * values and the conclusion; ReportLayout puts those strings into a list of blocks, each of which
 * can measure itself for a width and paint itself into a box of that width. buildReportPdfDocument
 * walks that list from top to bottom, starts a new page when the next block does not fit, and
 * gives each page its footer. The finished bytes then pass through appendPdfInfoDictionary, which
 * adds the information fields at the end. The theme with the two font families has to exist before
 * the layout starts, because measuring needs the fonts.
 */
#include "report_pdf_document.h"

#include "common/style/app_theme.h"
#include "report_metrics_math.h"
#include "report_number_format.h"
#include "toolkit/exception.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTimeZone>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// ---- texts ----

QString formatReportDateTime(const QDateTime& time)
{
    // The conversion lets a caller pass a time held in UTC or another zone. Seconds are dropped,
    // not rounded: 09:05:59 prints as 09:05.
    return time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString formatPdfVitalNumber(std::optional<double> value, const QString& suffix)
{
    // The presence test comes first because the value is dereferenced right after it, and NaN or
    // infinity must not reach formatOneDecimal, which is meant for finite values.
    if (!value || !std::isfinite(*value)) {
        return QStringLiteral("--");
    }
    // The sign is tested before rounding, so 0.04 counts as a reading and prints as "0.0", while 0
    // and negative values print as "-".
    return *value > 0 ? formatOneDecimal(*value) + suffix : QStringLiteral("-");
}

QString formatPdfNumber(std::optional<double> value, const QString& suffix)
{
    // Unlike formatPdfVitalNumber, zero and negative values are printed as numbers here, since a
    // rate of 0 movements per minute is a real result.
    return value && std::isfinite(*value) ? formatOneDecimal(*value) + suffix : QStringLiteral("--");
}

QString formatReportDurationPair(std::optional<std::int64_t> total, std::optional<std::int64_t> onBed)
{
    // A total under one second makes the pair meaningless, but an on-bed time of 0 is kept and
    // printed.
    if (!total || !onBed || *total < 1) {
        return QStringLiteral("--");
    }
    // The printed order is the reverse of the parameters: on-bed time first, then the total,
    // matching the label in overviewTable.
    return formatReportDurationSec(onBed) + QLatin1Char('/') + formatReportDurationSec(total);
}

bool hasValidPdfStat(const IndicatorStat& stat)
{
    // The average alone decides. The minimum and maximum can still be absent when this returns
    // true, so whoever prints them must handle that.
    return stat.avg && std::isfinite(*stat.avg) && *stat.avg > 0;
}

QString buildVitalConclusionSegment(const QString& name, const IndicatorStat& stat)
{
    if (!hasValidPdfStat(stat)) {
        return name + QStringLiteral("暂无有效统计结果。");
    }
    // The average is known to be positive here; minimum and maximum are not checked, so
    // formatPdfVitalNumber may put "--" or "-" in their place. An average of 62.34 reads "62.3".
    return name + QStringLiteral("平均值为") + formatPdfVitalNumber(stat.avg) + QStringLiteral("次/分钟，最低值")
           + formatPdfVitalNumber(stat.min) + QStringLiteral("次/分钟，最高值") + formatPdfVitalNumber(stat.max)
           + QStringLiteral("次/分钟。");
}

QString buildConclusionText(const ReportPdfData& data)
{
    const IndicatorReportMetrics& m = data.metrics;
    // The durations and the movement figures are always part of the text; absent movement figures
    // appear as "--", so the sentence keeps its shape.
    QString text =
        QStringLiteral("本次记录采集时长") + formatReportDurationSec(m.durationSeconds) + QStringLiteral("，在床时长")
        + formatReportDurationSec(m.onBedSeconds) + QStringLiteral("，离床时长")
        + formatReportDurationSec(m.offBedSeconds) + QStringLiteral("；体动总数为")
        + (m.motionCount ? QString::number(*m.motionCount) : QStringLiteral("--")) + QStringLiteral("次，体动频率为")
        + formatPdfNumber(m.motionPerMinute, QStringLiteral(" 次/分钟")) + QStringLiteral("。");
    text += buildVitalConclusionSegment(QStringLiteral("心率"), m.hrStat);
    text += buildVitalConclusionSegment(QStringLiteral("呼吸率"), m.respStat);
    // The advice to record again appears only when both averages are unusable. One usable average
    // is enough to leave it out, because the segment of the other one already says that it has no
    // result.
    if (!hasValidPdfStat(m.hrStat) && !hasValidPdfStat(m.respStat)) {
        text += QStringLiteral("当前记录暂无足够的有效统计数据，建议延长采集时长或检查信号质量后重新生成报告。");
    }
    return text;
}

// ---- fonts ----

ReportPdfTheme loadReportPdfTheme(const QString& normalPath, const QString& boldPath)
{
    // Registering a file yields the family name that QFont needs later. An empty name counts as
    // failure and stops the report here, before anything is laid out with a substitute font. The
    // message carries the file name without its folder.
    const auto familyOf = [](const QString& path) {
        const QString family = AppTheme::registerFontFile(path);
        if (family.isEmpty()) {
            throw StateError(QStringLiteral("无法加载报告字体 ") + QFileInfo(path).fileName());
        }
        return family;
    };
    // Braces evaluate from left to right, so when both files are bad the error names the normal
    // one.
    return ReportPdfTheme{familyOf(normalPath), familyOf(boldPath)};
}

// ---- layout ----

namespace {

// kLine serves table rules and the footer line, kBand the heading rows, kText is the default text
// colour, and kMuted marks the note and the footer.
const QColor kLine(0xB8, 0xBE, 0xC6);
const QColor kBand(0xF0, 0xF2, 0xF5);
const QColor kText(0x1F, 0x29, 0x37);
const QColor kMuted(0x6B, 0x72, 0x80);

// In points, like all sizes here. The writer's own margins are set to zero, so these are the
// margins the page really has.
constexpr double kMarginX = 28;
constexpr double kMarginTop = 26;
constexpr double kMarginBottom = 24;

// Builds the fonts from the two family names, so that size, weight and kerning are set in one
// place for every text.
struct Fonts
{
    QString normal;
    QString bold;

    [[nodiscard]] QFont make(double size, bool isBold) const
    {
        // The bold face may be registered as a family of its own, so the family is switched
        // together with the weight.
        QFont font(isBold ? bold : normal);
        font.setPointSizeF(size);
        font.setWeight(isBold ? QFont::Bold : QFont::Normal);
        font.setKerning(true);
        return font;
    }
};

// A piece of the flow: measured for a width, painted into a box of that width.
class Block
{
public:
    virtual ~Block() = default;
    // Parents use this result to place whatever comes below, so it must agree with what paint
    // covers at the same width. Both are const and nothing is remembered between them: paint
    // derives its layout again from the box's width and needs no earlier call to height.
    [[nodiscard]] virtual double height(double width) const = 0;
    virtual void paint(QPainter& painter, const QRectF& box) const = 0;
};

using BlockPtr = std::shared_ptr<const Block>;

// Empty vertical space of a fixed height, whatever the width. The page loop recognises this type
// and drops a gap that would open a new page.
class Gap : public Block
{
public:
    explicit Gap(double size)
        : m_size(size)
    {
    }

    [[nodiscard]] double height(double) const override
    {
        return m_size;
    }

    void paint(QPainter&, const QRectF&) const override {}

private:
    double m_size;
};

// A run of text in one style, broken into lines for the width it is given. Measuring and painting
// both go through lines() and step(), which keeps the reserved height equal to the height used.
class Text : public Block
{
public:
    struct Style
    {
        QFont font;
        QColor color = kText;
        Qt::Alignment align = Qt::AlignLeft;
        double lineHeight = 1.25; // times the font size
        bool wrap = true;         // else one line, cut at the box's edge
    };

    Text(QString text, Style style)
        : m_text(std::move(text))
        , m_style(std::move(style))
    {
    }

    [[nodiscard]] double height(double width) const override
    {
        return static_cast<double>(lines(width).size()) * step();
    }

    void paint(QPainter& painter, const QRectF& box) const override
    {
        painter.save();
        // An unwrapped line may be wider than its box; the clip keeps it out of the neighbouring
        // cell. The save and restore around the method remove the clip again for the next block.
        if (!m_style.wrap) {
            painter.setClipRect(box);
        }
        painter.setFont(m_style.font);
        painter.setPen(m_style.color);
        const QFontMetricsF metrics(m_style.font);
        double y = box.top();
        for (const QString& line : lines(box.width())) {
            const double w = metrics.horizontalAdvance(line);
            double x = box.left();
            if (m_style.align & Qt::AlignHCenter) {
                x += (box.width() - w) / 2;
            } else if (m_style.align & Qt::AlignRight) {
                x += box.width() - w;
            }
            // Centres the font's own height within the line step, then goes down by the ascent,
            // since drawText takes the baseline. With a step of 16, a height of 12 and an ascent
            // of 9, the baseline lies 2 + 9 = 11 below y.
            const double baseline = y + (step() - metrics.height()) / 2 + metrics.ascent();
            painter.drawText(QPointF(x, baseline), line);
            y += step();
        }
        painter.restore();
    }

private:
    [[nodiscard]] double step() const
    {
        // The font's height is the lower bound, so a small factor cannot make lines overlap. For
        // 10.5 points and a factor of 1.6 the second term is 16.8; it wins over a font height of
        // 14, whereas a factor of 1.25 gives 13.125 and the 14 is used.
        return std::max(QFontMetricsF(m_style.font).height(), m_style.font.pointSizeF() * m_style.lineHeight);
    }

    [[nodiscard]] QStringList lines(double width) const
    {
        if (!m_style.wrap) {
            return {m_text};
        }
        QStringList out;
        QTextLayout layout(m_text, m_style.font);
        QTextOption option;
        // Breaks between words where possible and inside a word where not, so a long run without
        // spaces still stays within the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each createLine continues where the previous line ended, so its width must be set before
        // the next call. An invalid line means the text is used up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Tables clamp the inner width of a narrow cell to 0; the minimum of 1 still gives the
            // layout a positive width to work with.
            line.setLineWidth(std::max(1.0, width));
            out << m_text.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // At least one line is returned, so a text without content keeps the height of one line.
        if (out.isEmpty()) {
            out << QString();
        }
        return out;
    }

    QString m_text;
    Style m_style;
};

// Stacked blocks.
class Column : public Block
{
public:
    explicit Column(std::vector<BlockPtr> children)
        : m_children(std::move(children))
    {
    }

    [[nodiscard]] double height(double width) const override
    {
        double h = 0;
        for (const BlockPtr& child : m_children) {
            h += child->height(width);
        }
        return h;
    }

    void paint(QPainter& painter, const QRectF& box) const override
    {
        double y = box.top();
        for (const BlockPtr& child : m_children) {
            // Each child gets exactly the height it asks for at the full width; the height of the
            // column's own box is not consulted.
            const double h = child->height(box.width());
            child->paint(painter, QRectF(box.left(), y, box.width(), h));
            y += h;
        }
    }

private:
    std::vector<BlockPtr> m_children;
};

// Side by side; a width of 0 or less shares the free width with the others like it.
class Row : public Block
{
public:
    struct Cell
    {
        BlockPtr block;
        double width = 0;
    };

    Row(std::vector<Cell> cells, double spacing)
        : m_cells(std::move(cells))
        , m_spacing(spacing)
    {
    }

    [[nodiscard]] double height(double width) const override
    {
        double h = 0;
        const std::vector<double> widths = widthsFor(width);
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            // The tallest cell sets the height of the row, each measured at the width it will be
            // painted with.
            h = std::max(h, m_cells[i].block->height(widths[i]));
        }
        return h;
    }

    void paint(QPainter& painter, const QRectF& box) const override
    {
        const std::vector<double> widths = widthsFor(box.width());
        double x = box.left();
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            // The box has the full row height, but a Text or Table starts at its top and uses just
            // its own height, so cells of unequal height align at the top.
            m_cells[i].block->paint(painter, QRectF(x, box.top(), widths[i], box.height()));
            x += widths[i] + m_spacing;
        }
    }

private:
    [[nodiscard]] std::vector<double> widthsFor(double width) const
    {
        // One spacing fewer than there are cells. The max keeps the unsigned subtraction from
        // wrapping around when there are no cells.
        double fixed = m_spacing * static_cast<double>(std::max<std::size_t>(1, m_cells.size()) - 1);
        int flex = 0;
        for (const Cell& cell : m_cells) {
            if (cell.width > 0) {
                fixed += cell.width;
            } else {
                ++flex;
            }
        }
        // For two flexible cells, a spacing of 12 and a width of 539, each gets (539 − 12) / 2 =
        // 263.5. When the fixed parts already exceed the width, flexible cells shrink to 0 rather
        // than below it.
        const double share = flex > 0 ? std::max(0.0, width - fixed) / flex : 0;
        std::vector<double> widths;
        for (const Cell& cell : m_cells) {
            widths.push_back(cell.width > 0 ? cell.width : share);
        }
        return widths;
    }

    std::vector<Cell> m_cells;
    double m_spacing;
};

// Rows of cells over fixed and flexible columns, with lines between them and optionally around.
class Table : public Block
{
public:
    struct Options
    {
        std::vector<double> columns; // widths; 0 or less flexible
        double padX = 6;
        double padY = 5;
        double lineWidth = 0.5;
        QColor lineColor = kLine;
        bool outline = false;
        std::vector<std::optional<QColor>> rowFill; // per row, optional
        std::vector<double> rowPadding;             // per row, replacing padX and padY
    };

    Table(std::vector<std::vector<BlockPtr>> rows, Options options)
        : m_rows(std::move(rows))
        , m_options(std::move(options))
    {
    }

    [[nodiscard]] double height(double width) const override
    {
        double h = 0;
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            h += rowHeight(r, width);
        }
        return h;
    }

    void paint(QPainter& painter, const QRectF& box) const override
    {
        const std::vector<double> widths = columnWidths(box.width());
        double y = box.top();
        std::vector<double> rowTops;
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            // rowHeight uses the same widths and padding as the loop below, so the rows painted
            // here add up to what height() reported.
            const double h = rowHeight(r, box.width());
            rowTops.push_back(y);
            // rowFill may be shorter than the table or hold empty entries; such rows stay
            // unfilled.
            if (r < m_options.rowFill.size() && m_options.rowFill[r]) {
                painter.fillRect(QRectF(box.left(), y, box.width(), h), *m_options.rowFill[r]);
            }
            double x = box.left();
            const auto [padX, padY] = padding(r);
            // Cells beyond the last column are neither measured nor painted, and a short row
            // leaves its remaining columns blank.
            for (std::size_t c = 0; c < m_rows[r].size() && c < widths.size(); ++c) {
                const double inner = std::max(0.0, widths[c] - 2 * padX);
                const BlockPtr& cell = m_rows[r][c];
                // The cell gets its own height, not that of the row, so its content sits at the
                // top with the free space below.
                cell->paint(painter, QRectF(x + padX, y + padY, inner, cell->height(inner)));
                x += widths[c];
            }
            y += h;
        }
        // Lines come after all fills and cells; drawn earlier, the fill of a later row would cover
        // half of the line above it.
        painter.save();
        painter.setPen(QPen(m_options.lineColor, m_options.lineWidth));
        painter.setBrush(Qt::NoBrush);
        // Starts at the second row, because these are lines between rows; the top edge belongs to
        // the outline.
        for (std::size_t r = 1; r < rowTops.size(); ++r) {
            painter.drawLine(QPointF(box.left(), rowTops[r]), QPointF(box.right(), rowTops[r]));
        }
        double x = box.left();
        // Stops before the last column, whose right edge is the table's edge. At this point y is
        // the bottom of the last row.
        for (std::size_t c = 0; c + 1 < widths.size(); ++c) {
            x += widths[c];
            painter.drawLine(QPointF(x, box.top()), QPointF(x, y));
        }
        if (m_options.outline) {
            painter.drawRect(QRectF(box.left(), box.top(), box.width(), y - box.top()));
        }
        painter.restore();
    }

private:
    [[nodiscard]] std::pair<double, double> padding(std::size_t row) const
    {
        // One value replaces both the horizontal and the vertical padding of its row. A negative
        // entry, or none, falls back to padX and padY.
        if (row < m_options.rowPadding.size() && m_options.rowPadding[row] >= 0) {
            return {m_options.rowPadding[row], m_options.rowPadding[row]};
        }
        return {m_options.padX, m_options.padY};
    }

    [[nodiscard]] std::vector<double> columnWidths(double width) const
    {
        double fixed = 0;
        int flex = 0;
        for (const double w : m_options.columns) {
            if (w > 0) {
                fixed += w;
            } else {
                ++flex;
            }
        }
        // With columns {96, 0, 96, 0} and a width of 519, the two flexible columns get (519 − 192)
        // / 2 = 163.5 each. Columns have no spacing between them, as the padding lies inside the
        // cells.
        const double share = flex > 0 ? std::max(0.0, width - fixed) / flex : 0;
        std::vector<double> widths;
        for (const double w : m_options.columns) {
            widths.push_back(w > 0 ? w : share);
        }
        return widths;
    }

    [[nodiscard]] double rowHeight(std::size_t row, double width) const
    {
        const std::vector<double> widths = columnWidths(width);
        const auto [padX, padY] = padding(row);
        double h = 0;
        for (std::size_t c = 0; c < m_rows[row].size() && c < widths.size(); ++c) {
            // Wrapping depends on the width inside the padding, so the padding comes off before
            // measuring, just as it does in paint.
            h = std::max(h, m_rows[row][c]->height(std::max(0.0, widths[c] - 2 * padX)));
        }
        return h + 2 * padY;
    }

    std::vector<std::vector<BlockPtr>> m_rows;
    Options m_options;
};

// The report's pieces, one builder each.
class ReportLayout
{
public:
    // Keeps references, so the fonts and the data must outlive this object. The blocks it returns
    // hold their own texts and fonts and do not depend on it.
    ReportLayout(const Fonts& fonts, const ReportPdfData& data)
        : m_fonts(fonts)
        , m_data(data)
    {
    }

    [[nodiscard]] BlockPtr title() const
    {
        QFont font = m_fonts.make(20, true);
        // Being part of the font, the spacing counts in the measured width as well, which the
        // centring relies on.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        return std::make_shared<Text>(QStringLiteral("数据报告"),
                                      Text::Style{.font = font, .align = Qt::AlignHCenter, .lineHeight = 1.3});
    }

    // Frames content as an outlined table of one column and two rows: a filled heading row with
    // padding 6 and a content row with padding 10. The content is therefore 20 narrower than the
    // section.
    [[nodiscard]] BlockPtr section(BlockPtr content, const QString& heading) const
    {
        auto head =
            std::make_shared<Text>(heading, Text::Style{.font = m_fonts.make(12, true), .align = Qt::AlignHCenter});
        Table::Options options;
        options.columns = {0};
        options.lineWidth = 0.8;
        options.lineColor = QColor(0xA0, 0xA6, 0xAE);
        options.outline = true;
        options.rowFill = {kBand, std::nullopt};
        options.rowPadding = {6, 10};
        return std::make_shared<Table>(std::vector<std::vector<BlockPtr>>{{head}, {std::move(content)}}, options);
    }

    [[nodiscard]] BlockPtr cell(const QString& text, bool isLabel) const
    {
        if (isLabel) {
            // Labels stay on one line and are clipped: a 96-point column less 6 of padding on each
            // side leaves 84 points. Values wrap instead, so they are not cut.
            return std::make_shared<Text>(text, Text::Style{.font = m_fonts.make(10, true), .wrap = false});
        }
        return std::make_shared<Text>(text, Text::Style{.font = m_fonts.make(10, false)});
    }

    [[nodiscard]] BlockPtr overviewTable() const
    {
        const IndicatorReportMetrics& m = m_data.metrics;
        const std::vector<std::vector<QString>> texts = {
            {QStringLiteral("采集时长"),
             formatReportDurationSec(m.durationSeconds),
             QStringLiteral("总在床/总时长"),
             formatReportDurationPair(m.durationSeconds, m.onBedSeconds)},
            {QStringLiteral("总离床时间"),
             formatReportDurationSec(m.offBedSeconds),
             QStringLiteral("体动总数"),
             m.motionCount ? QString::number(*m.motionCount) : QStringLiteral("--")},
            {QStringLiteral("体动频率"),
             formatPdfNumber(m.motionPerMinute, QStringLiteral(" 次/分钟")),
             QStringLiteral("报告时间"),
             formatReportDateTime(m_data.generatedAt)},
        };
        std::vector<std::vector<BlockPtr>> rows;
        for (const auto& row : texts) {
            rows.push_back({cell(row[0], true), cell(row[1], false), cell(row[2], true), cell(row[3], false)});
        }
        Table::Options options;
        options.columns = {96, 0, 96, 0};
        return std::make_shared<Table>(std::move(rows), options);
    }

    [[nodiscard]] BlockPtr vitalTable(const IndicatorStat& stat, const QString& emptyValue) const
    {
        const QString unit = QStringLiteral(" 次/分钟");
        const auto value = [&](std::optional<double> v, bool plain) {
            // Handled before the formatters, which would print "--" for a missing value; this way
            // each table can have its own placeholder.
            if (!v || !std::isfinite(*v)) {
                return emptyValue;
            }
            // Variability takes the plain format, where 0 prints as "0.0"; the other three are
            // rates, where 0 or less prints as "-".
            return plain ? formatPdfNumber(v, unit) : formatPdfVitalNumber(v, unit);
        };
        const std::vector<std::pair<QString, QString>> texts = {
            {QStringLiteral("平均值"), value(stat.avg, false)},
            {QStringLiteral("最低值"), value(stat.min, false)},
            {QStringLiteral("最高值"), value(stat.max, false)},
            {QStringLiteral("变异性"), value(stat.variability, true)},
        };
        std::vector<std::vector<BlockPtr>> rows;
        for (const auto& [label, text] : texts) {
            rows.push_back({cell(label, true), cell(text, false)});
        }
        Table::Options options;
        options.columns = {96, 0};
        return std::make_shared<Table>(std::move(rows), options);
    }

    [[nodiscard]] BlockPtr conclusion() const
    {
        auto text = std::make_shared<Text>(buildConclusionText(m_data),
                                           Text::Style{.font = m_fonts.make(10.5, false), .lineHeight = 1.6});
        auto note = std::make_shared<Text>(
            QStringLiteral("说明：本报告依据当前数据报告页面可用指标自动生成，适合快速查看，不替代医生诊断。"),
            Text::Style{.font = m_fonts.make(9.5, false), .color = kMuted});
        return std::make_shared<Column>(std::vector<BlockPtr>{text, std::make_shared<Gap>(10), note});
    }

    [[nodiscard]] BlockPtr signature() const
    {
        const QFont font = m_fonts.make(10, false);
        auto left = std::make_shared<Text>(QStringLiteral("医生签名：") + QString(24, QLatin1Char('_')),
                                           Text::Style{.font = font});
        const QString stamp = QStringLiteral("报告生成时间：") + formatReportDateTime(m_data.generatedAt);
        auto right = std::make_shared<Text>(stamp, Text::Style{.font = font, .align = Qt::AlignRight, .wrap = false});
        // The right cell is as wide as its text, with 2 points to spare because unwrapped text is
        // clipped at the box's edge. The signature line takes the rest.
        const double rightWidth = QFontMetricsF(font).horizontalAdvance(stamp) + 2;
        return std::make_shared<Row>(std::vector<Row::Cell>{{left, 0}, {right, rightWidth}}, 12);
    }

    [[nodiscard]] std::vector<BlockPtr> document() const
    {
        // Both vital sections are flexible and share the width equally. They form a single block,
        // so a page break cannot separate them.
        auto vitals = std::make_shared<Row>(
            std::vector<Row::Cell>{
                {section(vitalTable(m_data.metrics.hrStat, QStringLiteral("--")), QStringLiteral("心率指标")), 0},
                {section(vitalTable(m_data.metrics.respStat, QStringLiteral("-")), QStringLiteral("呼吸指标")), 0}},
            12);
        return {title(),
                std::make_shared<Gap>(12),
                section(overviewTable(), QStringLiteral("概要")),
                std::make_shared<Gap>(12),
                vitals,
                std::make_shared<Gap>(12),
                section(conclusion(), QStringLiteral("结论")),
                std::make_shared<Gap>(14),
                signature()};
    }

private:
    const Fonts& m_fonts;
    const ReportPdfData& m_data;
};

// The footer's line and texts, 9 points grey; its height is what the page keeps free for it.
class Footer
{
public:
    Footer(const Fonts& fonts, QString displayName)
        : m_font(fonts.make(9, false))
        , m_left(std::move(displayName) + QStringLiteral(" · 报告须经医生审阅"))
    {
    }

    // Line, 6 points, the text line; the content stays 10 points above it.
    [[nodiscard]] double height() const
    {
        // Has to match the offsets in paint(), since the page loop subtracts this height to find
        // where the content must end.
        return 0.5 + 6 + QFontMetricsF(m_font).height();
    }

    void paint(QPainter& painter, const QSizeF& page, int number) const
    {
        const double width = page.width() - 2 * kMarginX;
        // Placed from the bottom edge of the page upwards, so the footer stays in the same place
        // however full the page is.
        const double top = page.height() - kMarginBottom - height();
        painter.save();
        painter.setPen(QPen(kLine, 0.5));
        painter.drawLine(QPointF(kMarginX, top), QPointF(kMarginX + width, top));
        const QFontMetricsF metrics(m_font);
        const double baseline = top + 0.5 + 6 + metrics.ascent();
        painter.setFont(m_font);
        painter.setPen(kMuted);
        painter.drawText(QPointF(kMarginX, baseline), m_left);
        const QString right = QStringLiteral("第 ") + QString::number(number) + QStringLiteral(" 页");
        painter.drawText(QPointF(kMarginX + width - metrics.horizontalAdvance(right), baseline), right);
        painter.restore();
    }

private:
    QFont m_font;
    QString m_left;
};

QString pdfTextString(const QString& text)
{
    // A hexadecimal PDF string in UTF-16 with its byte order mark, four digits per code unit: "A1"
    // becomes <FEFF00410031>. It can hold Chinese text, needs no escaping of brackets, and is
    // plain ASCII, so the later conversion to Latin-1 loses nothing.
    QByteArray hex = "<FEFF";
    for (const QChar c : text) {
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    }
    return QString::fromLatin1(hex + '>');
}

QString pdfDate(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    // In whole minutes. The sign is taken off before the division into hours and minutes: −210
    // gives "-03'30'" and 480 gives "+08'00'".
    const int offset = local.offsetFromUtc() / 60;
    const QChar sign = offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int abs = std::abs(offset);
    return QStringLiteral("(D:") + local.toString(QStringLiteral("yyyyMMddHHmmss")) + sign
           + QStringLiteral("%1'%2')").arg(abs / 60, 2, 10, QLatin1Char('0')).arg(abs % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QByteArray appendPdfInfoDictionary(const QByteArray& pdf, const ReportPdfInfo& info, const QString& producer)
{
    // Searched from the end, because a file that was already extended has several trailers and the
    // last one is in force.
    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    const qsizetype startxrefAt = pdf.lastIndexOf("startxref");
    // Also covers a missing startxref, whose −1 is below any valid trailer position.
    if (trailerAt < 0 || startxrefAt < trailerAt) {
        throw StateError(QStringLiteral("PDF without a trailer"));
    }
    // Latin-1 maps each byte to one character and back, so the captured parts can be written out
    // again unchanged.
    const QString trailer = QString::fromLatin1(pdf.mid(trailerAt, startxrefAt - trailerAt));
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(trailer);
    const QRegularExpressionMatch root =
        QRegularExpression(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)")).match(trailer);
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("/ID\\s*(\\[[^\\]]*\\])")).match(trailer);
    const QRegularExpressionMatch prev =
        QRegularExpression(QStringLiteral("startxref\\s+(\\d+)")).match(QString::fromLatin1(pdf.mid(startxrefAt)));
    if (!size.hasMatch() || !root.hasMatch() || !prev.hasMatch()) {
        throw StateError(QStringLiteral("PDF trailer without size, root or cross-reference"));
    }
    // /Size is one more than the highest object number in use, so it is the first free number. A
    // /Size of 20 makes the new dictionary object 20 and the new /Size 21.
    const qint64 object = size.captured(1).toLongLong();

    // The existing bytes stay as they are and everything new goes behind them; otherwise the
    // offsets in the old cross-reference table would no longer hold.
    QByteArray out = pdf;
    if (!out.endsWith('\n')) {
        out += '\n';
    }
    // Taken after the optional newline and right before the object is added, because the
    // cross-reference entry must point to its first byte.
    const qsizetype objectAt = out.size();
    // The number fills %1 first; the six strings then fill %2 to %7 in a single pass, so no
    // inserted text is searched for placeholders. The author is used for both /Author and
    // /Creator.
    QString dictionary = QStringLiteral("%1 0 obj\n<<\n/Title %2\n/Author %3\n/Subject %4\n/Creator %5\n/Producer %6\n"
                                        "/CreationDate %7\n>>\nendobj\n")
                             .arg(object)
                             .arg(pdfTextString(info.title),
                                  pdfTextString(info.author),
                                  pdfTextString(info.subject),
                                  pdfTextString(info.author),
                                  pdfTextString(producer),
                                  pdfDate(info.createdAt));
    out += dictionary.toLatin1();
    const qsizetype xrefAt = out.size();
    out += "xref\n" + QByteArray::number(object) + " 1\n";
    // A cross-reference entry must be exactly 20 bytes: ten digits of offset, five of generation,
    // the letter n, the separators and a two-byte line end. The space before the newline is part
    // of that.
    out += QByteArray::number(objectAt).rightJustified(10, '0') + " 00000 n \n";
    // The last trailer is the one readers start from, so it has to repeat the root and the ID. Its
    // /Info points to the new object and thereby replaces the dictionary the writer made.
    out += "trailer\n<<\n/Size " + QByteArray::number(object + 1) + "\n/Root " + root.captured(1).toLatin1()
           + "\n/Info " + QByteArray::number(object) + " 0 R\n";
    if (id.hasMatch()) {
        out += "/ID " + id.captured(1).toLatin1() + "\n";
    }
    // /Prev links to the previous cross-reference table, through which all older objects are still
    // found. The final startxref points to the new table.
    out += "/Prev " + prev.captured(1).toLatin1() + "\n>>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

QByteArray buildReportPdfDocument(const ReportPdfData& data,
                                  const ReportPdfTheme& theme,
                                  const QString& displayName,
                                  const ReportPdfInfo& info,
                                  QSizeF pageSize)
{
    QByteArray bytes;
    {
        // The inner scope ends the painter, the writer and the buffer, in that order, before the
        // bytes are read. The array is declared outside it because the buffer writes into it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one unit is one point
        // Zero margins make the writer's width and height those of the whole page, which the
        // margin arithmetic below expects.
        writer.setPageLayout(QPageLayout(QPageSize(pageSize, QPageSize::Point, QString(), QPageSize::FuzzyMatch),
                                         QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        writer.setTitle(info.title);
        writer.setCreator(info.author);

        const Fonts fonts{theme.normalFamily, theme.boldFamily};
        const ReportLayout layout(fonts, data);
        const Footer footer(fonts, displayName);
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw StateError(QStringLiteral("PDF writer could not start"));
        }
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF page(writer.width(), writer.height());
        const double width = page.width() - 2 * kMarginX;
        // Lowest point the content may reach. On a page 842 high with a footer of 17 it is 842 −
        // 24 − 17 − 10 = 791: at y = 700 a block of 91 still fits and one of 100 moves on.
        const double bottom = page.height() - kMarginBottom - footer.height() - 10;
        double y = kMarginTop;
        int number = 1;
        for (const BlockPtr& block : layout.document()) {
            const double h = block->height(width);
            // A block that does not fit moves to the next page, unless it starts a page already.
            if (y + h > bottom && y > kMarginTop) {
                // The footer must be painted before newPage, as the painter then draws on the new
                // page and cannot return to this one.
                footer.paint(painter, page, number);
                if (!writer.newPage()) {
                    throw StateError(QStringLiteral("PDF writer could not add a page"));
                }
                ++number;
                y = kMarginTop;
                // The gap that caused the break is skipped without moving y, so the block after it
                // starts right at the top margin.
                if (dynamic_cast<const Gap*>(block.get()) != nullptr) {
                    continue; // no gap at the top of a page
                }
            }
            block->paint(painter, QRectF(kMarginX, y, width, h));
            y += h;
        }
        // The loop paints a footer only when it leaves a page, so the last page, or the only one,
        // gets its footer here.
        footer.paint(painter, page, number);
        // Ending the painter completes the document, including the trailer that
        // appendPdfInfoDictionary looks for, so a failure here must not go unnoticed.
        if (!painter.end()) {
            throw StateError(QStringLiteral("PDF writer failed"));
        }
    }
    if (bytes.isEmpty()) {
        throw StateError(QStringLiteral("PDF writer wrote nothing"));
    }
    // qVersion() names the Qt library that is running, which may differ from the one the program
    // was built with.
    return appendPdfInfoDictionary(bytes, info, QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
}

} // namespace qv
