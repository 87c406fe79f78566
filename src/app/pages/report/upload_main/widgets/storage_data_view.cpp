#include "storage_data_view.h"

#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/utils/date_util.h"
#include "common/utils/input_formatters.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_body_view.h"
#include "common/widgets/table/table_shell.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "toolkit/detach.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv::upload {

namespace {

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
    columnCount
};

const QColor kFilterBoxColor{0xF5, 0xF6, 0xFA};

int px(double value)
{
    return static_cast<int>(std::lround(value));
}

QVariant idValue(std::int64_t id)
{
    return QVariant::fromValue<qint64>(id);
}

// Search and reset leave the field being typed in first, so its text is final.
void dropKeyboardFocus()
{
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
}

DeviceButton* actionButton(const QString& text, const QString& objectName, TapAction action)
{
    DeviceButtonOptions options;
    options.text = text;
    options.width = 120;
    options.height = 50;
    options.fontSize = 18;
    options.fontWeight = 700;
    options.onPressed = std::move(action);
    auto* button = new DeviceButton(options);
    button->setObjectName(objectName);
    return button;
}

} // namespace

// ---- table model ----

StorageSessionTableModel::StorageSessionTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

const std::vector<TableColumns>& StorageSessionTableModel::columns()
{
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
    beginResetModel();
    m_sessions = std::move(sessions);
    endResetModel();
}

int StorageSessionTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_sessions.size());
}

int StorageSessionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Column::columnCount;
}

QVariant StorageSessionTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return cellText(m_sessions[static_cast<std::size_t>(index.row())], index.row(), index.column());
}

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
        return session.birthDay ? QString::number(dateutil::birthday2Age(*session.birthDay)) : QStringLiteral("-");
    case gender:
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
        return session.createTime ? dateutil::formatTime(*session.createTime) : QString();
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
    m_table = talbleCommonExp(StorageSessionTableModel::columns(), state.isStorageLoading.get(), m_body);
    m_table->setObjectName(QStringLiteral("storageTable"));
    m_empty = buildTableEmptyWidget();
    m_empty->setObjectName(QStringLiteral("storageEmptyView"));
    m_tableStack = new QStackedWidget;
    m_tableStack->addWidget(m_table);
    m_tableStack->addWidget(m_empty);
    layout->addWidget(m_tableStack, 1);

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
    m_pagerStack->addWidget(pagerRow);
    m_pagerStack->addWidget(new QWidget); // the same spacing without a pager
    m_pagerStack->setFixedHeight(std::max(m_pager->sizeHint().height(), gap) + gap);
    layout->addWidget(m_pagerStack);

    m_subscriptions.push_back(state.wards.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.storageWardId.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.storageRooms.listen([this](const auto&) { syncRooms(); }));
    m_subscriptions.push_back(state.storageRoomId.listen([this](const auto&) { syncRooms(); }));
    m_subscriptions.push_back(state.storageSessions.listen([this](const std::vector<StorageSessionModel>& sessions) {
        m_model->setSessions(sessions);
        syncTableArea();
    }));
    m_subscriptions.push_back(state.isStorageLoading.listen([this](const auto&) { syncTableArea(); }));
    m_subscriptions.push_back(state.storagePager.listen([this](const PagerModel& pager) {
        m_pager->setModel(pager);
        syncTableArea();
    }));
    m_model->setSessions(state.storageSessions.get());
    syncWards();
    syncRooms();
    syncTableArea();
}

StorageDataView::~StorageDataView() = default;

QWidget* StorageDataView::buildFilterBox()
{
    UploadMainState& state = m_controller.state();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("storageFilterBox"));
    auto* boxLayout = new QHBoxLayout(box);
    const int padding = px(AppScale::gap(16, 8));
    boxLayout->setContentsMargins(padding, padding, padding, padding);
    boxLayout->setSpacing(px(AppScale::gap(20, 10)));

    // The filters scroll sideways on a narrow window; the buttons stay at the right end.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("storageFilterRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(px(AppScale::gap(20, 10)));

    const auto labelled = [](const QString& label, AppDropdown* dropdown, const QString& objectName) {
        auto* filter = new QWidget;
        filter->setObjectName(objectName);
        auto* filterLayout = new QHBoxLayout(filter);
        filterLayout->setContentsMargins(0, 0, 0, 0);
        filterLayout->setSpacing(px(AppScale::gap(8, 4)));
        filterLayout->addWidget(buildInputSearchLabel(label, 120));
        dropdown->setFixedWidth(px(AppScale::w(240)));
        filterLayout->addWidget(dropdown);
        return filter;
    };

    m_wardDropdown = buildDropdown(
        {},
        QStringLiteral("所在科室"),
        [this](const QVariant& value) { m_controller.onStorageWardChanged(value.toLongLong()); },
        idValue(state.storageWardId.get()));
    m_wardDropdown->setObjectName(QStringLiteral("storageWardDropdown"));
    m_wardFilter = labelled(QStringLiteral("所在科室"), m_wardDropdown, QStringLiteral("storageWardFilter"));
    rowLayout->addWidget(m_wardFilter);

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
        idValue(state.storageRoomId.get()));
    m_roomDropdown->setObjectName(QStringLiteral("storageRoomDropdown"));
    m_roomFilter = labelled(QStringLiteral("所在房间"), m_roomDropdown, QStringLiteral("storageRoomFilter"));
    rowLayout->addWidget(m_roomFilter);
    rowLayout->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("storageFilterScroll"));
    scroll->setWidget(row);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setFixedHeight(row->sizeHint().height() + padding);
    boxLayout->addWidget(scroll, 1);

    m_searchButton = actionButton(QStringLiteral("查询"), QStringLiteral("storageSearchButton"), [this] {
        dropKeyboardFocus();
        m_controller.onStorageSearch();
    });
    m_resetButton =
        actionButton(QStringLiteral("重置"), QStringLiteral("storageResetButton"), [this]() -> QCoro::Task<> {
            dropKeyboardFocus();
            co_await m_controller.onResetStorageSearch();
        });
    boxLayout->addWidget(m_searchButton);
    boxLayout->addWidget(m_resetButton);
    return box;
}

void StorageDataView::bindField(InputSearchField* field, Observable<QString>& text)
{
    QLineEdit* edit = field->lineEdit();
    edit->setText(text.get());
    const QPointer<UploadMainController> controller(&m_controller);
    connect(edit, &QLineEdit::textChanged, this, [controller, &text](const QString& typed) {
        if (controller) {
            text.set(typed);
        }
    });
    // The reset clears the controller's text; the field follows.
    m_subscriptions.push_back(text.listen([edit](const QString& value) {
        if (edit->text() != value) {
            edit->setText(value);
        }
    }));
}

void StorageDataView::syncWards()
{
    const UploadMainState& state = m_controller.state();
    std::vector<DropdownItem> items;
    for (const WardModel& ward : state.wards.get()) {
        items.push_back(buildDropdownTextItem(ward.name, idValue(ward.id)));
    }
    m_wardFilter->setVisible(!items.empty());
    m_wardDropdown->setItems(std::move(items));
    m_wardDropdown->setValue(idValue(state.storageWardId.get()));
    m_wardDropdown->setEnable(m_controller.canViewAllWards());
}

void StorageDataView::syncRooms()
{
    const UploadMainState& state = m_controller.state();
    std::vector<DropdownItem> items;
    for (const RoomModel& room : state.storageRooms.get()) {
        items.push_back(
            buildDropdownTextItem(room.roomNumber.isEmpty() ? room.roomName : room.roomNumber, idValue(room.id)));
    }
    m_roomFilter->setVisible(!items.empty());
    m_roomDropdown->setItems(std::move(items));
    m_roomDropdown->setValue(idValue(state.storageRoomId.get()));
}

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
    // The filter box: a light-grey rounded panel behind the filter row and its buttons.
    const QWidget* box = findChild<QWidget*>(QStringLiteral("storageFilterBox"));
    if (box == nullptr) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFilterBoxColor);
    const double radius = AppScale::r(16);
    painter.drawRoundedRect(QRectF(box->geometry()), radius, radius);
}

} // namespace qv::upload
