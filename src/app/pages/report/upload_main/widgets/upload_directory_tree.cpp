/*
 * Shows the files found on each device as a flat, scrollable list that looks like a tree, and
 * turns clicks on it into controller calls. The panel listens to the page state and hands the
 * current listings to the model, which flattens them into rows of indexes; the delegate then
 * paints each row from the model's roles. Painting and click handling share one geometry function,
 * so what is drawn and what reacts stay aligned. A click changes nothing in the model directly: it
 * goes to the controller, and the view follows when the state notifies the panel. Rows point into
 * listings the model does not own, so the model has to be refreshed after each change of them.
 */
#include "upload_directory_tree.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "pages/report/upload_main/upload_directory_rules.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "upload_data_view.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Kept at global scope because Q_INIT_RESOURCE declares a function by name and does not work
// inside a namespace. The local static makes the registration run once, on the first call; later
// calls cost almost nothing.
static void initUploadPageResources()
{
    static const bool initialised = [] {
        Q_INIT_RESOURCE(upload_page_images);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv::upload {

namespace {

using Kind = UploadDirectoryModel::Kind;

const QColor kDeviceLabel{0x1E, 0x6F, 0xD9};
const QColor kGreyLabel{0x5C, 0x63, 0x70};
const QColor kColumnText{0x8A, 0x90, 0x9C};
const QColor kRowLine{0xEC, 0xEE, 0xF3};
const QColor kPanelBorder{0xDD, 0xE1, 0xEA};
const QColor kDeletedOn{0xE5, 0x39, 0x35};
const QColor kDeletedOff{0x9E, 0xA3, 0xAD};

constexpr double expanderSize = 20;
constexpr double headerIndent = 52;

// Milliseconds since the first call, which itself returns about 0. Being an elapsed timer, it
// measures intervals and is not a time of day. The caller tests for a missing entry separately, so
// a small early value is not mistaken for a recent click.
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// Identifies an expandable row for the click debounce. A device row has group -1, so device "A1"
// gives "A1|-1" and its third patient gives "A1|2". Session rows would share the key of their
// group, but they are turned away before a key is built.
QString rowKey(const UploadDirectoryModel::Row& row, const QString& sn)
{
    return sn + QLatin1Char('|') + QString::number(row.group);
}

// The resources must be registered before the first pixmap is constructed, since the statics load
// once and a failed load would stay empty. Device rows have no icon rectangle, so the painter does
// not ask for theirs.
const QPixmap& rowIcon(Kind kind)
{
    initUploadPageResources();
    static const QPixmap patient(QStringLiteral(":/assets/images/patient.png"));
    static const QPixmap file(QStringLiteral(":/assets/images/file.png"));
    return kind == Kind::patient ? patient : file;
}

} // namespace

// Lets code outside this translation unit trigger the registration, which has internal linkage. It
// may be called repeatedly and from several places.
void ensureUploadPageImages()
{
    initUploadPageResources();
}

// ---- include-deleted switch ----

DeletedToggleRow::DeletedToggleRow(std::function<void(bool)> onChanged, QObject* parent)
    : QObject(parent)
    , m_onChanged(std::move(onChanged))
    , m_unlockTimer(new QTimer(this))
{
    // One shot per accepted request: the timeout releases the lock and signals, so that the dimmed
    // switch is repainted in its normal look.
    m_unlockTimer->setSingleShot(true);
    connect(m_unlockTimer, &QTimer::timeout, this, [this] {
        m_locked = false;
        emit lockChanged();
    });
}

// Accepts a change unless an earlier one still holds the lock; the result tells whether it was
// accepted, not whether the change succeeded. The lock is set before the callback runs, so a
// nested request from inside the callback is refused. The timer starts after the callback returns,
// so time spent in the callback adds to the locked period.
bool DeletedToggleRow::request(bool includeDeleted)
{
    if (m_locked) {
        return false;
    }
    m_locked = true;
    emit lockChanged();
    if (m_onChanged) {
        m_onChanged(includeDeleted);
    }
    m_unlockTimer->start(lockDuration);
    return true;
}

// ---- model ----

UploadDirectoryModel::UploadDirectoryModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// Flattens the listings into rows and then either repaints or resets. The model keeps just the
// address of the list, so the list must outlive its use here, and this must be called again after
// each change to it. A null pointer gives an empty model.
void UploadDirectoryModel::setListings(const DirectoryList* listings, UploadFileListDisplayMode mode)
{
    std::vector<Row> rows;
    if (listings != nullptr) {
        for (std::size_t l = 0; l < listings->size(); ++l) {
            const DirectoryResult& listing = (*listings)[l];
            const int li = static_cast<int>(l);
            // A row holds its kind, the listing, group and session indexes, and the indent; -1
            // marks a level that does not apply. In patient mode, a device with an expanded group
            // of two sessions and a collapsed group yields five rows with indents 0, 20, 40, 40,
            // 20.
            rows.push_back({Kind::device, li, -1, -1, 0});
            if (!listing.isExpanded) {
                continue;
            }
            if (mode == UploadFileListDisplayMode::patient) {
                for (std::size_t g = 0; g < listing.groups.size(); ++g) {
                    const int gi = static_cast<int>(g);
                    rows.push_back({Kind::patient, li, gi, -1, 20});
                    if (!listing.groups[g].isExpanded) {
                        continue;
                    }
                    for (std::size_t s = 0; s < listing.groups[g].children.size(); ++s) {
                        rows.push_back({Kind::session, li, gi, static_cast<int>(s), 40});
                    }
                }
            } else {
                // Each listing position has its own ordering helper, created when that position is
                // first needed in record mode. The vector only grows here, so helpers for earlier
                // positions are kept between calls.
                if (m_byRecord.size() <= l) {
                    m_byRecord.resize(l + 1);
                }
                // Record mode drops the patient level but keeps both original indexes in the row.
                // Clicks can therefore address the same group and session as in patient mode,
                // whatever order the entries are shown in.
                for (const SessionEntryRef& entry : m_byRecord[l].orderOf(listing)) {
                    rows.push_back({Kind::session, li, entry.groupIndex, entry.sessionIndex, 20});
                }
            }
        }
    }
    // Rows compare by structure, not by content, so changed check marks or names still count as
    // the same shape and are read afresh through the listing pointer. The mode is compared too:
    // with every device collapsed, both modes produce identical rows.
    const bool sameShape = mode == m_mode && rows == m_rows;
    m_listings = listings;
    m_mode = mode;
    if (sameShape) {
        // Only marks changed: the rows repaint in place and the scroll position stays. Not as a
        // data change: a list view lays every row out again on one, and in a listing of thousands
        // that is most of a tick.
        emit marksChanged();
        return;
    }
    // A different shape needs a full reset, because views must drop the indexes they hold for the
    // old rows.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// A valid parent has no children: the hierarchy exists only as indents, and Qt sees a plain list.
int UploadDirectoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Requires a non-null listing pointer and a row built from the current listings; neither is
// checked here.
const DirectoryResult& UploadDirectoryModel::listingOf(const Row& row) const
{
    return (*m_listings)[static_cast<std::size_t>(row.listing)];
}

// The text is used both for drawing and for measuring the clickable label, so both must take it
// from here. In record mode the group name goes in front because no patient row shows it: group
// "A" and session "r1" give "A / r1", in patient mode just "r1".
QString UploadDirectoryModel::label(const Row& row) const
{
    const DirectoryResult& listing = listingOf(row);
    switch (row.kind) {
    case Kind::device:
        return listing.sn;
    case Kind::patient:
        return groupDisplayName(listing.groups[static_cast<std::size_t>(row.group)]);
    case Kind::session: {
        const DirGroup& group = listing.groups[static_cast<std::size_t>(row.group)];
        const SessionMeta& session = group.children[static_cast<std::size_t>(row.session)];
        QString text = m_mode == UploadFileListDisplayMode::session
                           ? groupDisplayName(group) + QStringLiteral(" / ") + session.name
                           : session.name;
        if (session.deleteStatus == 1) {
            text += QStringLiteral("(已删除)");
        }
        return text;
    }
    }
    return {};
}

QVariant UploadDirectoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || m_listings == nullptr || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    const DirectoryResult& listing = listingOf(row);
    // Resolving the row once gives null pointers for the levels it lacks. The roles below rely on
    // this: the deepest non-null level answers, so a session reports its own check mark, a patient
    // row its group's, and a device row the listing's.
    const DirGroup* group = row.group >= 0 ? &listing.groups[static_cast<std::size_t>(row.group)] : nullptr;
    const SessionMeta* session =
        group != nullptr && row.session >= 0 ? &group->children[static_cast<std::size_t>(row.session)] : nullptr;
    switch (role) {
    case Qt::DisplayRole:
        return label(row);
    case KindRole:
        return static_cast<int>(row.kind);
    case SnRole:
        return listing.sn;
    case GroupIndexRole:
        return row.group;
    case SessionIndexRole:
        return row.session;
    case IndentRole:
        return row.indent;
    case CheckedRole:
        return session != nullptr ? session->isChecked : group != nullptr ? group->isChecked : listing.isChecked;
    case ExpandedRole:
        // Session rows fall through to their group's state here; the delegate draws no expander
        // for them, so the value is not shown.
        return group != nullptr ? group->isExpanded : listing.isExpanded;
    case IncludeDeletedRole:
        return listing.includeDeleted;
    case DeletedRole:
        return session != nullptr && session->deleteStatus == 1;
    case StartTextRole:
        return session != nullptr ? dateutil::formatTimeFromMill(session->startMs / 1000) : QString();
    case EndTextRole:
        return session != nullptr ? dateutil::formatTimeFromMill(session->endMs / 1000) : QString();
    case SizeTextRole:
        return session != nullptr ? sessionSizeText(session->fileSize) : QString();
    default:
        return {};
    }
}

// ---- delegate ----

UploadDirectoryDelegate::UploadDirectoryDelegate(std::function<bool()> canToggleDeleted,
                                                 std::function<bool(const QString&)> isToggleLocked,
                                                 QObject* parent)
    : QStyledItemDelegate(parent)
    , m_canToggleDeleted(std::move(canToggleDeleted))
    , m_isToggleLocked(std::move(isToggleLocked))
{
}

int UploadDirectoryDelegate::rowHeight(Kind kind)
{
    // One height for every kind: the list lays out a listing of thousands of rows without asking
    // each row.
    Q_UNUSED(kind);
    return static_cast<int>(std::lround(AppScale::controlHeight(66, 36)));
}

QFont UploadDirectoryDelegate::labelFont(Kind kind)
{
    switch (kind) {
    case Kind::device:
        return AppTheme::font(AppScale::sp(32), QFont::Bold);
    case Kind::patient:
        return AppTheme::font(AppScale::sp(28), QFont::Bold);
    case Kind::session:
        break;
    }
    return AppTheme::font(AppScale::sp(24));
}

// Lays out one row and must get the same arguments from painting and from click handling, or
// clicks miss what is drawn. The width is split into eight units: 3 for the name, 2 for the start,
// 2 for the end and 1 for the size. A row 800 wide gives columns starting at 0, 300, 500 and 700.
DirectoryRowGeometry
UploadDirectoryDelegate::geometry(const QRectF& row, Kind kind, int indent, const QString& label, bool withToggle)
{
    DirectoryRowGeometry g;
    const double unit = row.width() / 8;
    const QRectF first(row.left(), row.top(), unit * 3, row.height());
    g.start = QRectF(first.right(), row.top(), unit * 2, row.height());
    g.end = QRectF(g.start.right(), row.top(), unit * 2, row.height());
    g.size = QRectF(g.end.right(), row.top(), unit, row.height());
    const double cy = row.center().y();
    double x = first.left() + 8 + indent;
    // Reserved for every kind, even for sessions, which draw no expander, so the check boxes line
    // up by indent alone. For a device at indent 0 in a row starting at 0, the expander is at 8,
    // the check box at 36 and the label at 62.
    g.expander = QRectF(x, cy - expanderSize / 2, expanderSize, expanderSize);
    x += expanderSize + 8;
    const double box = 18;
    g.checkbox = QRectF(x, cy - box / 2, box, box);
    x += box + 8;
    if (kind != Kind::device) {
        const double icon = AppScale::w(30);
        g.icon = QRectF(x, cy - icon / 2, icon, icon);
        x += icon + 6;
    }
    double toggleWidth = 0;
    if (withToggle) {
        const QFontMetricsF metrics(AppTheme::font(AppScale::sp(22)));
        // The sum is the text, a gap of 6, the switch at 0.8 of 40 (32), and the 12 that separate
        // the whole from the label. That last 12 is taken off again when the rectangle is built.
        toggleWidth = std::ceil(metrics.horizontalAdvance(QStringLiteral("显示已删除"))) + 6 + 0.8 * 40 + 12;
    }
    // The label gets what remains of the first column after an 8 margin and the toggle, never
    // below zero in a narrow row. With 300 units of column, x at 62 and no toggle, that is 230.
    const double available = std::max(0.0, first.right() - 8 - x - toggleWidth);
    const double natural = std::ceil(QFontMetricsF(labelFont(kind)).horizontalAdvance(label));
    // Limiting the width to the text keeps the blank space behind a short name from reacting to
    // clicks, and lets the toggle sit directly after the name.
    g.label = QRectF(x, row.top(), std::min(natural, available), row.height());
    if (withToggle) {
        g.toggle = QRectF(g.label.right() + 12, cy - 14, toggleWidth - 12, 28);
    }
    return g;
}

QSize UploadDirectoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Q_UNUSED(option);
    return {100, rowHeight(static_cast<Kind>(index.data(UploadDirectoryModel::KindRole).toInt()))};
}

void UploadDirectoryDelegate::paint(QPainter* painter,
                                    const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const auto kind = static_cast<Kind>(index.data(UploadDirectoryModel::KindRole).toInt());
    const QString label = index.data(Qt::DisplayRole).toString();
    const QString sn = index.data(UploadDirectoryModel::SnRole).toString();
    // Both callbacks are optional; without the first, no toggle is shown. Click handling applies
    // the same two conditions, device row and state flag, when it asks for the geometry.
    const bool withToggle = kind == Kind::device && m_canToggleDeleted && m_canToggleDeleted();
    // The floating-point rectangle matters for the edge: its bottom is top plus height, whereas
    // QRect's is one less. The separator therefore falls on the row's last pixel line, y 35 for a
    // row 36 high at 0.
    const QRectF row = option.rect;
    const DirectoryRowGeometry g =
        geometry(row, kind, index.data(UploadDirectoryModel::IndentRole).toInt(), label, withToggle);
    const AppThemeData& theme = AppTheme::current();

    // The view uses one painter for all rows, so pen, font, opacity and hints must be restored
    // before the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->fillRect(row, Qt::white);
    // The bottom line as a filled pixel row: an antialiased stroke of it costs more than the row's text.
    painter->fillRect(QRectF(row.left(), row.bottom() - 1, row.width(), 1), kRowLine);

    if (kind != Kind::session) {
        painter->setPen(QPen(kColumnText, 1));
        painter->setBrush(Qt::white);
        // The half-pixel inset centres the 1-wide stroke on the pixels, which keeps it sharp under
        // antialiasing.
        painter->drawRoundedRect(g.expander.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->setFont(AppTheme::font(14, QFont::Bold));
        painter->setPen(kGreyLabel);
        painter->drawText(g.expander,
                          Qt::AlignCenter,
                          index.data(UploadDirectoryModel::ExpandedRole).toBool() ? QStringLiteral("-")
                                                                                  : QStringLiteral("+"));
    }

    // The check box as the shared one draws it.
    const bool checked = index.data(UploadDirectoryModel::CheckedRole).toBool();
    const auto& style = theme.checkbox;
    QPainterPath box;
    const BorderSide border = style.border(checked, true);
    // Insetting by half the border width keeps the stroke inside the check box rectangle, which is
    // also the base of the click area.
    box.addRoundedRect(
        g.checkbox.adjusted(border.width / 2, border.width / 2, -border.width / 2, -border.width / 2), 2, 2);
    painter->fillPath(box, style.fill(checked, true));
    if (border.width > 0) {
        painter->setPen(QPen(border.color, border.width));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(box);
    }
    if (checked) {
        QPen tick(style.checkColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(tick);
        // Maps fractions of the box to pixels, so the tick scales with it: in the 18-wide box,
        // (0.42, 0.70) lies at about (7.6, 12.6) from its corner.
        const auto at = [&](double x, double y) {
            return g.checkbox.topLeft() + QPointF(x * g.checkbox.width(), y * g.checkbox.height());
        };
        const QPointF points[] = {at(0.24, 0.52), at(0.42, 0.70), at(0.77, 0.32)};
        painter->drawPolyline(points, 3);
    }

    if (!g.icon.isEmpty()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(g.icon.toRect(), rowIcon(kind));
    }

    const QFont font = labelFont(kind);
    painter->setFont(font);
    painter->setPen(kind == Kind::device ? kDeviceLabel : kGreyLabel);
    // The label is cut with an ellipsis when the column is too narrow. The extra 1 absorbs
    // rounding, so a name that just fits is not shortened.
    painter->drawText(g.label,
                      Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetricsF(font).elidedText(label, Qt::ElideRight, g.label.width() + 1));

    if (withToggle) {
        const bool on = index.data(UploadDirectoryModel::IncludeDeletedRole).toBool();
        const bool locked = m_isToggleLocked && m_isToggleLocked(sn);
        // The dimming follows the toggle's lock, whose changes repaint the viewport.
        painter->setOpacity(locked ? 0.6 : 1.0);
        const QFont toggleFont = AppTheme::font(AppScale::sp(22));
        painter->setFont(toggleFont);
        painter->setPen(on ? kDeletedOn : kDeletedOff);
        const QString text = on ? QStringLiteral("显示已删除") : QStringLiteral("隐藏已删除");
        const double textWidth = std::ceil(QFontMetricsF(toggleFont).horizontalAdvance(text));
        painter->drawText(
            QRectF(g.toggle.left(), g.toggle.top(), textWidth, g.toggle.height()), Qt::AlignVCenter, text);
        // The switch at 80 % of its natural 40 × 24.
        const QRectF track(g.toggle.left() + textWidth + 6, g.toggle.center().y() - 0.8 * 12, 0.8 * 40, 0.8 * 24);
        painter->setPen(Qt::NoPen);
        painter->setBrush(on ? theme.colors.primary : QColor(0xD5, 0xD9, 0xE2));
        painter->drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // A margin of 2 on each side leaves a knob of 15.2 in a track 19.2 high. When on, the knob
        // ends 2 before the right edge; when off, it begins 2 after the left one.
        const double knob = track.height() - 4;
        painter->setBrush(Qt::white);
        painter->drawEllipse(QRectF(on ? track.right() - 2 - knob : track.left() + 2, track.top() + 2, knob, knob));
        painter->setOpacity(1.0);
    }

    if (kind == Kind::session) {
        painter->setFont(font);
        painter->setPen(kColumnText);
        painter->drawText(g.start, Qt::AlignCenter, index.data(UploadDirectoryModel::StartTextRole).toString());
        painter->drawText(g.end, Qt::AlignCenter, index.data(UploadDirectoryModel::EndTextRole).toString());
        painter->drawText(g.size, Qt::AlignCenter, index.data(UploadDirectoryModel::SizeTextRole).toString());
    }
    painter->restore();
}

// ---- panel ----

namespace {

// The header row: white bold titles on the secondary colour.
class DirectoryHeader : public QWidget
{
public:
    DirectoryHeader()
    {
        setObjectName(QStringLiteral("directoryHeader"));
        setFixedHeight(static_cast<int>(std::lround(AppScale::controlHeight(60, 34))));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), AppTheme::current().colors.secondary);
        painter.setPen(Qt::white);
        painter.setFont(AppTheme::font(AppScale::sp(24), QFont::Bold));
        // The same eight-part split as in the row geometry, so a change to the column shares has
        // to be made in both places.
        const double unit = width() / 8.0;
        painter.drawText(QRectF(headerIndent, 0, unit * 3 - headerIndent, height()),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("设备编号"));
        painter.drawText(QRectF(unit * 3, 0, unit * 2, height()), Qt::AlignCenter, QStringLiteral("开始记录时间"));
        painter.drawText(QRectF(unit * 5, 0, unit * 2, height()), Qt::AlignCenter, QStringLiteral("结束记录时间"));
        painter.drawText(QRectF(unit * 7, 0, unit, height()), Qt::AlignCenter, QStringLiteral("文件大小"));
    }
};

} // namespace

// Builds the widgets, connects them to the state and fills the list once. The panel keeps a
// reference to the controller, so the controller must outlive the panel's use of it.
UploadDirectoryPanel::UploadDirectoryPanel(UploadMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_model(new UploadDirectoryModel(this))
    , m_delegate(new UploadDirectoryDelegate([&controller] { return controller.state().canToggleDeleted.get(); },
                                             [this](const QString& sn) {
                                                 // Looks the toggle up without creating it, since
                                                 // this runs while painting; a device whose switch
                                                 // was never pressed simply counts as unlocked.
                                                 const auto found = m_toggles.find(sn);
                                                 return found != m_toggles.end() && found->second->isLocked();
                                             },
                                             this))
    , m_view(new QListView)
    , m_header(new DirectoryHeader)
    , m_empty(new QLabel(QStringLiteral("暂无数据")))
{
    setObjectName(QStringLiteral("directoryPanel"));
    m_view->setObjectName(QStringLiteral("directoryTree"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    // Valid because the delegate gives every kind of row the same height. If heights ever differ
    // by kind, this must go, or rows will be placed wrongly.
    m_view->setUniformItemSizes(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse events of a scroll area arrive at its viewport, not at the view itself, so the filter
    // belongs there.
    m_view->viewport()->installEventFilter(this);
    connect(m_model, &UploadDirectoryModel::marksChanged, m_view->viewport(), qOverload<>(&QWidget::update));
    m_view->setMouseTracking(true);
    m_empty->setObjectName(QStringLiteral("directoryEmpty"));
    static_cast<QLabel*>(m_empty)->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #8A909C;"));

    auto* layout = new QVBoxLayout(this);
    // Leaves one pixel free on each side for the border that the panel paints beneath its
    // children.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // Adding the widgets to the layout makes the panel their parent and owner; they were created
    // without one.
    layout->addWidget(m_header);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_empty, 1);

    UploadMainState& state = controller.state();
    m_subscriptions.push_back(state.directoryResults.listen([this](const DirectoryList&) { rebuild(); }));
    m_subscriptions.push_back(state.fileListDisplayMode.listen([this](const auto&) { rebuild(); }));
    // This flag affects what a device row draws but not which rows exist, so a repaint is enough.
    m_subscriptions.push_back(state.canToggleDeleted.listen([this](const auto&) { m_view->viewport()->update(); }));
    // Supplies the initial content. It has to come after the layout is filled, because showing a
    // widget that still has no parent would open it as a separate window.
    rebuild();
}

// Creates the lock object for a device on first use and then keeps returning the same one. Since
// it is stored by serial number outside the model, a running lock survives a rebuild of the rows.
// The panel owns it as its parent.
DeletedToggleRow& UploadDirectoryPanel::toggleRow(const QString& sn)
{
    auto found = m_toggles.find(sn);
    if (found == m_toggles.end()) {
        // A guarded pointer: it becomes null when the controller is destroyed, and the callback
        // then does nothing.
        const QPointer<UploadMainController> controller(&m_controller);
        auto* row = new DeletedToggleRow(
            [controller, sn](bool includeDeleted) {
                if (controller) {
                    controller->onDeviceToggleChanged(sn, includeDeleted);
                }
            },
            this);
        connect(row, &DeletedToggleRow::lockChanged, this, [this] { m_view->viewport()->update(); });
        found = m_toggles.emplace(sn, row).first;
    }
    return *found->second;
}

// Runs on each change of the listings or the display mode. Exactly one of the list and the empty
// notice is left visible, so the two can share the same stretch space in the layout.
void UploadDirectoryPanel::rebuild()
{
    const UploadMainState& state = m_controller.state();
    const DirectoryList& listings = state.directoryResults.get();
    m_model->setListings(&listings, state.fileListDisplayMode.get());
    m_view->setVisible(!listings.empty());
    m_empty->setVisible(listings.empty());
}

// Acts on the release of the left button and consumes that event, so the list view does not
// process it. Everything else passes through.
bool UploadDirectoryPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            handleClick(mouse->position().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Finds the target under the pointer by recomputing the row's geometry, then tests the check box,
// the toggle, and finally the expander and label. Clicks elsewhere in a row, such as on its icon
// or the time columns, do nothing.
void UploadDirectoryPanel::handleClick(const QPoint& position)
{
    const QModelIndex index = m_view->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    // A copy, not a reference: the controller calls below can lead to a rebuild that replaces the
    // model's rows. The serial number is read up front for the same reason.
    const UploadDirectoryModel::Row row = m_model->rows()[static_cast<std::size_t>(index.row())];
    const QString sn = index.data(UploadDirectoryModel::SnRole).toString();
    const bool withToggle = row.kind == Kind::device && m_controller.state().canToggleDeleted.get();
    const DirectoryRowGeometry g = UploadDirectoryDelegate::geometry(
        m_view->visualRect(index), row.kind, row.indent, m_model->label(row), withToggle);
    const QPointF at(position);
    // The 4 pixel margin makes the small box easier to hit. Its neighbours are 8 away on both
    // sides, so the enlarged area does not cover them.
    if (g.checkbox.adjusted(-4, -4, 4, 4).contains(at)) {
        switch (row.kind) {
        case Kind::device:
            m_controller.toggleDeviceAll(sn);
            break;
        case Kind::patient:
            m_controller.toggleGroupAll(sn, row.group);
            break;
        case Kind::session:
            m_controller.toggleFile(sn, row.group, row.session);
            break;
        }
        return;
    }
    if (withToggle && g.toggle.contains(at)) {
        // Asks for the opposite of the state shown now. A press during the lock is refused inside
        // the request, but the click still ends here.
        toggleRow(sn).request(!index.data(UploadDirectoryModel::IncludeDeletedRole).toBool());
        return;
    }
    if (row.kind == Kind::session) {
        return;
    }
    if (g.expander.contains(at) || g.label.contains(at)) {
        const QString key = rowKey(row, sn);
        const qint64 now = monotonicMs();
        const auto last = m_lastExpand.find(key);
        // Ignores a repeated click on the same row within the debounce time, so a double click
        // does not open and close it at once. Other rows have their own keys and react
        // immediately. An ignored click does not update the stored time and so does not prolong
        // the wait.
        if (last != m_lastExpand.end() && now - last->second < expandDebounce.count()) {
            return;
        }
        m_lastExpand[key] = now;
        if (row.kind == Kind::device) {
            m_controller.toggleDevice(sn);
        } else {
            m_controller.toggleDevice(sn, row.group);
        }
    }
}

// Draws the rounded frame behind the child widgets, which cover all but the one-pixel margin. The
// half-pixel inset keeps the line sharp and within the widget.
void UploadDirectoryPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kPanelBorder, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace qv::upload
