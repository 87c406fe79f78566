/*
 * Builds the widgets a table is made of: the header bar, rows, cells, the card with its loading
 * view, and the empty view. Header and rows both take their column rectangles from columnRects, so
 * with equal column lists and equal widths their contents line up. The card sets its header above
 * a stack of two pages, the body and the loading view, and setLoading picks the page; being shown
 * or hidden starts or stops the spinner. Layouts and rows become the parents of the widgets handed
 * to them, and so delete them.
 */
#include "table_shell.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qv {

namespace {

// Used by both the compact table's header and the text cells, so that titles and text have the
// same inset. It is not scaled.
constexpr double cellSidePadding = 5;
const QColor cardGrey{0xF5, 0xF5, 0xF5};
const QColor loadingText{0x33, 0x41, 0x55};
const QColor emptyText{0x7C, 0x87, 0x95};
const QColor inboxGrey{0xD1, 0xD5, 0xDB};

// Left edges and widths of the columns across a row.
std::vector<QRectF> columnRects(const std::vector<TableColumns>& columns, const QRectF& row)
{
    std::vector<QRectF> rects;
    double left = row.left();
    // Each column starts where the one before it ends: widths 100 and 50 in a row from 0 give left
    // edges 0 and 100. The edges stay fractional here, so no rounding error adds up along the row.
    for (const double width : tableColumnWidths(columns, row.width())) {
        rects.emplace_back(left, row.top(), width, row.height());
        left += width;
    }
    return rects;
}

void drawSearchIcon(QPainter& painter, const QRectF& box, const QColor& color)
{
    const double stroke = box.width() * 0.11;
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double lens = box.width() * 0.58;
    const QRectF circle(box.left() + stroke, box.top() + stroke, lens, lens);
    painter.drawEllipse(circle);
    // 0.36 of the lens both across and down is about 0.51 of it along the diagonal, so the handle
    // starts at the rim, which is 0.5 from the centre.
    const QPointF handleStart = circle.center() + QPointF(lens * 0.36, lens * 0.36);
    painter.drawLine(handleStart, box.bottomRight() - QPointF(stroke, stroke));
}

void drawInboxIcon(QPainter& painter, const QRectF& box, const QColor& color)
{
    // The line gets thinner with the box but stays at least 1.5 wide, which takes effect below a
    // box width of 25.
    const double stroke = qMax(1.5, box.width() * 0.06);
    QPen pen(color, stroke);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF tray = box.adjusted(box.width() * 0.14, box.height() * 0.22, -box.width() * 0.14, -box.height() * 0.2);
    QPainterPath outline;
    outline.moveTo(tray.left(), tray.center().y());
    outline.lineTo(tray.left() + tray.width() * 0.18, tray.top());
    outline.lineTo(tray.right() - tray.width() * 0.18, tray.top());
    outline.lineTo(tray.right(), tray.center().y());
    outline.lineTo(tray.right(), tray.bottom());
    outline.lineTo(tray.left(), tray.bottom());
    outline.closeSubpath();
    painter.drawPath(outline);
    // The slot runs along the middle of the tray and dips by a fifth of its height between 38% and
    // 62% of its width.
    QPainterPath slot;
    slot.moveTo(tray.left(), tray.center().y());
    slot.lineTo(tray.left() + tray.width() * 0.3, tray.center().y());
    slot.lineTo(tray.left() + tray.width() * 0.38, tray.center().y() + tray.height() * 0.2);
    slot.lineTo(tray.right() - tray.width() * 0.38, tray.center().y() + tray.height() * 0.2);
    slot.lineTo(tray.right() - tray.width() * 0.3, tray.center().y());
    slot.lineTo(tray.right(), tray.center().y());
    painter.drawPath(slot);
}

} // namespace

TableHeaderRow::TableHeaderRow(std::vector<TableColumns> columns, Style style, QWidget* parent)
    : QWidget(parent)
    , m_columns(std::move(columns))
    , m_style(std::move(style))
{
    setObjectName(QStringLiteral("tableHeaderRow"));
    // A painter opened on the widget starts with the widget's font, so the drawn titles and the
    // metrics in shownTitles agree.
    setFont(m_style.font);
}

void TableHeaderRow::setColumns(std::vector<TableColumns> columns)
{
    m_columns = std::move(columns);
    // No column geometry is stored; paintEvent and shownTitles work it out from m_columns each
    // time, so a repaint is enough.
    update();
}

QStringList TableHeaderRow::shownTitles() const
{
    QStringList titles;
    const auto rects = columnRects(m_columns, rect());
    const QFontMetrics metrics(font());
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // A column 100 wide with a side padding of 5 leaves 90 for its title. A column narrower
        // than its padding gives 0 rather than a negative width.
        const int room = qMax(0, qRound(rects[i].width() - 2 * m_style.sidePadding));
        titles.push_back(metrics.elidedText(m_columns[i].title, Qt::ElideRight, room));
    }
    return titles;
}

void TableHeaderRow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_style.background.alpha() > 0) {
        QPainterPath bar;
        // A radius above half the height is cut to it, which gives round ends: 25 on a bar 40 high
        // becomes 20.
        const double radius = qMin(m_style.radius, height() / 2.0);
        bar.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(bar, m_style.background);
    }
    painter.setPen(m_style.textColor);
    const auto rects = columnRects(m_columns, rect());
    // Titles and rectangles both have one entry per column, in the same order, so one index serves
    // both.
    const QStringList titles = shownTitles();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRectF box = rects[i].adjusted(m_style.sidePadding, 0, -m_style.sidePadding, 0);
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, titles[static_cast<int>(i)]);
    }
}

TableRow::TableRow(std::vector<TableColumns> columns, std::vector<QWidget*> cells, QWidget* parent)
    : QWidget(parent)
    , m_columns(std::move(columns))
    , m_cells(std::move(cells))
{
    setObjectName(QStringLiteral("tableRow"));
    // The row becomes the parent of its cells and deletes them with itself. Cells must not be
    // null, and their order is that of the columns.
    for (QWidget* cell : m_cells) {
        cell->setParent(this);
    }
}

QSize TableRow::sizeHint() const
{
    int height = 0;
    for (const QWidget* cell : m_cells) {
        height = qMax(height, cell->sizeHint().height());
    }
    // The width is left to the surrounding layout, so only the height of the tallest cell is
    // reported; a row without cells reports 0.
    return {0, height};
}

void TableRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto rects = columnRects(m_columns, rect());
    // Cells are matched to columns by index, stopping at the shorter list; a cell beyond the last
    // column is not placed.
    for (std::size_t i = 0; i < m_cells.size() && i < rects.size(); ++i) {
        m_cells[i]->setGeometry(rects[i].toRect());
    }
}

TableLoadingView::TableLoadingView(QWidget* parent)
    : QWidget(parent)
    , m_spinner(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("tableLoadingView"));
    setFont(AppTheme::font(AppScale::sp(18), QFont::Bold));
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    m_spinner->setDuration(1000);
    // A loop count of -1 repeats until stop() is called. One turn takes 1000 ms, and each new
    // value asks for a repaint, in which paintEvent reads the current angle.
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize TableLoadingView::sizeHint() const
{
    const int side = qRound(AppScale::w(96));
    // The height is the sum of the parts paintEvent stacks: the spinner square, the gap and one
    // line of text. A change to one of them has to be made in both places.
    return {side, side + qRound(AppScale::h(14)) + fontMetrics().height()};
}

void TableLoadingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The animation runs only while the view is shown, so it causes no repaints while the body is
    // the page in front.
    m_spinner->start();
}

void TableLoadingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_spinner->stop();
}

void TableLoadingView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = AppTheme::current().colors.primary;
    const double side = AppScale::w(96);
    const double textGap = AppScale::h(14);
    const double textHeight = fontMetrics().height();
    // Centres spinner, gap and text as one block. In a view lower than the block this is negative,
    // and top and bottom are cut equally.
    const double top = (height() - side - textGap - textHeight) / 2;
    const QPointF centre(width() / 2.0, top + side / 2);

    // The spinner is designed on a square of 96 units. The ring of 92 with a stroke of 3 reaches
    // 95 across, so it stays within the square.
    const double unit = side / 96;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(primary, 0.08));
    painter.drawEllipse(centre, 35 * unit, 35 * unit);
    const double icon = 42 * unit;
    drawSearchIcon(painter, QRectF(centre - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), withAlpha(primary, 0.78));

    const double ring = 92 * unit;
    const double stroke = 3 * unit;
    const QRectF arc(centre - QPointF(ring / 2, ring / 2), QSizeF(ring, ring));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(primary, 0.12), stroke));
    // The full faint ring is the track; the stronger arc has to be drawn after it to lie on top.
    painter.drawEllipse(arc);
    QPen pen(withAlpha(primary, 0.9), stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The minus
    // sign makes the arc turn clockwise: at a value of 90 it starts at -1440, which is six
    // o'clock. Its span is a quarter circle.
    painter.drawArc(arc, static_cast<int>(-m_spinner->currentValue().toDouble() * 16), 90 * 16);

    painter.setPen(loadingText);
    painter.drawText(
        QRectF(0, top + side + textGap, width(), textHeight), Qt::AlignCenter, QStringLiteral("查询中..."));
}

TableCard::TableCard(std::vector<TableColumns> columns, bool loading, QWidget* body, TableCardOptions options)
    : m_body(body)
    , m_loading(new TableLoadingView)
    , m_stack(new QStackedWidget)
{
    setObjectName(QStringLiteral("tableCard"));
    const AppThemeData& theme = AppTheme::current();
    TableHeaderRow::Style header;
    header.background = options.headerBgColor.value_or(theme.colors.secondary);
    header.radius = AppScale::r(25);
    // A font passed in is used as it is, without scaling; only the theme's font gets a scaled
    // pixel size.
    if (options.headerFont) {
        header.font = *options.headerFont;
    } else {
        header.font = theme.text.headlineMedium;
        // setPixelSize accepts only sizes above 0, so a very small scale must not round down to 0.
        header.font.setPixelSize(qMax(1, qRound(AppScale::sp(22))));
    }
    header.textColor = options.headerTextColor.value_or(theme.colors.onPrimary);
    m_header = new TableHeaderRow(std::move(columns), header);
    m_header->setFixedHeight(qRound(AppScale::h(options.headerHeight)));

    // The stack takes over both pages, which is how the card comes to own the body.
    m_stack->addWidget(m_body);
    m_stack->addWidget(m_loading);
    auto* column = new QVBoxLayout(this);
    const int inset = qRound(AppScale::w(15));
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(0);
    column->addWidget(m_header);
    // The header has a fixed height, so the stretch gives the stack all the remaining height.
    column->addWidget(m_stack, 1);
    // Has to come after both pages are in the stack, since setCurrentWidget needs a widget the
    // stack already contains.
    setLoading(loading);
}

void TableCard::setLoading(bool loading)
{
    // The page not in front is only hidden, so the body keeps its state through a loading phase.
    m_stack->setCurrentWidget(loading ? static_cast<QWidget*>(m_loading) : m_body);
}

bool TableCard::isLoading() const
{
    // The stack's current page is the only record of the state; there is no separate flag to keep
    // in step.
    return m_stack->currentWidget() == m_loading;
}

void TableCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    const double radius = AppScale::r(30);
    // The corners outside the rounded path are left unpainted, so what lies behind the card shows
    // there.
    card.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(card, cardGrey);
}

TablePatient::TablePatient(std::vector<TableColumns> columns, QWidget* body)
{
    setObjectName(QStringLiteral("tablePatient"));
    // The background is left at the style's transparent default, so the header paints its titles
    // only.
    TableHeaderRow::Style header;
    header.font = AppTheme::font(AppScale::balanced(22, 11, 22), QFont::Bold);
    header.textColor = Qt::black;
    header.sidePadding = cellSidePadding;
    m_header = new TableHeaderRow(std::move(columns), header);
    m_header->setFixedHeight(qRound(AppScale::h(40)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(body, 1);
}

TableCard* talbleCommonExp(std::vector<TableColumns> columns, bool loading, QWidget* body, TableCardOptions options)
{
    return new TableCard(std::move(columns), loading, body, std::move(options));
}

TablePatient* tablePatient(std::vector<TableColumns> columns, QWidget* body)
{
    return new TablePatient(std::move(columns), body);
}

// The column is not used: the cell is stretched to its column by the TableRow that receives it.
// The cell becomes the parent of the view.
QWidget* buildTableWidget(QWidget* view, const TableColumns& /*column*/)
{
    auto* cell = new QWidget;
    cell->setObjectName(QStringLiteral("tableWidgetCell"));
    auto* box = new QVBoxLayout(cell);
    box->setContentsMargins(0, 0, 0, 0);
    // The alignment keeps the view at its preferred size in the centre instead of stretching it
    // over the cell.
    box->addWidget(view, 0, Qt::AlignCenter);
    return cell;
}

QFont tableDataFont(double fontSize)
{
    // Works on a copy, so the theme's own font stays unchanged.
    QFont font = AppTheme::current().text.bodySmall;
    font.setPixelSize(qMax(1, qRound(AppScale::balanced(fontSize, 11, fontSize))));
    font.setWeight(QFont::Normal);
    return font;
}

ElidedLabel* buildTableData(const QString& text, const TableColumns& /*column*/, TableDataOptions options)
{
    auto* label = new ElidedLabel(text, tableDataFont(options.fontSize), options.fontColor, Qt::AlignCenter);
    label->setObjectName(QStringLiteral("tableDataCell"));
    const int side = qRound(cellSidePadding);
    // The label carries its own side spacing, because TableRow gives a cell the full width of its
    // column.
    label->setContentsMargins(side, 0, side, 0);
    return label;
}

NodataPicture::NodataPicture(const QString& assetPath, QWidget* parent)
    : QWidget(parent)
    , m_picture(assetPath)
{
    setObjectName(QStringLiteral("nodataPicture"));
    const int side = qRound(AppScale::balanced(120, 72, 120));
    // The fixed size keeps the widget square whatever room a layout offers.
    setFixedSize(side, side);
}

QSize NodataPicture::sizeHint() const
{
    const int side = qRound(AppScale::balanced(120, 72, 120));
    return {side, side};
}

void NodataPicture::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A picture that could not be loaded leaves a null pixmap, so the inbox is drawn in its place.
    if (m_picture.isNull()) {
        drawInboxIcon(painter, rect(), inboxGrey);
        return;
    }
    // Fits the picture by its logical size and keeps its proportions: 200 by 100 in a square of
    // 120 becomes 120 by 60, placed 30 from the top. The source rectangle below is in the pixmap's
    // own pixels, so it comes from m_picture.rect().
    const QSizeF fitted = m_picture.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawPixmap(target, m_picture, m_picture.rect());
}

NodataPicture* buildNodataWidget()
{
    return new NodataPicture;
}

QWidget* buildTableEmptyWidget(const QString& text)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("tableEmptyView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps picture and
    // text together in the middle.
    column->addStretch(1);
    column->addWidget(buildNodataWidget(), 0, Qt::AlignHCenter);
    column->addSpacing(qRound(AppScale::gap(8, 4)));
    auto* label =
        new ElidedLabel(text, AppTheme::font(AppScale::balanced(20, 13, 20), QFont::Bold), emptyText, Qt::AlignCenter);
    label->setObjectName(QStringLiteral("tableEmptyLabel"));
    column->addWidget(label);
    column->addStretch(1);
    return view;
}

} // namespace qv
