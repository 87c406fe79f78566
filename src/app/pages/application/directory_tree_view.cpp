/*
 * Draws the upload trees and turns taps on them into changes of the application state or calls to
 * the controller. DirectoryTreeView listens to the state, copies its three lists into one
 * DirectoryTreeList per tab and floats a bar for the ticked tasks over the pages. A list doesn't
 * change its rows itself: a tap edits the flags in the live state list, and the notification
 * brings the new list back through setResults(). Painting, hit testing and tooltips share
 * rowGeometry(), so a drawn control and its click area stay together.
 */
#include "directory_tree_view.h"

#include "application_controller.h"
#include "application_icons.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/app_button.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace upload_tree {

namespace {

// Scales a width and keeps it from dropping below min pixels, so controls stay usable in a small
// window.
double sw(double value, double min)
{
    return std::max(AppScale::w(value), min);
}

const QColor textDark(0x1F, 0x29, 0x37);
const QColor textGrey(0x6B, 0x72, 0x80);
const QColor deviceTint(0xF3, 0xF6, 0xFB);
const QColor selectionTint(0xE0, 0xEE, 0xFF);

qint64 nowMs()
{
    return clock().now().msecsSinceEpoch();
}

} // namespace

// Device rows are taller than folder and session rows, so the tree can't assume one uniform
// height.
int rowHeight(Level level)
{
    return static_cast<int>(
        std::round(level == Level::Device ? std::max(AppScale::h(48), 34.0) : std::max(AppScale::h(42), 30.0)));
}

// The one layout of a row, used by paint(), keyRect(), the tooltips and onRowTapped(). Callers
// must pass the same rectangle, the visual row less 1 pixel above and below, and the same editable
// flag, or clicks land beside what is drawn. One position runs in from the left and one from the
// right; the title takes what remains between them.
RowGeometry rowGeometry(const QRectF& row, Level level, bool editable)
{
    RowGeometry g;
    const double cy = row.center().y();
    double x = row.left() + sw(8, 4);
    const double box = sw(40, 26);
    if (editable) {
        g.checkbox = QRectF(x, cy - box / 2, box, box);
        x += box;
    }
    // The tree view's own indentation is 0, so depth is added here: none for a device, one step
    // for a folder, two for a session.
    x += sw(20, 14) * static_cast<int>(level);
    const double arrow = sw(20, 14);
    g.arrow = QRectF(x, cy - arrow / 2, arrow, arrow);
    x += arrow + sw(4, 2);
    const double icon = sw(24, 16);
    g.icon = QRectF(x, cy - icon / 2, icon, icon);
    x += icon + sw(8, 4);

    // Placed from the right edge inward. With every width at its minimum and a row from 0 to 1000:
    // cancel 970 to 996, primary 944 to 970, size 870 to 940, percent 830 to 870, bar 706 to 826,
    // title up to 700. Both action columns are reserved in lists that can't be edited too, so the
    // figures keep the same distance from the edge on every tab.
    double right = row.right() - sw(8, 4);
    const double action = sw(40, 26);
    g.cancelAction = QRectF(right - action, cy - action / 2, action, action);
    right -= action;
    g.primaryAction = QRectF(right - action, cy - action / 2, action, action);
    right -= action + sw(8, 4);
    const double sizeWidth = sw(110, 70);
    g.size = QRectF(right - sizeWidth, row.top(), sizeWidth, row.height());
    right -= sizeWidth;
    const double percentWidth = sw(64, 40);
    g.percent = QRectF(right - percentWidth, row.top(), percentWidth, row.height());
    right -= percentWidth + sw(8, 4);
    const double barWidth = sw(324, 120);
    const double barHeight = level == Level::Session ? sw(14, 12) : sw(16, 13);
    g.bar = QRectF(right - barWidth, cy - barHeight / 2, barWidth, barHeight);
    right -= barWidth + sw(12, 6);
    // In a very narrow row the two positions can cross; the title then gets width 0, not a
    // negative one.
    g.title = QRectF(x, row.top(), std::max(0.0, right - x), row.height());
    return g;
}

RowDelegate::RowDelegate(bool editable, const bool& busy, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_editable(editable)
    , m_busy(busy)
{
}

// The height must come from the row's level, the same source that paint() uses to lay out its
// parts.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto level = static_cast<Level>(index.data(DirectoryTreeModel::LevelRole).toInt());
    return {option.rect.width(), rowHeight(level)};
}

// Paints from back to front: tint, checkbox, arrow, icon, title, bar with its status, figures,
// actions. The painter is shared with the other rows, so its state is saved first and restored at
// the end.
void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto level = static_cast<Level>(index.data(DirectoryTreeModel::LevelRole).toInt());
    // Leaves a gap of 2 pixels between neighbouring rows. The hit tests shrink the row in the same
    // way.
    const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
    const RowGeometry g = rowGeometry(row, level, m_editable);
    const bool checked = index.data(DirectoryTreeModel::CheckedRole).toBool();
    const double dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    const AppThemeData& theme = AppTheme::current();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // The selection tint replaces the device tint. In a list without checkboxes a set flag isn't
    // shown, so device rows there keep their own tint.
    if (m_editable && checked) {
        painter->setBrush(selectionTint);
        painter->drawRoundedRect(row, 8, 8);
    } else if (level == Level::Device) {
        painter->setBrush(deviceTint);
        painter->drawRoundedRect(row, 8, 8);
    }

    if (m_editable) {
        // The drawn box is smaller than the click area where there is room, and sits in its
        // centre. It never grows past the area's width.
        const double side = std::min(g.checkbox.width(), 18.0 * std::max(AppScale::r(1.6), 0.9));
        const QRectF box(g.checkbox.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        const BorderSide border = theme.checkbox.border(checked, true);
        painter->setBrush(theme.checkbox.fill(checked, true));
        painter->setPen(border.width > 0 ? QPen(border.color, border.width) : QPen(Qt::NoPen));
        painter->drawRoundedRect(box, 2, 2);
        if (checked) {
            painter->setPen(QPen(theme.checkbox.checkColor, std::max(1.5, side / 9), Qt::SolidLine, Qt::RoundCap));
            // The tick's three points are fractions of the side, so it scales with the box.
            painter->drawPolyline(QPolygonF({box.topLeft() + QPointF(side * 0.22, side * 0.52),
                                             box.topLeft() + QPointF(side * 0.42, side * 0.72),
                                             box.topLeft() + QPointF(side * 0.78, side * 0.3)}));
        }
    }

    // Session rows draw no arrow, but rowGeometry() still reserves its place. The arrow points
    // down when the row is open and right when it is closed.
    if (index.data(DirectoryTreeModel::HasExpanderRole).toBool()) {
        const bool expanded = index.data(DirectoryTreeModel::ExpandedRole).toBool();
        const QPointF c = g.arrow.center();
        const double a = g.arrow.width() * 0.22;
        painter->setPen(QPen(textGrey, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        if (expanded) {
            painter->drawPolyline(QPolygonF({c + QPointF(-a, -a / 2), c + QPointF(0, a / 2), c + QPointF(a, -a / 2)}));
        } else {
            painter->drawPolyline(QPolygonF({c + QPointF(-a / 2, -a), c + QPointF(a / 2, 0), c + QPointF(-a / 2, a)}));
        }
    }
    // Indexed by Level, so the order must stay device, folder, session.
    static const char* icons[] = {"monitor", "person", "document"};
    painter->drawPixmap(g.icon.topLeft(),
                        applicationIcon(QString::fromLatin1(icons[static_cast<int>(level)]),
                                        level == Level::Device ? theme.colors.primary : textGrey,
                                        static_cast<int>(g.icon.width()),
                                        dpr));

    const double fontSize = std::max(AppScale::sp(20), 12.0);
    QFont titleFont = AppTheme::font(fontSize, level == Level::Device ? QFont::DemiBold : QFont::Normal);
    painter->setFont(titleFont);
    painter->setPen(textDark);
    const QString title = index.data(DirectoryTreeModel::TitleRole).toString();
    painter->drawText(g.title,
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, g.title.width()));

    // aggregateProgress() doesn't limit its result, and a value beyond 100 would draw the fill
    // past the end of the bar.
    const double progress = std::clamp(index.data(DirectoryTreeModel::ProgressRole).toDouble(), 0.0, 100.0);
    const double radius = g.bar.height() / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xE5, 0xE7, 0xEB));
    painter->drawRoundedRect(g.bar, radius, radius);
    if (progress > 0) {
        // The gradient spans the whole bar, not the filled part, so a given spot keeps its colour
        // while the fill grows.
        QLinearGradient fill(g.bar.topLeft(), g.bar.topRight());
        fill.setColorAt(0, QColor(0x16, 0x88, 0xDB));
        fill.setColorAt(0.5, QColor(0x47, 0x8C, 0xFC));
        fill.setColorAt(1, QColor(0xBD, 0xB8, 0xF8));
        painter->setBrush(fill);
        // The fill is at least as wide as it is high, so its round ends keep their shape. In a bar
        // of 120 by 13, progress 5 would be 6 pixels wide and is drawn 13 wide; progress 0 draws
        // no fill at all.
        painter->drawRoundedRect(
            QRectF(g.bar.topLeft(), QSizeF(std::max(g.bar.height(), g.bar.width() * progress / 100), g.bar.height())),
            radius,
            radius);
    }
    const QString status = index.data(DirectoryTreeModel::StatusLabelRole).toString();
    if (!status.isEmpty()) {
        painter->setFont(AppTheme::font(std::max(AppScale::sp(11), 9.0), QFont::Bold));
        // The colour is picked by comparing the label itself, so this text must match the one
        // statusLabel() returns for paused sessions.
        painter->setPen(status == QStringLiteral("暂停中") ? QColor(0x92, 0x40, 0x0E) : theme.colors.error);
        painter->drawText(g.bar, Qt::AlignCenter, status);
    }
    QFont figures = AppTheme::font(std::max(AppScale::sp(18), 11.0));
    painter->setFont(figures);
    painter->setPen(textGrey);
    // Rounded to the nearest whole number, so 42.5 reads as 43%.
    painter->drawText(g.percent, Qt::AlignRight | Qt::AlignVCenter, QString::number(std::lround(progress)) + "%");
    painter->drawText(
        g.size, Qt::AlignRight | Qt::AlignVCenter, index.data(DirectoryTreeModel::SizeTextRole).toString());

    if (m_editable) {
        const bool paused = index.data(DirectoryTreeModel::PausedRole).toBool();
        // While a control request runs, both icons turn grey; onRowTapped() ignores presses on
        // them for the same time.
        const QColor ink = m_busy ? QColor(0xC0, 0xC4, 0xCC) : theme.colors.secondary;
        const int icon = static_cast<int>(std::round(g.primaryAction.width() * 0.55));
        const auto drawAction = [&](const QRectF& area, const QString& name, const QColor& color) {
            painter->drawPixmap(area.center() - QPointF(icon / 2.0, icon / 2.0),
                                applicationIcon(name, color, icon, dpr));
        };
        // One button serves both directions: it offers to continue when each unfinished session
        // under the row is paused, otherwise to pause.
        drawAction(g.primaryAction, paused ? QStringLiteral("play") : QStringLiteral("pause"), ink);
        drawAction(g.cancelAction, QStringLiteral("cancel"), m_busy ? ink : theme.colors.error);
    }
    painter->restore();
}

// The indicator's position is a fractional tab index. The animation moves that number and each
// step repaints, so 0.5 is drawn halfway between the first two tabs.
TabSwitch::TabSwitch(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("upload-tab-switch"));
    m_animation->setDuration(160);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_indicator = v.toDouble();
        update();
    });
}

// Replaces the tabs but keeps the selection by key, not by position. If "failed" was selected and
// its tab goes away, the selection falls back to the first tab and selectedChanged is emitted, so
// that the page follows.
void TabSwitch::setTabs(const QStringList& keys, const QStringList& titles)
{
    // Titles are taken over even when the keys are the same, because the count in the failed tab's
    // title can change by itself.
    m_titles = titles;
    if (keys.join(',') == m_keys.join(',')) {
        update();
        return;
    }
    const QString previous = selectedKey();
    m_keys = keys;
    // indexOf() gives -1 for a key that is gone, which max() turns into 0.
    m_selected = std::max(0, static_cast<int>(m_keys.indexOf(previous)));
    m_animation->stop();
    // The indicator jumps here without sliding, since its old position belonged to a different set
    // of tabs.
    m_indicator = m_selected;
    updateGeometry();
    update();
    if (selectedKey() != previous) {
        emit selectedChanged(selectedKey());
    }
}

// An index out of range, or the one already selected, changes nothing and emits no signal.
void TabSwitch::select(int index)
{
    if (index < 0 || index >= m_keys.size() || index == m_selected) {
        return;
    }
    // Set before the signal goes out, because listeners read selectedKey(). They are told at once,
    // while the indicator is still sliding.
    m_selected = index;
    m_animation->stop();
    // Starts from where the indicator is now, so a second choice in the middle of a slide goes on
    // without a jump.
    m_animation->setStartValue(m_indicator);
    m_animation->setEndValue(static_cast<double>(index));
    m_animation->start();
    emit selectedChanged(selectedKey());
}

QSize TabSwitch::sizeHint() const
{
    // The extra 8 pixels are the 4 that the pill sticks out on either side. Three tabs at the
    // minimum width of 110 need 338.
    return {static_cast<int>(sw(240, 110) * m_keys.size() + 8), static_cast<int>(std::max(AppScale::h(56), 34.0))};
}

// Used for painting and for hit testing alike. The tabs are centred as a block, with 4 pixels kept
// free above and below.
QRect TabSwitch::tabRect(int index) const
{
    const double tab = sw(240, 110);
    const double left = (width() - tab * m_keys.size()) / 2;
    return QRectF(left + tab * index, 4, tab, height() - 8).toRect();
}

void TabSwitch::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_keys.size(); ++i) {
        if (!tabRect(i).contains(event->position().toPoint())) {
            continue;
        }
        const qint64 now = nowMs();
        // A negative time means that no tap was accepted yet. A refused tap doesn't renew the
        // time, so steady tapping still gets through every 200 ms.
        if (m_lastTapMs >= 0 && now - m_lastTapMs < 200) {
            return; // taps right after an accepted one are ignored
        }
        m_lastTapMs = now;
        select(i);
        return;
    }
}

void TabSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_keys.isEmpty()) {
        return;
    }
    const QRectF first = tabRect(0);
    const QRectF pill(first.left() - 4, 0, first.width() * m_keys.size() + 8, height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xEE, 0xF0, 0xF4));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // Drawn over the pill and under the titles, at the animated position and not at the selected
    // tab.
    const QRectF indicator(first.left() + first.width() * m_indicator, first.top(), first.width(), first.height());
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(indicator, indicator.height() / 2, indicator.height() / 2);
    const QColor error = AppTheme::current().colors.error;
    for (int i = 0; i < m_keys.size(); ++i) {
        const bool selected = i == m_selected;
        painter.setFont(AppTheme::font(std::max(AppScale::sp(20), 12.0), selected ? QFont::Bold : QFont::Normal));
        QColor color = selected ? textDark : textGrey;
        // The failed tab keeps the error colour whether it is selected or not; only its weight
        // shows the selection.
        if (m_keys[i] == QStringLiteral("failed")) {
            color = error;
            color.setAlphaF(0.65F);
        }
        painter.setPen(color);
        painter.drawText(tabRect(i), Qt::AlignCenter, m_titles.value(i));
    }
}

} // namespace upload_tree

using upload_tree::Level;

// Much of what a tree view does by itself is switched off, because selection and expansion live as
// flags in the controller's lists. The checkboxes and action buttons exist for the uploading kind
// alone.
DirectoryTreeList::DirectoryTreeList(ApplicationController& controller, Kind kind, QWidget* parent)
    : QTreeView(parent)
    , m_controller(controller)
    , m_kind(kind)
    , m_model(new DirectoryTreeModel(this))
    , m_delegate(new upload_tree::RowDelegate(kind == Kind::Uploading, m_busy, this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    // Rows span the full width, so that rowGeometry() can do the indenting.
    setIndentation(0);
    // Stops the user from opening rows through the view itself; setExpanded() in syncExpansion()
    // still works.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setUniformRowHeights(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(false);
    if (kind == Kind::Uploading) {
        m_subscriptions.push_back(m_controller.state().uploadControlBusy.listen([this](const bool& busy) {
            m_busy = busy;
            viewport()->update();
        }));
        // Takes over the value as it stands, for a list that is created while a request is already
        // running.
        m_busy = m_controller.state().uploadControlBusy.get();
    }
}

// Returns the live list in the state that this tree shows, as opposed to the model's copy. Changes
// to flags have to go there, or the next setResults() would overwrite them.
Observable<std::vector<DirectoryResult>>& DirectoryTreeList::list() const
{
    ApplicationState& state = m_controller.state();
    switch (m_kind) {
    case Kind::Uploading:
        return state.uploadingResults;
    case Kind::Finished:
        return state.finishedResults;
    case Kind::Exceptions:
        break;
    }
    return state.exceptionResults;
}

// The model reset closes all rows and can move the view. So the scroll position is read first, the
// rows are opened again from their flags, and the position is set last, since the scroll bar
// limits a value to its current range.
void DirectoryTreeList::setResults(std::vector<DirectoryResult> results)
{
    const int scroll = verticalScrollBar() != nullptr ? verticalScrollBar()->value() : 0;
    m_model->setResults(std::move(results));
    syncExpansion();
    if (verticalScrollBar() != nullptr) {
        verticalScrollBar()->setValue(scroll);
    }
}

// Copies the flags of devices and folders to the view; sessions have no children to open. It has
// to run after each model reset, as the view forgets its open rows then.
void DirectoryTreeList::syncExpansion()
{
    for (int d = 0; d < m_model->rowCount(); ++d) {
        const QModelIndex device = m_model->index(d, 0);
        setExpanded(device, device.data(DirectoryTreeModel::ExpandedRole).toBool());
        for (int g = 0; g < m_model->rowCount(device); ++g) {
            const QModelIndex group = m_model->index(g, 0, device);
            setExpanded(group, group.data(DirectoryTreeModel::ExpandedRole).toBool());
        }
    }
}

// Finds the rectangle, in viewport coordinates, of a row or of one of its controls by key.
// "upload-row-action-pause-device-" followed by a serial number gives that device's primary
// button. A row answers to either its pause or its continue key, depending on its state, and the
// other gives an empty rectangle. Control keys aren't recognised in lists that can't be edited.
QRect DirectoryTreeList::keyRect(const QString& key) const
{
    static const QString pausePrefix = QStringLiteral("upload-row-action-pause-");
    static const QString continuePrefix = QStringLiteral("upload-row-action-continue-");
    static const QString cancelPrefix = QStringLiteral("upload-row-action-cancel-");
    static const QString checkPrefix = QStringLiteral("upload-row-check-");
    const bool editable = m_kind == Kind::Uploading;
    const auto locate = [&](const QString& actionKey) -> std::pair<QModelIndex, upload_tree::RowGeometry> {
        const QModelIndex index = m_model->indexOfKey(actionKey);
        // Empty for a row inside a closed parent, so hidden rows have no controls to find.
        const QRect rect = visualRect(index);
        if (!index.isValid() || rect.isEmpty()) {
            return {};
        }
        const auto level = static_cast<Level>(index.data(DirectoryTreeModel::LevelRole).toInt());
        return {index, upload_tree::rowGeometry(QRectF(rect).adjusted(0, 1, 0, -1), level, editable)};
    };
    if (editable && key.startsWith(pausePrefix)) {
        const auto [index, g] = locate(key.mid(pausePrefix.size()));
        return index.isValid() && !index.data(DirectoryTreeModel::PausedRole).toBool() ? g.primaryAction.toRect()
                                                                                       : QRect();
    }
    if (editable && key.startsWith(continuePrefix)) {
        const auto [index, g] = locate(key.mid(continuePrefix.size()));
        return index.isValid() && index.data(DirectoryTreeModel::PausedRole).toBool() ? g.primaryAction.toRect()
                                                                                      : QRect();
    }
    if (editable && key.startsWith(cancelPrefix)) {
        const auto [index, g] = locate(key.mid(cancelPrefix.size()));
        return index.isValid() ? g.cancelAction.toRect() : QRect();
    }
    if (editable && key.startsWith(checkPrefix)) {
        const auto [index, g] = locate(key.mid(checkPrefix.size()));
        return index.isValid() ? g.checkbox.toRect() : QRect();
    }
    // No control prefix matched, so the key is looked up as that of a row.
    const QModelIndex row = m_model->indexOfKey(key);
    return row.isValid() ? visualRect(row) : QRect();
}

// The hint names what a press would do now, so the primary button's text follows the row's paused
// state. Points outside the two buttons, and lists that can't be edited, give an empty text.
QString DirectoryTreeList::actionToolTipAt(QPoint point) const
{
    if (m_kind != Kind::Uploading) {
        return {};
    }
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) {
        return {};
    }
    const auto level = static_cast<Level>(index.data(DirectoryTreeModel::LevelRole).toInt());
    const auto g = upload_tree::rowGeometry(QRectF(visualRect(index)).adjusted(0, 1, 0, -1), level, true);
    if (g.cancelAction.contains(point)) {
        return QStringLiteral("取消上传");
    }
    if (g.primaryAction.contains(point)) {
        return index.data(DirectoryTreeModel::PausedRole).toBool() ? QStringLiteral("继续上传")
                                                                   : QStringLiteral("暂停上传");
    }
    return {};
}

// Tooltips belong to parts of a row, not to the row itself, so they are answered here and the base
// class isn't asked. With no text, a hint that is still open is hidden, so it doesn't linger when
// the pointer leaves a button.
bool DirectoryTreeList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = actionToolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport());
        }
        return true;
    }
    return QTreeView::viewportEvent(event);
}

// Swallowed so that the base class starts nothing of its own on a press; the row reacts on
// release.
void DirectoryTreeList::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

// Qt sends the second press of a double click as this event, and its release still reaches
// mouseReleaseEvent(). A double click therefore counts as two taps and opens and closes a row
// again.
void DirectoryTreeList::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void DirectoryTreeList::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The row under the pointer at release counts, wherever the press began.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        onRowTapped(index, event->position());
    }
}

// Tries the areas in order: checkbox, then the two buttons, then the rest of the row, which opens
// or closes a device or folder. The checkbox still works while a control request is running.
void DirectoryTreeList::onRowTapped(const QModelIndex& index, const QPointF& point)
{
    const auto level = static_cast<Level>(index.data(DirectoryTreeModel::LevelRole).toInt());
    const bool editable = m_kind == Kind::Uploading;
    const auto g = upload_tree::rowGeometry(QRectF(visualRect(index)).adjusted(0, 1, 0, -1), level, editable);
    const DirectoryTreeModel::Path path = DirectoryTreeModel::pathOf(index);
    if (editable && g.checkbox.contains(point)) {
        toggleChecked(path);
        return;
    }
    if (editable && (g.primaryAction.contains(point) || g.cancelAction.contains(point))) {
        // Returns instead of going on, so a press on a grey button doesn't open or close the row
        // beneath it.
        if (m_busy) {
            return;
        }
        const bool cancel = g.cancelAction.contains(point);
        // The time is kept per button and row. Pause and continue share the "primary-" key, so the
        // press that would undo an action is held back as well, while cancel on the same row has
        // its own time.
        const QString button = (cancel ? QStringLiteral("cancel-") : QStringLiteral("primary-"))
                               + index.data(DirectoryTreeModel::ActionKeyRole).toString();
        const qint64 now = clock().now().msecsSinceEpoch();
        const auto last = m_lastActionMs.find(button);
        // After a press accepted at 1000 ms, one at 1500 is dropped and one at 1600 goes through.
        // Dropped presses don't extend the wait.
        if (last != m_lastActionMs.end() && now - last->second < 600) {
            return; // one accepted press per 600 ms on this button
        }
        m_lastActionMs[button] = now;
        runAction(path, cancel);
        return;
    }
    if (level != Level::Session) {
        toggleExpanded(path);
    }
}

// Flips the flag of one row and passes a device's or folder's new value down to everything below
// it. Rows above keep their own flag. If the entry is no longer in the live list, nothing changes.
void DirectoryTreeList::toggleChecked(const DirectoryTreeModel::Path& path)
{
    const auto& current = m_model->results();
    // Guards the lookups below against a path whose device isn't in the model's list.
    if (path.device < 0 || path.device >= static_cast<int>(current.size())) {
        return;
    }
    const QString sn = current[path.device].sn;
    // Flags are found again by key in the live list: a report may have replaced the entries since.
    const QString parentDir = path.group >= 0 ? current[path.device].groups[path.group].parentDir : QString();
    const QString name =
        path.session >= 0 ? current[path.device].groups[path.group].children[path.session].name : QString();
    list().update([&](std::vector<DirectoryResult>& results) {
        for (DirectoryResult& entry : results) {
            if (entry.sn != sn) {
                continue;
            }
            if (path.group < 0) {
                // The new value is the opposite of the device's own flag, so children with mixed
                // flags all end up the same.
                const bool value = !entry.isChecked;
                entry.isChecked = value;
                for (DirGroup& group : entry.groups) {
                    group.isChecked = value;
                    for (SessionMeta& session : group.children) {
                        session.isChecked = value;
                    }
                }
                return;
            }
            for (DirGroup& group : entry.groups) {
                if (group.parentDir != parentDir) {
                    continue;
                }
                if (path.session < 0) {
                    // The folder's own flag decides here in the same way; the device and the other
                    // folders are left alone.
                    const bool value = !group.isChecked;
                    group.isChecked = value;
                    for (SessionMeta& session : group.children) {
                        session.isChecked = value;
                    }
                    return;
                }
                for (SessionMeta& session : group.children) {
                    if (session.name == name) {
                        session.isChecked = !session.isChecked;
                        return;
                    }
                }
                return;
            }
            return;
        }
    });
}

// Changes the flag alone. The row itself opens later, when the list's notification leads to
// setResults() and syncExpansion(). Sessions don't get here, as onRowTapped() filters them out.
void DirectoryTreeList::toggleExpanded(const DirectoryTreeModel::Path& path)
{
    const auto& current = m_model->results();
    if (path.device < 0 || path.device >= static_cast<int>(current.size())) {
        return;
    }
    const QString sn = current[path.device].sn;
    const QString parentDir = path.group >= 0 ? current[path.device].groups[path.group].parentDir : QString();
    // As in toggleChecked(), the entry is looked up by serial number and folder name, because its
    // position in the live list may differ from that in the model.
    list().update([&](std::vector<DirectoryResult>& results) {
        for (DirectoryResult& entry : results) {
            if (entry.sn != sn) {
                continue;
            }
            if (path.group < 0) {
                entry.isExpanded = !entry.isExpanded;
                return;
            }
            for (DirGroup& group : entry.groups) {
                if (group.parentDir == parentDir) {
                    group.isExpanded = !group.isExpanded;
                    return;
                }
            }
            return;
        }
    });
    // Every list repaints, as the three trees share their flags' owner.
    ApplicationState& state = m_controller.state();
    // These notifications don't cost three rebuilds: DirectoryTreeView gathers them into one.
    state.uploadingResults.refresh();
    state.finishedResults.refresh();
    state.exceptionResults.refresh();
}

// Starts the controller task for a row, with the folder and session left empty where the row is
// higher up. A device row therefore targets the whole device and a session row just that session.
void DirectoryTreeList::runAction(const DirectoryTreeModel::Path& path, bool cancel)
{
    const auto& current = m_model->results();
    if (path.device < 0 || path.device >= static_cast<int>(current.size())) {
        return;
    }
    // Copies, not references: the task is handed over and may still run after a new report has
    // replaced the model's list.
    DirectoryResult entry = current[path.device];
    std::optional<DirGroup> group;
    std::optional<SessionMeta> session;
    if (path.group >= 0) {
        group = entry.groups.at(path.group);
        if (path.session >= 0) {
            session = group->children.at(path.session);
        }
    }
    // These pointers lead into the local copies above, so the paused state must be worked out
    // before the copies are moved into the task.
    const auto sessions = session ? std::vector<const SessionMeta*>{&*session}
                                  : (group ? upload_tree::sessionsOf(*group) : upload_tree::sessionsOf(entry));
    // The same test that chose the icon in paint(), so the action matches the button the user saw.
    const bool paused = upload_tree::isPaused(sessions);
    if (cancel) {
        detach(m_controller.cancelUploadTarget(std::move(entry), this, std::move(group), std::move(session)));
    } else if (paused) {
        detach(m_controller.continueUploadTarget(std::move(entry), std::move(group), std::move(session)));
    } else {
        detach(m_controller.pauseUploadTarget(std::move(entry), std::move(group), std::move(session)));
    }
}

namespace {

QLabel* emptyLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(AppTheme::font(std::max(AppScale::sp(20), 13.0)));
    label->setStyleSheet(QStringLiteral("color: #9CA3AF;"));
    return label;
}

// Tree and label share one layout, and refreshPages() shows just one of them, which then fills the
// page. The layout makes both children of the page.
QWidget* pageOf(QWidget* tree, QLabel* empty)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree);
    layout->addWidget(empty);
    return page;
}

} // namespace

// For use without an explicit controller: takes the one held by the service registry.
DirectoryTreeView::DirectoryTreeView()
    : DirectoryTreeView(registry().find<ApplicationController>())
{
}

// Some members are created with another member as parent, such as the banner inside the uploading
// page and the status label inside the bar. Members are initialised in the order of their
// declaration, so the parents must be declared first.
DirectoryTreeView::DirectoryTreeView(ApplicationController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_tabs(new upload_tree::TabSwitch(this))
    , m_pages(new QStackedWidget(this))
    , m_uploadingPage(new QWidget)
    , m_stallBanner(new QLabel(m_uploadingPage))
    , m_uploading(new DirectoryTreeList(controller, DirectoryTreeList::Kind::Uploading))
    , m_finished(new DirectoryTreeList(controller, DirectoryTreeList::Kind::Finished))
    , m_exceptions(new DirectoryTreeList(controller, DirectoryTreeList::Kind::Exceptions))
    , m_emptyUploading(emptyLabel(QStringLiteral("暂无正在上传设备"), nullptr))
    , m_emptyFinished(emptyLabel(QStringLiteral("暂无已上传设备"), nullptr))
    , m_emptyExceptions(emptyLabel(QStringLiteral("暂无上传异常"), nullptr))
    , m_controlBar(new QWidget(this))
    , m_controlStatus(new QLabel(m_controlBar))
{
    setObjectName(QStringLiteral("directory-tree-view"));
    m_uploading->setObjectName(QStringLiteral("upload-tree-uploading"));
    m_finished->setObjectName(QStringLiteral("upload-tree-finished"));
    m_exceptions->setObjectName(QStringLiteral("upload-tree-failed"));
    m_emptyUploading->setObjectName(QStringLiteral("upload-empty-uploading"));
    m_emptyFinished->setObjectName(QStringLiteral("upload-empty-finished"));
    m_emptyExceptions->setObjectName(QStringLiteral("upload-empty-failed"));

    m_stallBanner->setObjectName(QStringLiteral("upload-stall-banner"));
    // The message comes from the state, so it is shown as plain text and markup in it has no
    // effect.
    m_stallBanner->setTextFormat(Qt::PlainText);
    m_stallBanner->setWordWrap(true);
    m_stallBanner->setFont(AppTheme::font(std::max(AppScale::sp(18), 12.0)));
    m_stallBanner->setStyleSheet(QStringLiteral("background: #FEF3C7; color: #92400E; border: 1px solid #F59E0B;"
                                                "border-radius: 8px; padding: 6px 10px;"));
    auto* uploadingLayout = new QVBoxLayout(m_uploadingPage);
    uploadingLayout->setContentsMargins(0, 0, 0, 0);
    uploadingLayout->addWidget(m_stallBanner);
    uploadingLayout->addWidget(m_uploading, 1);
    uploadingLayout->addWidget(m_emptyUploading, 1);
    // The order of these pages, uploading, finished, exceptions, is the index that refreshPages()
    // uses.
    m_pages->addWidget(m_uploadingPage);
    m_pages->addWidget(pageOf(m_finished, m_emptyFinished));
    m_pages->addWidget(pageOf(m_exceptions, m_emptyExceptions));

    auto* layout = new QVBoxLayout(this);
    const int margin = static_cast<int>(std::max(AppScale::w(24), 12.0));
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(static_cast<int>(std::max(AppScale::h(16), 8.0)));
    layout->addWidget(m_tabs, 0, Qt::AlignHCenter);
    layout->addWidget(m_pages, 1);

    // The bar is a child of the view but is in no layout, so it can float over the pages;
    // placeControlBar() has to position it.
    m_controlBar->setObjectName(QStringLiteral("upload-control-bar"));
    m_controlBar->setAttribute(Qt::WA_StyledBackground);
    // The selector names the bar, so the border and background don't spread to the label and
    // buttons inside it.
    m_controlBar->setStyleSheet(QStringLiteral("#upload-control-bar { background: #F9FAFB; border: 1px solid #E5E7EB;"
                                               " border-radius: 12px; }"));
    auto* barLayout = new QHBoxLayout(m_controlBar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setSpacing(8);
    m_controlStatus->setObjectName(QStringLiteral("upload-control-status"));
    m_controlStatus->setTextFormat(Qt::PlainText);
    m_controlStatus->setFont(AppTheme::font(std::max(AppScale::sp(16), 12.0)));
    barLayout->addWidget(m_controlStatus);

    struct ControlSpec
    {
        const char* key;
        QString text;
        std::function<QCoro::Task<>()> action;
    };

    const QPointer<DirectoryTreeView> self(this);
    const std::vector<ControlSpec> specs = {
        {"upload-control-continue",
         QStringLiteral("继续"),
         [this] { return m_controller.continueSelectedUploadTasks(); }},
        {"upload-control-pause", QStringLiteral("暂停"), [this] { return m_controller.pauseSelectedUploadTasks(); }},
        {"upload-control-cancel",
         QStringLiteral("取消任务"),
         [this] { return m_controller.cancelSelectedUploadTasks(this); }},
    };
    for (const ControlSpec& spec : specs) {
        AppButtonOptions options;
        options.variant = AppButtonVariant::Elevated;
        options.text = spec.text;
        // The same 600 ms that a row's own buttons wait between accepted presses.
        options.lockDuration = std::chrono::milliseconds(600);
        options.onPressed = spec.action;
        auto* button = new AppButton(options, m_controlBar);
        button->setObjectName(QString::fromLatin1(spec.key));
        barLayout->addWidget(button);
        m_controlButtons.push_back(button);
    }

    // Connected before the first refreshTabs() below, so a change of selection made there reaches
    // the pages too.
    connect(m_tabs, &upload_tree::TabSwitch::selectedChanged, this, [this](const QString&) { refreshPages(); });
    ApplicationState& state = m_controller.state();
    // Many devices report within one turn of the event loop: the tree is rebuilt once per turn.
    const auto lists = [this](const auto&) {
        // The flag stays set until the queued call runs, so five reports in a row lead to one
        // rebuild.
        if (m_refreshPending) {
            return;
        }
        m_refreshPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared first, so a change that arrives during the refresh queues another one
                // and isn't lost.
                m_refreshPending = false;
                // Tabs come before pages, because losing the failed tab changes the selected key
                // that the pages and the bar depend on.
                refreshTabs();
                refreshPages();
                refreshControlBar();
            },
            Qt::QueuedConnection);
    };
    m_subscriptions.push_back(state.uploadingResults.listen(lists));
    m_subscriptions.push_back(state.finishedResults.listen(lists));
    m_subscriptions.push_back(state.exceptionResults.listen(lists));
    // These values don't change the tabs, so they skip the queue and refresh the pages at once.
    m_subscriptions.push_back(state.uploadStalled.listen([this](const bool&) { refreshPages(); }));
    m_subscriptions.push_back(state.uploadStalledMessage.listen([this](const QString&) { refreshPages(); }));
    m_subscriptions.push_back(state.uploadControlBusy.listen([this](const bool&) { refreshControlBar(); }));
    m_subscriptions.push_back(state.uploadControlStatusText.listen([this](const QString&) { refreshControlBar(); }));
    // Fills the widget from the state as it is now; the listeners take care of later changes.
    refreshTabs();
    refreshPages();
    refreshControlBar();
}

DirectoryTreeView::~DirectoryTreeView() = default;

// A key other than "finished" or "failed" gives the uploading list.
DirectoryTreeList* DirectoryTreeView::list(const QString& tabKey) const
{
    if (tabKey == QStringLiteral("finished")) {
        return m_finished;
    }
    if (tabKey == QStringLiteral("failed")) {
        return m_exceptions;
    }
    return m_uploading;
}

// The same device can be in more than one list. The stacked widget hides the pages that aren't
// current, so the visibility test picks the list the user sees. Returns null when the key has no
// visible rectangle there.
DirectoryTreeList* DirectoryTreeView::listShowing(const QString& key) const
{
    for (DirectoryTreeList* tree : {m_uploading, m_finished, m_exceptions}) {
        if (tree->isVisible() && !tree->keyRect(key).isEmpty()) {
            return tree;
        }
    }
    return nullptr;
}

// The failed tab counts sessions, not devices: two devices with 3 and 1 sessions in the list give
// "异常（4）". The tab exists only while that count is above 0.
void DirectoryTreeView::refreshTabs()
{
    const ApplicationState& state = m_controller.state();
    int failedSessions = 0;
    for (const DirectoryResult& entry : state.exceptionResults.get()) {
        for (const DirGroup& group : entry.groups) {
            failedSessions += static_cast<int>(group.children.size());
        }
    }
    QStringList keys = {QStringLiteral("uploading"), QStringLiteral("finished")};
    QStringList titles = {QStringLiteral("当前上传"), QStringLiteral("已上传")};
    if (failedSessions > 0) {
        keys << QStringLiteral("failed");
        titles << QStringLiteral("异常（%1）").arg(failedSessions);
    }
    m_tabs->setTabs(keys, titles);
    // The hint depends on the number of tabs, so the minimum is set again whenever they may have
    // changed.
    m_tabs->setMinimumSize(m_tabs->sizeHint());
}

// Fills all three trees whichever tab is open, so changing tabs shows current rows. A tree whose
// list is empty gives way to its label.
void DirectoryTreeView::refreshPages()
{
    const ApplicationState& state = m_controller.state();
    m_uploading->setResults(state.uploadingResults.get());
    m_finished->setResults(state.finishedResults.get());
    m_exceptions->setResults(state.exceptionResults.get());
    m_uploading->setVisible(!state.uploadingResults.get().empty());
    m_emptyUploading->setVisible(state.uploadingResults.get().empty());
    m_finished->setVisible(!state.finishedResults.get().empty());
    m_emptyFinished->setVisible(state.finishedResults.get().empty());
    m_exceptions->setVisible(!state.exceptionResults.get().empty());
    m_emptyExceptions->setVisible(state.exceptionResults.get().empty());
    m_stallBanner->setText(QStringLiteral("⚠ ") + state.uploadStalledMessage.get());
    m_stallBanner->setVisible(state.uploadStalled.get());
    const QString key = m_tabs->selectedKey();
    // Maps the key to the order in which the constructor added the pages; any other key shows the
    // uploading page.
    m_pages->setCurrentIndex(key == QStringLiteral("finished") ? 1 : key == QStringLiteral("failed") ? 2 : 0);
    refreshControlBar();
}

// Looks at all three levels, because a session can be ticked while its folder and device aren't.
// Stops at the first flag found.
bool DirectoryTreeView::hasUploadingSelection() const
{
    for (const DirectoryResult& entry : m_controller.state().uploadingResults.get()) {
        if (entry.isChecked) {
            return true;
        }
        for (const DirGroup& group : entry.groups) {
            if (group.isChecked || std::any_of(group.children.begin(), group.children.end(), [](const SessionMeta& s) {
                    return s.isChecked;
                })) {
                return true;
            }
        }
    }
    return false;
}

// The bar needs both the uploading tab and a ticked row. While a request runs its buttons are
// disabled, and the status text is shown if there is one.
void DirectoryTreeView::refreshControlBar()
{
    const ApplicationState& state = m_controller.state();
    const bool busy = state.uploadControlBusy.get();
    const QString status = state.uploadControlStatusText.get();
    m_controlStatus->setText(status);
    m_controlStatus->setVisible(busy && !status.isEmpty());
    for (AppButton* button : m_controlButtons) {
        button->setEnabled(!busy);
    }
    const bool shown = m_tabs->selectedKey() == QStringLiteral("uploading") && hasUploadingSelection();
    m_controlBar->setVisible(shown);
    if (shown) {
        // Done after the text and visibility are set, since both affect the bar's size. Raising it
        // keeps it above the pages it overlaps.
        placeControlBar();
        m_controlBar->raise();
    }
}

// Sizes the bar to its content and puts it in the lower right corner of the pages. With the pages'
// right edge at 899, a bar 300 wide and an inset of 8, its left edge is 899 - 300 - 8 = 591.
void DirectoryTreeView::placeControlBar()
{
    m_controlBar->adjustSize();
    const int inset = static_cast<int>(std::max(AppScale::w(16), 8.0));
    const QRect pages = m_pages->geometry();
    m_controlBar->move(pages.right() - m_controlBar->width() - inset, pages.bottom() - m_controlBar->height() - inset);
}

void DirectoryTreeView::resizeEvent(QResizeEvent*)
{
    // A hidden bar can be skipped, because refreshControlBar() places it when it is shown.
    if (m_controlBar->isVisible()) {
        placeControlBar();
    }
}

// Paints a white card with rounded corners behind the child widgets.
void DirectoryTreeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

} // namespace qv
