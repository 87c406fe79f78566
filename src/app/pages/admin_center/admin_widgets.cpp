/*
 * Builds the widgets that the administration tabs are put together from: row buttons with their
 * icons, a table with an empty view and a pager, a search bar that wraps, ward dropdowns and the
 * rows of edit dialogs. State flows in through setters or observable listeners, and user input
 * flows out through callbacks. Listeners are handed to the caller as subscriptions, and they hold
 * plain pointers and references, so the caller must drop them before the widgets or the state go.
 * Sizes are mostly given in design units and turned into pixels through AppScale.
 */
#include "admin_widgets.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_shell.h"
#include "common/widgets/toast_service.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The pictures are compiled into the static app library; without a reference the linker would
// drop their registration from programs that link that library.
static void initAdminCenterImageResources()
{
    // The static makes the registration run once, on the first call. The function stands outside
    // the namespace because Q_INIT_RESOURCE declares an external function and does not work inside
    // one.
    static const bool initialised = [] {
        Q_INIT_RESOURCE(admin_center_images);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv::admin {

namespace {

const QColor kSearchBarColor{0xF5, 0xF6, 0xFA};

// Every column keeps room for its title at the header's font (and a little air on each side), so a
// narrow window squeezes the fixed columns before a title is cut.
std::vector<TableColumns> withTitleRoom(std::vector<TableColumns> columns, const QFont& font)
{
    constexpr double titleAir = 24;
    const QFontMetricsF metrics(font);
    const double widthScale = AppScale::widthScale();
    for (TableColumns& column : columns) {
        // The measured pixels are divided by the width scale to bring them to the unit of
        // minWidth. A title 90 pixels wide at a scale of 1.5 gives 60 + 24 = 84, and a column
        // whose own minimum is 100 keeps its 100.
        const double title = metrics.horizontalAdvance(column.title) / widthScale + titleAir;
        column.minWidth = std::max(column.minWidth, std::ceil(title));
    }
    return columns;
}

// Items left to right, wrapping onto a new line when the next one does not fit; each line's items
// are centred vertically on it.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int spacing)
        : m_spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }

    // A layout owns its items, though not the widgets in them, so the items are deleted here.
    // takeAt gives null once the list is empty, which ends the loop.
    ~FlowLayout() override
    {
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }

    void addItem(QLayoutItem* item) override
    {
        m_items.append(item);
    }

    [[nodiscard]] int count() const override
    {
        return static_cast<int>(m_items.size());
    }

    [[nodiscard]] QLayoutItem* itemAt(int index) const override
    {
        // Qt walks a layout by raising the index until it gets null; value() returns null for an
        // index out of range, where at() would assert.
        return m_items.value(index);
    }

    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }

    [[nodiscard]] Qt::Orientations expandingDirections() const override
    {
        return {};
    }

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        return true;
    }

    [[nodiscard]] int heightForWidth(int width) const override
    {
        // Runs the same pass as setGeometry but moves nothing, so the height that is reported is
        // the one the items later take up.
        return arrange(QRect(0, 0, width, 0), false);
    }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

    // The preferred size is that of a single line without wrapping: items 100 and 60 wide with a
    // spacing of 8 ask for 168, and the tallest item sets the height. The spacing is added only
    // once something stands before the item.
    [[nodiscard]] QSize sizeHint() const override
    {
        QSize size;
        for (const QLayoutItem* item : m_items) {
            if (item->isEmpty()) {
                continue;
            }
            size.setWidth(size.width() + item->sizeHint().width() + (size.width() > 0 ? m_spacing : 0));
            size.setHeight(std::max(size.height(), item->sizeHint().height()));
        }
        return size;
    }

    // Because lines can wrap down to one item each, the minimum width is that of the widest item
    // and not a sum. The height that wrapping then costs is reported by heightForWidth.
    [[nodiscard]] QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem* item : m_items) {
            size = size.expandedTo(item->minimumSize());
        }
        return size;
    }

private:
    // One pass for both measuring and placing: returns the height used at the width of `rect`, and
    // sets geometries only when `place` is true. With a width of 200, a spacing of 10 and items 90
    // wide, the first two stand at 0 and 100, and the third would end at 290 and so starts a new
    // line.
    int arrange(const QRect& rect, bool place) const
    {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        QList<QPair<QLayoutItem*, QPoint>> line;
        const auto flush = [&] {
            for (const auto& [item, at] : line) {
                const QSize hint = item->sizeHint();
                item->setGeometry(QRect(QPoint(at.x(), at.y() + (lineHeight - hint.height()) / 2), hint));
            }
            line.clear();
        };
        for (QLayoutItem* item : m_items) {
            // Empty items, such as those of hidden widgets, take neither room nor spacing.
            if (item->isEmpty()) {
                continue;
            }
            const QSize hint = item->sizeHint();
            // QRect::right() is x + width - 1, hence the + 1 for the true edge. The first test
            // keeps an item that is wider than the whole line on that line; without it such an
            // item would leave an empty line above itself.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                if (place) {
                    flush();
                }
                // Also needed when only measuring, as flush has not emptied the line in that case.
                line.clear();
                x = rect.x();
                y += lineHeight + m_spacing;
                lineHeight = 0;
            }
            line.append({item, QPoint(x, y)});
            x += hint.width() + m_spacing;
            lineHeight = std::max(lineHeight, hint.height());
        }
        // The last line has no successor that would trigger its flush.
        if (place) {
            flush();
        }
        return y + lineHeight - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace

QIcon editRowIcon()
{
    // The resource must be registered before the path is opened, and the icon below is built only
    // on the first call.
    initAdminCenterImageResources();
    static const QIcon icon(QStringLiteral(":/assets/images/edit_row.png"));
    return icon;
}

// The pixmap needs a running GUI application, so the first call must not come from a static
// initialiser.
QIcon heartMonitorIcon()
{
    // A monitor outline with a heartbeat trace across its screen, drawn once.
    static const QIcon icon = [] {
        const int side = 96;
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(8, 12, 80, 58), 9, 9);
        painter.drawLine(QPointF(36, 84), QPointF(60, 84));
        painter.drawLine(QPointF(48, 70), QPointF(48, 84));
        QPainterPath trace;
        trace.moveTo(16, 43);
        trace.lineTo(32, 43);
        trace.lineTo(39, 28);
        trace.lineTo(49, 58);
        trace.lineTo(57, 36);
        trace.lineTo(62, 43);
        trace.lineTo(80, 43);
        painter.drawPath(trace);
        return QIcon(pixmap);
    }();
    return icon;
}

TableActionIconButton* editRowButton(TapAction action)
{
    TableActionIconButtonOptions options;
    options.themed = false;
    options.tooltip = QStringLiteral("编辑");
    options.icon = editRowIcon();
    options.onPressed = std::move(action);
    options.size = 48;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("editRowButton"));
    return button;
}

TableActionIconButton* alarmThresholdButton(TapAction action)
{
    TableActionIconButtonOptions options;
    options.tooltip = QStringLiteral("报警阈值");
    options.icon = heartMonitorIcon();
    options.onPressed = std::move(action);
    options.size = 56;
    options.iconSize = 30;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("alarmThresholdButton"));
    return button;
}

TableActionIconButton* resetPasswordButton(TapAction action)
{
    // This icon is loaded from the resources at each call, so the registration is asked for here
    // as well; after the first time it costs nothing.
    initAdminCenterImageResources();
    TableActionIconButtonOptions options;
    options.themed = false;
    options.tooltip = QStringLiteral("重置密码");
    options.icon = QIcon(QStringLiteral(":/assets/images/resetpwd.png"));
    options.onPressed = std::move(action);
    options.size = 48;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("resetPasswordButton"));
    return button;
}

TableActionIconButton* unlockButton(TapAction action)
{
    // An open padlock: the shackle lifted off its right post.
    static const QIcon icon = [] {
        QPixmap pixmap(96, 96);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawRoundedRect(QRectF(18, 44, 60, 42), 8, 8);
        QPainterPath shackle;
        shackle.moveTo(30, 44);
        shackle.lineTo(30, 28);
        // The sweep of -180 from 180 degrees runs clockwise over the top, from the left post at
        // (30, 28) to (66, 28). The next line stops at y = 32, which leaves a gap of 12 above the
        // body's top edge at 44.
        shackle.arcTo(QRectF(30, 8, 36, 40), 180, -180);
        shackle.lineTo(66, 32);
        painter.drawPath(shackle);
        painter.drawLine(QPointF(48, 60), QPointF(48, 70));
        return QIcon(pixmap);
    }();
    TableActionIconButtonOptions options;
    options.tooltip = QStringLiteral("解锁");
    options.icon = icon;
    options.onPressed = std::move(action);
    options.size = 56;
    options.iconSize = 30;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("unlockButton"));
    return button;
}

AppCheckbox* rowCheckbox(bool checked, std::function<void(bool)> onChanged)
{
    AppCheckboxOptions options;
    options.value = checked;
    options.onChanged = std::move(onChanged);
    auto* box = new AppCheckbox(options);
    box->setObjectName(QStringLiteral("rowCheckbox"));
    return box;
}

QWidget* textCell(const QString& text, const TableColumns& column)
{
    return buildTableData(text, column);
}

// Builds the whole frame once; later calls only swap rows, the loading flag and the pager's model.
// The layout under the card is a stack of the scrolling rows and the empty view, and sync picks
// between them.
AdminTable::AdminTable(std::vector<TableColumns> columns,
                       const QString& namePrefix,
                       AdminTableOptions options,
                       QWidget* parent)
    : QWidget(parent)
    , m_columns(std::move(columns))
    , m_rowHeight(options.rowHeight)
{
    setObjectName(namePrefix + QStringLiteral("Table"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(16, 8)));

    m_rowsHost = new QWidget;
    m_rowsHost->setObjectName(namePrefix + QStringLiteral("Rows"));
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, px(AppScale::gap(6, 3)), 0, 0);
    m_rowsLayout->setSpacing(px(AppScale::gap(6, 3)));
    // This stretch stays the last item of the layout and pushes the rows to the top. setRows
    // relies on it being there.
    m_rowsLayout->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setWidget(m_rowsHost);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_empty = buildTableEmptyWidget(options.emptyText);
    m_empty->setObjectName(namePrefix + QStringLiteral("EmptyView"));
    m_bodyStack = new QStackedWidget;
    m_bodyStack->addWidget(m_scroll);
    m_bodyStack->addWidget(m_empty);
    // The card is made with the columns as given, because the header's font can be read only once
    // the header exists. The widened columns are then set on the header and kept in m_columns, so
    // that rows built later use the same widths as the titles.
    m_card = talbleCommonExp(m_columns, false, m_bodyStack);
    m_columns = withTitleRoom(std::move(m_columns), m_card->header()->font());
    m_card->header()->setColumns(m_columns);
    layout->addWidget(m_card, 1);

    m_pager = litePagerWidget(std::move(options.onNext), std::move(options.onPrevious), PagerModel{}, options.onJump);
    m_pager->setObjectName(namePrefix + QStringLiteral("Pager"));
    m_pagerRow = new QWidget;
    auto* pagerLayout = new QHBoxLayout(m_pagerRow);
    pagerLayout->setContentsMargins(0, 0, 0, 0);
    pagerLayout->addStretch(1);
    pagerLayout->addWidget(m_pager);
    // Fixed to the pager's height, so the row does not shrink when sync hides the pager.
    m_pagerRow->setFixedHeight(m_pager->sizeHint().height());
    layout->addWidget(m_pagerRow);
    // Showing a pager at all is decided here for the whole row; sync only toggles the pager inside
    // it, so a table without a pager does not get one back after loading.
    m_pagerRow->setVisible(options.showPager);
    sync();
}

// Replaces every row. Each inner vector holds the cells of one row, in the order of the columns,
// and is moved into its TableRow.
void AdminTable::setRows(std::vector<std::vector<QWidget*>> rows)
{
    // Stops at one item, which is the trailing stretch.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, since the call may come from a button inside the
            // very row being removed. Hiding the row keeps it from showing beside the new ones
            // until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const int rowHeight = px(AppScale::balanced(m_rowHeight, 42, m_rowHeight));
    int index = 0;
    for (auto& cells : rows) {
        auto* row = new TableRow(m_columns, std::move(cells));
        row->setObjectName(QStringLiteral("tableRow%1").arg(index));
        row->setFixedHeight(rowHeight);
        // Inserting at the running index keeps the rows in order and ahead of the stretch. Names
        // count from 0, so the third row is "tableRow2".
        m_rowsLayout->insertWidget(index++, row);
    }
    // Set before sync, which chooses between the rows and the empty view by this count.
    m_rowCount = index;
    sync();
}

void AdminTable::setLoading(bool loading)
{
    m_loading = loading;
    sync();
}

void AdminTable::setPager(const PagerModel& pager)
{
    m_pager->setModel(pager);
}

// Brings the widgets in line with m_loading and m_rowCount. It can be repeated without harm, so
// each setter just stores its value and calls it.
void AdminTable::sync()
{
    m_card->setLoading(m_loading);
    // The cast gives both branches one pointer type. The choice depends on the count alone, so an
    // empty table keeps its empty view under the loading state too.
    m_bodyStack->setCurrentWidget(m_rowCount == 0 ? m_empty : static_cast<QWidget*>(m_scroll));
    // The pager keeps its room while hidden, so the table does not jump.
    QSizePolicy policy = m_pager->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_pager->setSizePolicy(policy);
    m_pager->setVisible(!m_loading);
}

QVBoxLayout* tabColumn(QWidget* tab)
{
    auto* layout = new QVBoxLayout(tab);
    const int gap = px(AppScale::gap(20, 10));
    layout->setContentsMargins(gap, gap, gap, gap);
    layout->setSpacing(gap);
    return layout;
}

SearchBar::SearchBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("searchBar"));
    auto* layout = new QHBoxLayout(this);
    const int padding = px(AppScale::gap(16, 8));
    const int spacing = px(AppScale::gap(16, 8));
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    m_row = new FlowLayout(spacing);
    // The wrapping row takes all the spare width, and the end actions keep their own size. They
    // are aligned to the top so that they stay beside the first line when the filters wrap.
    layout->addLayout(m_row, 1);
    m_end = new QHBoxLayout;
    m_end->setSpacing(spacing);
    layout->addLayout(m_end);
    layout->setAlignment(m_end, Qt::AlignTop);
}

void SearchBar::paintEvent(QPaintEvent*)
{
    // The rounded background is painted by hand, with no pen, so no outline is drawn.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSearchBarColor);
    const double radius = AppScale::r(16);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

// An action left empty gets no button, which is how a tab leaves out what it does not offer.
// Search and reset wrap along with the filters, while delete and add stay at the end.
void addSearchBarButtons(SearchBar* bar, const QString& namePrefix, SearchBarActions actions)
{
    // namePrefix may be captured by reference because this helper is called only within the
    // function; the click handler, which lives on, captures just its own action.
    const auto button = [&namePrefix](QLayout* into, const QString& text, const QString& name, TapAction action) {
        if (!action) {
            return;
        }
        into->addWidget(filterBarButton(text, namePrefix + name, [action = std::move(action)]() -> QCoro::Task<> {
            dropKeyboardFocus();
            co_await action();
        }));
    };
    button(bar->row(), QStringLiteral("查询"), QStringLiteral("SearchButton"), std::move(actions.search));
    button(bar->row(), QStringLiteral("重置"), QStringLiteral("ResetButton"), std::move(actions.reset));
    button(bar->endActions(), QStringLiteral("删除"), QStringLiteral("DeleteButton"), std::move(actions.remove));
    button(bar->endActions(), QStringLiteral("添加"), QStringLiteral("AddButton"), std::move(actions.add));
}

FilterDropdown::FilterDropdown(const QString& label,
                               const QString& dropdownName,
                               double width,
                               std::function<void(std::int64_t)> onChosen,
                               QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(8, 4)));
    layout->addWidget(buildInputSearchLabel(label, 120));
    m_dropdown = buildDropdown({},
                               label,
                               [onChosen = std::move(onChosen)](const QVariant& value) {
                                   // An invalid value carries no id: toLongLong would turn it into
                                   // 0, which is the id of the placeholder ward.
                                   if (value.isValid() && onChosen) {
                                       onChosen(value.toLongLong());
                                   }
                               },
                               {});
    m_dropdown->setObjectName(dropdownName);
    m_dropdown->setFixedWidth(px(AppScale::w(width)));
    layout->addWidget(m_dropdown);
}

// Replaces the items, the selection and the enabled state together. With no options the whole
// control hides, its label included, and it shows again when options arrive.
void FilterDropdown::setOptions(const std::vector<std::pair<QString, std::int64_t>>& options,
                                std::int64_t value,
                                bool enabled)
{
    std::vector<DropdownItem> items;
    for (const auto& [name, id] : options) {
        // Items and selection are both stored as qint64. std::int64_t is another type on some
        // platforms, and a variant made from it would not have the same type.
        items.push_back(buildDropdownTextItem(name, QVariant::fromValue<qint64>(id)));
    }
    setVisible(!items.empty());
    // The items go in before the value, so the selection is set against the new list.
    m_dropdown->setItems(std::move(items));
    m_dropdown->setValue(QVariant::fromValue<qint64>(value));
    m_dropdown->setEnable(enabled);
}

// The dropdown follows both the options and the selected id, each of which redraws it from the
// current state. `state` is captured by reference and `filter` as a plain pointer, so both must
// outlive the subscriptions. Anyone but a super administrator sees the ward but cannot change it.
FilterDropdown* wardFilter(const QString& dropdownName,
                           const WardFilterState& state,
                           std::function<void(std::int64_t)> onChosen,
                           std::vector<Subscription>& subscriptions)
{
    auto* filter = new FilterDropdown(QStringLiteral("所在科室"), dropdownName, 220, std::move(onChosen));
    const auto sync = [filter, &state] {
        std::vector<std::pair<QString, std::int64_t>> options;
        for (const WardModel& ward : state.wardOptions.get()) {
            options.emplace_back(ward.name, ward.id);
        }
        filter->setOptions(options, state.selectedWardId.get(), isSuperAdmin());
    };
    subscriptions.push_back(state.wardOptions.listen([sync](const auto&) { sync(); }));
    subscriptions.push_back(state.selectedWardId.listen([sync](const auto&) { sync(); }));
    // The listeners wait for a change, so the first fill is done by hand.
    sync();
    return filter;
}

// Binds both ways: typing sets the observable, and a change made elsewhere, such as a reset, sets
// the field. `text` must outlive the connection, which ends with `owner`.
void bindSearchField(InputSearchField* field,
                     Observable<QString>& text,
                     QWidget* owner,
                     std::vector<Subscription>& subscriptions)
{
    QLineEdit* edit = field->lineEdit();
    QObject::connect(edit, &QLineEdit::textChanged, owner, [&text](const QString& typed) { text.set(typed); });
    subscriptions.push_back(text.listen([edit](const QString& value) {
        // Typing comes back here through the observable with the text already equal. Without the
        // test the field would be set again and the cursor would jump: after an "x" typed into the
        // middle of "ab", it would land behind the "b" of "axb".
        if (edit->text() != value) {
            edit->setText(value);
            edit->setCursorPosition(static_cast<int>(value.size()));
        }
    }));
}

EditFrame* editDialogFrame(QWidget* form, const QString& title, double height, double width, TapAction confirm)
{
    EditFrameOptions options;
    options.onConfirm = std::move(confirm);
    // The frame fits its content, with the form wrapped in a body of its own.
    options.shrinkToContent = true;
    return editFrame(new EditFrameFormBody(form), title, height, width, std::move(options));
}

// The fields are checked first, so the ward toast appears only once they pass. An id of 0 is the
// placeholder ward and counts as no choice.
bool formReadyWithWard(QWidget* form, std::int64_t wardId)
{
    if (!validateInputFields(form)) {
        return false;
    }
    if (wardId == 0) {
        ToastService::error(QStringLiteral("必须选择科室"), form);
        return false;
    }
    return true;
}

QWidget* labelledRow(const QString& label, QWidget* field)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::w(20)));
    layout->addWidget(buildInputLabel(label), 0, Qt::AlignVCenter);
    // The field takes the spare width and the label keeps its own.
    layout->addWidget(field, 1);
    return row;
}

// The selection is passed on as an id together with the ward's name, which is looked up in the
// options. The placeholder arrives as 0 with its own name, and an id that is not among the options
// as an empty name. onChosen is called without a test, so it must be set.
QWidget* wardChoiceRow(const QString& label,
                       const QString& dropdownName,
                       const std::vector<WardModel>& options,
                       std::int64_t selectedWardId,
                       bool enabled,
                       std::function<void(std::int64_t, QString)> onChosen,
                       const QString& hint)
{
    std::vector<DropdownItem> items;
    for (const WardModel& ward : options) {
        items.push_back(buildDropdownTextItem(ward.name, QVariant::fromValue<qint64>(ward.id)));
    }
    DropdownOptions dropdownOptions;
    dropdownOptions.isEnable = enabled;
    auto* dropdown = buildDropdown(
        std::move(items),
        hint,
        [options, onChosen = std::move(onChosen)](const QVariant& value) {
            if (!value.isValid()) {
                return;
            }
            const std::int64_t id = value.toLongLong();
            const auto ward =
                std::find_if(options.begin(), options.end(), [id](const WardModel& w) { return w.id == id; });
            onChosen(id, ward != options.end() ? ward->name : QString());
        },
        QVariant::fromValue<qint64>(selectedWardId),
        dropdownOptions);
    dropdown->setObjectName(dropdownName);
    return labelledRow(label, dropdown);
}

} // namespace qv::admin
