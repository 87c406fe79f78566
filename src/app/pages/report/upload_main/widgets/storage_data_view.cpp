/*
 * Shows the sessions held by the server as a filterable, paged table. The controller's state is
 * the source of what is shown: listeners set up in the view's constructor copy changes into the
 * table model, the two dropdowns, the pager and the stacked pages, while searches, filter choices
 * and page changes go out as calls to the controller. The table model keeps its own copy of the
 * rows and turns them into text on demand. Widgets are built first, then the listeners are
 * registered, then each sync runs once so that state set earlier also appears.
 */
#include "storage_data_view.h"

#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/utils/date_util.h"
#include "common/utils/input_formatters.h"
#include "common/utils/list_util.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_body_view.h"
#include "common/widgets/table/table_shell.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "toolkit/detach.h"
#include "upload_filter_choices.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv::upload {

namespace {

// The values are positions in the list returned by columns(). A new column needs an entry at the
// same place in both, and a case in cellText, or the titles shift against the cells.
enum Column
{
    serial,
    wardName,
    patientNumber,
    patientName,
    age,
    gender,
    deviceSn,
    roomNumber,
    sessionName,
    totalSize,
    createTime,
    // Not a column. Standing last, it equals the number of entries before it, 11 here, so new
    // columns go above it.
    columnCount
};

} // namespace

// ---- table model ----

StorageSessionTableModel::StorageSessionTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

const std::vector<TableColumns>& StorageSessionTableModel::columns()
{
    // Built on the first call and kept for the rest of the run, so callers may hold the reference.
    // Entry 0 belongs to serial and entry 10 to createTime.
    static const std::vector<TableColumns> list = {
        {QStringLiteral("序号"), 1, 160},
        {QStringLiteral("科室名"), 1, 120},
        {QStringLiteral("病人编号"), 1, 300},
        {QStringLiteral("姓名"), 1, 200},
        {QStringLiteral("年龄"), 1, 100},
        {QStringLiteral("性别"), 1, 100},
        {QStringLiteral("设备号"), 1, 180},
        {QStringLiteral("房间号"), 1, 100},
        {QStringLiteral("Session名"), 1, 0},
        {QStringLiteral("总大小"), 1, 160},
        {QStringLiteral("创建时间"), 1, 300},
    };
    return list;
}

void StorageSessionTableModel::setSessions(std::vector<StorageSessionModel> sessions)
{
    // The swap has to stay between begin and end: the reset tells attached views to drop their
    // indexes and ask for the row count again. Without it they would go on using rows of the old
    // list.
    beginResetModel();
    m_sessions = std::move(sessions);
    endResetModel();
}

int StorageSessionTableModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks this for cells as well. A valid parent is a cell, and cells of a flat table have no
    // children, so the answer there is 0.
    return parent.isValid() ? 0 : static_cast<int>(m_sessions.size());
}

int StorageSessionTableModel::columnCount(const QModelIndex& parent) const
{
    // The enum value is written with its scope because the bare name would find this member
    // function instead.
    return parent.isValid() ? 0 : Column::columnCount;
}

QVariant StorageSessionTableModel::data(const QModelIndex& index, int role) const
{
    // Only the display text is supplied; for other roles the invalid variant leaves the view to
    // its defaults. The row is checked before it is used as an index, while an odd column is left
    // to the default case of cellText.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return cellText(m_sessions[static_cast<std::size_t>(index.row())], index.row(), index.column());
}

// Needs no model instance, since all it uses is passed in. The row serves the serial column alone:
// row 0 gives "1".
QString StorageSessionTableModel::cellText(const StorageSessionModel& session, int row, int column)
{
    switch (column) {
    case serial:
        return QString::number(row + 1);
    case wardName:
        return session.wardName;
    case patientNumber:
        return session.patientNumber;
    case patientName:
        return session.patientName;
    case age:
        // The birthday is optional and must be tested before it is dereferenced. Without one the
        // cell shows a dash.
        return session.birthDay ? QString::number(dateutil::birthday2Age(*session.birthDay)) : QStringLiteral("-");
    case gender:
        // 1 and 2 have a text; any other value leaves the cell empty.
        return session.gender == 1 ? QStringLiteral("男") : session.gender == 2 ? QStringLiteral("女") : QString();
    case deviceSn:
        return session.deviceSN;
    case roomNumber:
        return session.roomNumber;
    case sessionName:
        return session.sessionName;
    case totalSize:
        return formatBytesToMBGBTB(session.totalSize);
    case createTime:
        // A missing creation time gives an empty cell, not the dash used for the age.
        return session.createTime ? dateutil::formatTime(*session.createTime) : QString();
    // Also catches columnCount and numbers outside the enum, which give an empty text.
    default:
        return {};
    }
}

// ---- view ----

StorageDataView::StorageDataView(UploadMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_model(new StorageSessionTableModel(this))
{
    setObjectName(QStringLiteral("storageDataView"));
    UploadMainState& state = controller.state();

    auto* layout = new QVBoxLayout(this);
    const int gap = px(AppScale::gap(20, 10));
    layout->setContentsMargins(gap, gap, gap, 0);
    layout->setSpacing(gap);
    layout->addWidget(buildFilterBox());

    m_body = new TableBodyView(StorageSessionTableModel::columns());
    m_body->setObjectName(QStringLiteral("storageTableBody"));
    m_body->setModel(m_model);
    m_body->setRowHeight(px(AppScale::balanced(60, 42, 60)));
    // The card and the body get the same column list, so both work from one set of titles and
    // widths.
    m_table = talbleCommonExp(StorageSessionTableModel::columns(), state.isStorageLoading.get(), m_body);
    m_table->setObjectName(QStringLiteral("storageTable"));
    m_empty = buildTableEmptyWidget();
    m_empty->setObjectName(QStringLiteral("storageEmptyView"));
    // Table and placeholder share one place in the layout, and syncTableArea decides which of them
    // shows. The stretch of 1 below gives this stack the spare height, which keeps the pager row
    // at the bottom.
    m_tableStack = new QStackedWidget;
    m_tableStack->addWidget(m_table);
    m_tableStack->addWidget(m_empty);
    layout->addWidget(m_tableStack, 1);

    // The callbacks only hand the request to the controller. The view picks up the result through
    // the storagePager and storageSessions listeners further down.
    m_pager = litePagerWidget([this]() -> QCoro::Task<> { co_await m_controller.handlePageChange(2); },
                              [this]() -> QCoro::Task<> { co_await m_controller.handlePageChange(1); },
                              state.storagePager.get(),
                              [this](std::int64_t index) { detach(m_controller.onStoragePageJump(index)); });
    m_pager->setObjectName(QStringLiteral("storagePager"));
    auto* pagerRow = new QWidget;
    auto* pagerLayout = new QHBoxLayout(pagerRow);
    pagerLayout->setContentsMargins(0, 0, 0, 0);
    pagerLayout->addStretch(1);
    pagerLayout->addWidget(m_pager);
    m_pagerStack = new QStackedWidget;
    // syncTableArea selects these pages by number, 0 for the pager and 1 for the blank one, so
    // their order matters.
    m_pagerStack->addWidget(pagerRow);
    m_pagerStack->addWidget(new QWidget); // the same spacing without a pager
    // One fixed height for both pages keeps the table from jumping when they switch. With a pager
    // 40 high and a gap of 20 it is max(40, 20) + 20 = 60.
    m_pagerStack->setFixedHeight(std::max(m_pager->sizeHint().height(), gap) + gap);
    layout->addWidget(m_pagerStack);

    // The list and the chosen id can change separately, so both listeners run the same sync, which
    // reads the two afresh. The subscriptions are stored in the view because the lambdas capture
    // it.
    m_subscriptions.push_back(state.wards.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.storageWardId.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.storageRooms.listen([this](const auto&) { syncRooms(); }));
    m_subscriptions.push_back(state.storageRoomId.listen([this](const auto&) { syncRooms(); }));
    // The rows go into the model before syncTableArea picks the page, so the table never comes
    // forward with the previous rows.
    m_subscriptions.push_back(state.storageSessions.listen([this](const std::vector<StorageSessionModel>& sessions) {
        m_model->setSessions(sessions);
        syncTableArea();
    }));
    m_subscriptions.push_back(state.isStorageLoading.listen([this](const auto&) { syncTableArea(); }));
    m_subscriptions.push_back(state.storagePager.listen([this](const PagerModel& pager) {
        m_pager->setModel(pager);
        syncTableArea();
    }));
    // First fill from the state as it stands, without waiting for a change to be announced.
    m_model->setSessions(state.storageSessions.get());
    syncWards();
    syncRooms();
    syncTableArea();
}

StorageDataView::~StorageDataView() = default;

// Builds the filters from left to right and keeps the pointers that the sync methods need later.
// The bar helper is a local object; the widget returned from it is what the constructor puts into
// the layout.
QWidget* StorageDataView::buildFilterBox()
{
    UploadMainState& state = m_controller.state();
    ScrollingFilterBar bar(QStringLiteral("storageFilterBox"), QStringLiteral("storageFilterScroll"));
    // The filters scroll sideways on a narrow window; the buttons stay at the right end.
    bar.filterRow()->setObjectName(QStringLiteral("storageFilterRow"));
    QHBoxLayout* rowLayout = bar.filters();

    // Starts without choices; syncWards fills them in. A variant that cannot be read as a number
    // becomes 0 in toLongLong, so that is the id the controller would receive.
    m_wardDropdown = buildDropdown(
        {},
        QStringLiteral("所在科室"),
        [this](const QVariant& value) { m_controller.onStorageWardChanged(value.toLongLong()); },
        int64Variant(state.storageWardId.get()));
    m_wardDropdown->setObjectName(QStringLiteral("storageWardDropdown"));
    m_wardFilter =
        labelledFilterDropdown(QStringLiteral("所在科室"), m_wardDropdown, QStringLiteral("storageWardFilter"), 240);
    rowLayout->addWidget(m_wardFilter);

    // Shared by the text fields. The text passed in is ignored because bindField ties each field
    // to an observable of the controller.
    const auto search = [this](const QString&) { m_controller.onStorageSearch(); };
    InputSearchFieldOptions numberOptions;
    numberOptions.inputFormatters = patientNumberInputFormatters();
    auto* patientNumber = buildInputSearchField(search, QStringLiteral("病人编号"), 340, numberOptions);
    patientNumber->setObjectName(QStringLiteral("storagePatientNumberField"));
    bindField(patientNumber, m_controller.storagePatientNumberController);
    rowLayout->addWidget(patientNumber);
    auto* patientName = buildInputSearchField(search, QStringLiteral("病人姓名"), 340);
    patientName->setObjectName(QStringLiteral("storagePatientNameField"));
    bindField(patientName, m_controller.storagePatientNameController);
    rowLayout->addWidget(patientName);
    auto* deviceNumber = buildInputSearchField(search, QStringLiteral("设备编号"), 340);
    deviceNumber->setObjectName(QStringLiteral("storageDeviceNumberField"));
    bindField(deviceNumber, m_controller.storageDeviceNumberController);
    rowLayout->addWidget(deviceNumber);

    m_roomDropdown = buildDropdown(
        {},
        QStringLiteral("所在房间"),
        [this](const QVariant& value) { m_controller.onStorageRoomChanged(value.toLongLong()); },
        int64Variant(state.storageRoomId.get()));
    m_roomDropdown->setObjectName(QStringLiteral("storageRoomDropdown"));
    m_roomFilter =
        labelledFilterDropdown(QStringLiteral("所在房间"), m_roomDropdown, QStringLiteral("storageRoomFilter"), 240);
    rowLayout->addWidget(m_roomFilter);

    bar.finish(
        QStringLiteral("storage"),
        [this] { m_controller.onStorageSearch(); },
        [this]() -> QCoro::Task<> { co_await m_controller.onResetStorageSearch(); });
    m_searchButton = bar.searchButton();
    m_resetButton = bar.resetButton();
    return bar.bar();
}

// The QPointer turns null once the controller is destroyed, which lets the binding notice it. Its
// subscriptions join the view's own list.
void StorageDataView::bindField(InputSearchField* field, Observable<QString>& text)
{
    bindFilterField(field, text, QPointer<QObject>(&m_controller), this, m_subscriptions);
}

void StorageDataView::syncWards()
{
    const UploadMainState& state = m_controller.state();
    showFilterChoices(m_wardFilter, m_wardDropdown, wardFilterChoices(state.wards.get()), state.storageWardId.get());
    // The permission is read again with each ward sync; without it the dropdown still shows its
    // ward but cannot be changed.
    m_wardDropdown->setEnable(m_controller.canViewAllWards());
}

void StorageDataView::syncRooms()
{
    const UploadMainState& state = m_controller.state();
    showFilterChoices(
        m_roomFilter, m_roomDropdown, roomFilterChoices(state.storageRooms.get()), state.storageRoomId.get());
}

// Chooses both stacked pages from the same two facts. Loaded with 5 rows: table and pager. Loaded
// with none: placeholder and blank row. While loading, the table stays in front even when it has
// no rows, so the loading display can be seen, and the pager is away.
void StorageDataView::syncTableArea()
{
    const UploadMainState& state = m_controller.state();
    const bool loading = state.isStorageLoading.get();
    const bool empty = state.storageSessions.get().empty();
    m_table->setLoading(loading);
    m_tableStack->setCurrentWidget(!loading && empty ? m_empty : static_cast<QWidget*>(m_table));
    m_pagerStack->setCurrentIndex(!loading && !empty ? 0 : 1);
}

void StorageDataView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Finds the box by the object name given in buildFilterBox, so the two strings must change
    // together. Qt paints a parent before its children, which puts the panel behind the filters.
    paintFilterBarPanel(this, findChild<QWidget*>(QStringLiteral("storageFilterBox")));
}

} // namespace qv::upload
