/*
 * Turns the damaged-data figures of a ReplayCacheController into a warning strip and a details
 * dialog. The strip reads the controller in refresh(), which its constructor also calls, and
 * places badge, text and pill by hand whenever it is resized. A tap on the pill builds the dialog
 * body, which reads the controller in its constructor alone, so what it shows is a snapshot. Strip
 * and button hold the controller through a QPointer: once it is gone the strip keeps its last text
 * and a tap does nothing. The functions in frame_issue word the figures for strip, tiles and rows
 * alike.
 */
#include "ecg_frame_issue_warning.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/elided_label.h"
#include "pages/report/report_main/controller/report_number_format.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "toolkit/detach.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <chrono>

namespace qv {

namespace {

const QColor kStripFill(0xFF, 0xF8, 0xE1);
const QColor kWarningStripBorder(0xF5, 0xC5, 0x42);
const QColor kStripText(0x8A, 0x5A, 0x00);
const QColor kBadgeFill(0xF5, 0xA6, 0x23);
const QColor kWarningGreyText(0x6B, 0x72, 0x80);
const QColor kWarningDarkText(0x1F, 0x29, 0x37);
const QColor kRowBorder(0xE5, 0xE7, 0xEB);

// Tile size and gap are shared by the grid's column count, its height and the placing of tiles, so
// a change here moves all three together.
constexpr int kTileWidth = 150;
constexpr int kTileGap = 8;
constexpr int kTileHeight = 52;
constexpr int kFileListMaxHeight = 180;

// A filled circle with a glyph in white: "!" for the strip's badge, "i" for the details pill.
void paintRoundMark(QPainter& painter, const QRectF& area, QChar glyph, const QColor& fill)
{
    // Pen, brush and font stay changed on the caller's painter; DetailsFace sets its own pen and
    // font again before it draws its text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(area.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::white);
    // The glyph scales with the circle: a mark 14 high gets a font size of 9.8, one 18 high gets
    // 12.6.
    painter.setFont(AppTheme::font(area.height() * 0.7, QFont::Bold));
    painter.drawText(area, Qt::AlignCenter, QString(glyph));
}

class RoundMark : public QWidget
{
public:
    RoundMark(QChar glyph, QColor fill, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_glyph(glyph)
        , m_fill(std::move(fill))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintRoundMark(painter, QRectF(rect()), m_glyph, m_fill);
    }

private:
    QChar m_glyph;
    QColor m_fill;
};

// The face of the "详情" pill, drawn to whatever height the strip gives it: its margins, mark and
// text keep the proportions they have at the natural height.
class DetailsFace : public QWidget
{
public:
    static constexpr int kNaturalHeight = 26;

    DetailsFace()
    {
        setObjectName(QStringLiteral("frameIssueDetailsFace"));
    }

    // The width the face needs at `height`.
    [[nodiscard]] static int widthFor(int height)
    {
        // The four fixed parts add up to 40 at the natural height and shrink in proportion, while
        // the text is measured in the font paintEvent() will use. At height 13 that is 20 plus the
        // text's width in a font of size 6.5, rounded up so that the last glyph is not cut.
        const double unit = static_cast<double>(height) / kNaturalHeight;
        const QFontMetricsF metrics(labelFont(height));
        return qCeil((kLeft + kMark + kGap + kRight) * unit + metrics.horizontalAdvance(kText));
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        return {widthFor(kNaturalHeight), kNaturalHeight};
    }

    // A zero minimum lets the face be made lower than its natural 26, which the strip does when it
    // is itself lower than 32.
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        return {0, 0};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kWarningStripBorder, 1));
        painter.setBrush(Qt::white);
        // Half a pixel in on each side puts the middle of the 1 wide border on pixel centres, so
        // the line stays sharp and inside the widget.
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        const double unit = static_cast<double>(height()) / kNaturalHeight;
        const double mark = kMark * unit;
        paintRoundMark(painter, QRectF(kLeft * unit, (height() - mark) / 2, mark, mark), QLatin1Char('i'), kStripText);
        painter.setPen(kStripText);
        painter.setFont(labelFont(height()));
        // Must use the same parts and the same unit as widthFor(), or the text would run past the
        // pill's end. At the natural height the text starts at 28, and the right margin is what
        // remains after it.
        const double textLeft = (kLeft + kMark + kGap) * unit;
        painter.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, kText);
    }

private:
    static constexpr double kLeft = 10;
    static constexpr double kMark = 14;
    static constexpr double kGap = 4;
    static constexpr double kRight = 12;
    static inline const QString kText = QStringLiteral("详情");

    [[nodiscard]] static QFont labelFont(int height)
    {
        // Size 13 at height 26, in a fixed ratio. Measuring and painting both come here, so the
        // two cannot drift apart.
        return AppTheme::font(13.0 * height / kNaturalHeight, QFont::Medium);
    }
};

// The unit carries its own leading space and is read as UTF-8, so 3 with " 个" gives "3 个".
QString countText(std::int64_t n, const char* unit)
{
    return QString::number(n) + QString::fromUtf8(unit);
}

} // namespace

namespace frame_issue {

QString formatDuration(double seconds)
{
    // Written as a negated comparison so that NaN, for which each comparison is false, ends up
    // here together with zero and negative values.
    if (!(seconds > 0)) {
        return QStringLiteral("0 秒");
    }
    // The unit is chosen before rounding: 90 becomes 1.5 minutes, while a value just under 60 is
    // still given in seconds.
    if (seconds >= 60) {
        return formatOneDecimal(seconds / 60) + QStringLiteral(" 分钟");
    }
    return formatOneDecimal(seconds) + QStringLiteral(" 秒");
}

QString formatBytes(std::int64_t bytes)
{
    // Negative counts also take this branch and are printed as plain bytes.
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    const double kb = static_cast<double>(bytes) / 1024;
    // MB is the largest unit: 1536 bytes give 1.5 KB, 1048576 give "1.00 MB", and 2 GiB would read
    // "2048.00 MB".
    if (kb >= 1024) {
        return QString::number(kb / 1024, 'f', 2) + QStringLiteral(" MB");
    }
    return formatOneDecimal(kb) + QStringLiteral(" KB");
}

QString basename(const QString& path)
{
    QString text = path;
    // Backslashes become slashes first so that one separator serves both kinds of path:
    // "C:\data\a.bin" and "/data/a.bin" both yield "a.bin". A path without a slash comes back
    // whole.
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text.section(QLatin1Char('/'), -1);
}

QString warningText(const ReplayCacheController& controller)
{
    // The wording follows the build: skipping is still going on while the controller builds, and
    // done afterwards.
    const QString status = controller.building() ? QStringLiteral("检测到数据坏段，正在跳过并继续构建")
                                                 : QStringLiteral("检测到数据坏段，已自动跳过并补齐时间轴");
    QString detail = QString::number(controller.frameIssueFileCount()) + QStringLiteral(" 个文件");
    const std::int64_t padded = controller.frameIssueStats().paddedPackets;
    // Files can be affected without a single padded packet; the padding part is then left out
    // instead of saying 0.
    if (padded >= 1) {
        detail += QStringLiteral("，补齐 ") + QString::number(padded) + QStringLiteral(" 包");
    }
    return status + QStringLiteral("（") + detail + QStringLiteral("）");
}

} // namespace frame_issue

FrameIssueDetailsButton::FrameIssueDetailsButton(ReplayCacheController& controller, QWidget* parent)
    : DebouncedInkWell(
        new DetailsFace, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(200), .radius = 13}, parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("frameIssueDetailsButton"));
    // The controller may be destroyed while the button still exists, so the pointer is checked at
    // the time of the tap, not when the handler is set.
    setOnTap([this] {
        if (m_controller) {
            showFrameIssueDetails(this, *m_controller);
        }
    });
}

FrameIssueWarningBanner::FrameIssueWarningBanner(ReplayCacheController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_badge(new RoundMark(QLatin1Char('!'), kBadgeFill, this))
    , m_label(new ElidedLabel(QString(), AppTheme::font(AppScale::sp(14), QFont::Medium), kStripText))
    , m_details(new FrameIssueDetailsButton(controller, this))
{
    setObjectName(QStringLiteral("frameIssueWarningBanner"));
    m_label->setObjectName(QStringLiteral("frameIssueWarningText"));
    // The label is created without a parent, so it is attached here; otherwise it would neither
    // show inside the strip nor be deleted with it.
    m_label->setParent(this);
    refresh();
}

// By hand rather than by a layout: the strip's height follows the screen, and the badge and the pill
// shrink with it so that they stay inside it, centred on its middle line.
void FrameIssueWarningBanner::resizeEvent(QResizeEvent*)
{
    constexpr int left = 10;
    constexpr int right = 6;
    constexpr int gap = 8;
    const int h = height();
    // Two pixels stay free above and below until the badge reaches 18: a strip of 16 gives 12, one
    // of 32 gives 18. The lower bound keeps a strip under 4 high from asking for a negative size.
    const int badge = std::clamp(h - 4, 0, 18);
    m_badge->setGeometry(left, (h - badge) / 2, badge, badge);

    // 26 in the natural 32: the pill keeps that share of a lower strip.
    const int pillHeight = std::min(DetailsFace::kNaturalHeight, (h * DetailsFace::kNaturalHeight) / 32);
    // The width depends on the height just found, so the order matters: a strip of 24 gives a pill
    // 19 high, and its face is measured for 19.
    const int pillWidth = DetailsFace::widthFor(pillHeight);
    // In a strip too narrow for the whole pill, the pill starts at the left margin and its width
    // is cut to what is left, down to zero.
    const int pillLeft = std::max(left, width() - right - pillWidth);
    m_details->setGeometry(pillLeft, (h - pillHeight) / 2, std::max(0, width() - right - pillLeft), pillHeight);

    // The text gets what lies between badge and pill, 8 away from each. It starts at 36 with a
    // full-sized badge, and its width ends at zero when the pill leaves no room.
    const int textLeft = left + badge + gap;
    const int textHeight = std::min(h, m_label->sizeHint().height());
    m_label->setGeometry(textLeft, (h - textHeight) / 2, std::max(0, pillLeft - gap - textLeft), textHeight);
}

void FrameIssueWarningBanner::refresh()
{
    if (!m_controller) {
        return;
    }
    const QString text = frame_issue::warningText(*m_controller);
    // Comparing first makes frequent calls cheap, since most changes in the controller's figures
    // need not alter the wording.
    if (text != m_label->text()) {
        m_label->setText(text);
    }
}

QString FrameIssueWarningBanner::text() const
{
    return m_label->text();
}

void FrameIssueWarningBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kWarningStripBorder, 1));
    painter.setBrush(kStripFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void showFrameIssueDetails(QWidget* context, ReplayCacheController& controller)
{
    InfoDialogOptions options;
    options.confirmText = QStringLiteral("知道了");
    // The content takes its figures from the controller while it is being constructed and keeps no
    // reference to it, so the controller may change or go away while the dialog is open.
    options.content = new FrameIssueDetailsContent(controller);
    options.width = 520;
    detach(showInfoDialog(context, QStringLiteral("数据坏段详情"), options));
}

FrameIssueMetric::FrameIssueMetric(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
    , m_label(new ElidedLabel(label, AppTheme::font(12), kWarningGreyText))
    , m_value(new ElidedLabel(value, AppTheme::font(15, QFont::Bold), kWarningDarkText))
{
    setObjectName(QStringLiteral("frameIssueMetric"));
    setFixedSize(kTileWidth, kTileHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    column->addWidget(m_label);
    column->addWidget(m_value);
    // A QWidget subclass draws no style sheet background without this attribute. The selector
    // names the tile by its object name, which keeps the background and radius off the two labels
    // inside.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#frameIssueMetric { background: #F9FAFB; border-radius: 8px; }"));
}

QString FrameIssueMetric::label() const
{
    return m_label->text();
}

QString FrameIssueMetric::value() const
{
    return m_value->text();
}

FrameIssueMetricGrid::FrameIssueMetricGrid(const std::vector<std::pair<QString, QString>>& metrics, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("frameIssueMetricGrid"));
    for (const auto& [label, value] : metrics) {
        m_tiles.push_back(new FrameIssueMetric(label, value, this));
    }
    // The tiles sit in no layout of their own, so the policy tells the surrounding layout that
    // this widget's height depends on the width it gets.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int FrameIssueMetricGrid::columnsFor(int width) const
{
    // The last tile of a line has no gap after it, so one gap is added before dividing: 466 gives
    // 474 / 158 = 3 columns, 465 only 2. A width below one tile still yields one column, which
    // also keeps the callers from dividing by zero.
    return std::max(1, (width + kTileGap) / (kTileWidth + kTileGap));
}

int FrameIssueMetricGrid::heightForWidth(int width) const
{
    const int count = static_cast<int>(m_tiles.size());
    // Without this case zero lines would give a height of minus one gap.
    if (count == 0) {
        return 0;
    }
    // Rounds up to whole lines: 6 tiles at width 466 make (6 + 2) / 3 = 2 lines, 2 * 52 + 8 = 112
    // high.
    const int lines = (count + columnsFor(width) - 1) / columnsFor(width);
    return lines * kTileHeight + (lines - 1) * kTileGap;
}

QSize FrameIssueMetricGrid::sizeHint() const
{
    const int width = 3 * kTileWidth + 2 * kTileGap;
    return {width, heightForWidth(width)};
}

QSize FrameIssueMetricGrid::minimumSizeHint() const
{
    return {kTileWidth, heightForWidth(kTileWidth)};
}

void FrameIssueMetricGrid::resizeEvent(QResizeEvent*)
{
    const int columns = columnsFor(width());
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const int column = static_cast<int>(i) % columns;
        const int line = static_cast<int>(i) / columns;
        m_tiles[i]->move(column * (kTileWidth + kTileGap), line * (kTileHeight + kTileGap));
    }
}

FrameIssueFileRow::FrameIssueFileRow(const AfeCacheInfo& cache, QWidget* parent)
    : QWidget(parent)
    , m_name(new ElidedLabel(frame_issue::basename(cache.inputPath), AppTheme::font(13, QFont::Bold), kWarningDarkText))
    , m_figures(new ElidedLabel(
          QStringLiteral("坏帧 ") + QString::number(cache.frameIssueStats.droppedFrames) + QStringLiteral(" / 补齐 ")
              + QString::number(cache.frameIssueStats.paddedPackets) + QStringLiteral(" 包 / ")
              + frame_issue::formatDuration(static_cast<double>(cache.frameIssueStats.paddedPackets) * 0.2),
          AppTheme::font(12),
          kWarningGreyText,
          Qt::AlignRight | Qt::AlignVCenter))
{
    setObjectName(QStringLiteral("frameIssueFileRow"));
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    // The name takes all spare width and the figures none, which keeps the figures at the right
    // edge.
    row->addWidget(m_name, 1);
    row->addWidget(m_figures, 0);
}

QString FrameIssueFileRow::nameText() const
{
    return m_name->text();
}

QString FrameIssueFileRow::figuresText() const
{
    return m_figures->text();
}

void FrameIssueFileRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kRowBorder, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

FrameIssueDetailsContent::FrameIssueDetailsContent(const ReplayCacheController& controller, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("frameIssueDetailsContent"));
    const AfeFrameIssueStats stats = controller.frameIssueStats();
    m_grid = new FrameIssueMetricGrid({
        {QStringLiteral("异常文件"), countText(controller.frameIssueFileCount(), " 个")},
        {QStringLiteral("跳过字节"), frame_issue::formatBytes(stats.skippedBytes)},
        {QStringLiteral("坏帧/残帧"), countText(stats.droppedFrames, " 帧")},
        {QStringLiteral("补齐数据包"), countText(stats.paddedPackets, " 包")},
        {QStringLiteral("补齐时长"), frame_issue::formatDuration(controller.frameIssuePaddedDurationSec())},
        {QStringLiteral("重同步次数"), countText(stats.resyncCount, " 次")},
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_grid);

    const std::vector<AfeCacheInfo> caches = controller.frameIssueCaches();
    // With no affected caches the heading and the list are both left out; the totals and the note
    // remain.
    if (!caches.empty()) {
        column->addSpacing(14);
        auto* heading = new QLabel(QStringLiteral("文件明细"));
        heading->setObjectName(QStringLiteral("frameIssueFilesHeading"));
        heading->setFont(AppTheme::font(14, QFont::Bold));
        heading->setStyleSheet(QStringLiteral("color: #1F2937;"));
        column->addWidget(heading);
        column->addSpacing(8);

        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        for (const AfeCacheInfo& cache : caches) {
            rows->addWidget(new FrameIssueFileRow(cache));
        }
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("frameIssueFileList"));
        scroll->setFrameShape(QFrame::NoFrame);
        // The list follows the width of the scroll area, and with the horizontal bar off there is
        // no sideways scrolling.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list);
        // Has to come after the rows are added, because the height is taken from the list's size
        // hint. Three rows need 3 * 36 + 2 * 6 = 120 and are shown whole; five would need 204, so
        // the area stops at 180 and scrolls.
        scroll->setFixedHeight(std::min(kFileListMaxHeight, list->sizeHint().height()));
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        // The list is a widget of its own inside the scroll area and needs its own transparent
        // background. The rows are not affected, as they paint their white box themselves.
        list->setStyleSheet(QStringLiteral("background: transparent;"));
        column->addWidget(scroll);
    }

    column->addSpacing(12);
    auto* note = new QLabel(
        QStringLiteral("回放仍会继续使用已识别的好帧；缺失区间按 ECG packageIndex 补零，避免后续时间轴被压缩。"));
    note->setObjectName(QStringLiteral("frameIssueNote"));
    // Wrapping lets the long sentence fit the dialog's width instead of demanding one wide line.
    note->setWordWrap(true);
    note->setFont(AppTheme::font(12));
    note->setStyleSheet(QStringLiteral("color: #6B7280;"));
    column->addWidget(note);
}

std::vector<FrameIssueFileRow*> FrameIssueDetailsContent::fileRows() const
{
    // The search is recursive, which it must be: the rows lie several levels down, inside the
    // scroll area's list. The result is empty when no list was built.
    const QList<FrameIssueFileRow*> found = findChildren<FrameIssueFileRow*>();
    return {found.begin(), found.end()};
}

} // namespace qv
