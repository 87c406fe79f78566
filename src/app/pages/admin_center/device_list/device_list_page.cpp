/*
 * Draws the device tab: a search bar, a strip with the number of waiting certificate requests and
 * the table of devices. User input goes to the controller, which changes its state; the
 * subscriptions made in the constructor then call the sync methods, which write that state back
 * into the widgets. The widgets hold no list data of their own, so the state decides what is
 * shown. Callbacks keep guarded pointers, since controller and widget can be destroyed
 * independently of each other. The page at the end places the widget over a controller that is
 * found or registered for it.
 */
#include "device_list_page.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/table_shell.h"
#include "device_list_controller.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Built once, on the first call, and shared by the table header and the rows. syncRows() picks
// columns by index, so a column added or moved here needs the same change there.
const std::vector<TableColumns>& deviceColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 200},
        {QStringLiteral("科室名"), 1, 0},
        {QStringLiteral("设备编号"), 1, 0},
        {QStringLiteral("设备名称"), 1, 0},
        {QStringLiteral("所在房间"), 1, 0},
        {QStringLiteral("创建时间"), 1, 300, admin::kDateTimeColumnMinWidth},
        {QStringLiteral("操作"), 1, 200},
    };
    return columns;
}

// The tinted strip behind the pending count.
class PendingCertificateBar : public QWidget
{
public:
    PendingCertificateBar()
    {
        setObjectName(QStringLiteral("pendingCertificateBar"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The theme colour is read at each paint, so a changed theme shows with the next one. The
        // alpha is set on copies and leaves the theme itself alone.
        QColor tint = AppTheme::current().colors.primary;
        tint.setAlphaF(0.08);
        QColor border = AppTheme::current().colors.primary;
        border.setAlphaF(0.25);
        painter.setPen(QPen(border, 1));
        painter.setBrush(tint);
        const double radius = AppScale::r(12);
        // A 1-pixel pen is centred on its path. Moving the rectangle in by half a pixel keeps the
        // border inside the widget: at a width of 200 the path runs from 0.5 to 199.5, and the
        // line covers 0 to 200.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
};

// A shield with a tick: the certificates.
class ShieldIcon : public QWidget
{
public:
    explicit ShieldIcon(int side)
    {
        // The fixed square lets the painting use the width as the unit for both axes.
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Every coordinate below is a fraction of the side, so the icon keeps its shape at any
        // size.
        const double s = width();
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.06);
        shield.lineTo(s * 0.88, s * 0.2);
        // The first curve runs from the right shoulder to the tip, the second mirrors it on the
        // left: 0.88 pairs with 0.12 and 0.72 with 0.28. Closing the path draws the upper left
        // edge.
        shield.cubicTo(s * 0.88, s * 0.6, s * 0.72, s * 0.82, s * 0.5, s * 0.95);
        shield.cubicTo(s * 0.28, s * 0.82, s * 0.12, s * 0.6, s * 0.12, s * 0.2);
        shield.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::current().colors.primary);
        painter.drawPath(shield);
        // The fill was drawn without a pen; the tick now needs one. Its width follows the side
        // too, about 2.5 pixels for a 28-pixel icon. A polyline is not filled, so the brush still
        // set has no effect on it.
        painter.setPen(QPen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.33, s * 0.5), QPointF(s * 0.46, s * 0.63), QPointF(s * 0.68, s * 0.38)}));
    }
};

} // namespace

DeviceListWidget::DeviceListWidget(DeviceListController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("deviceListWidget"));
    // From here on the controller's dialogs and toasts use this widget when the caller names no
    // other.
    m_controller.setContext(this);
    const QPointer<DeviceListController> ctl(&m_controller);
    const QPointer<DeviceListWidget> self(this);

    QVBoxLayout* layout = admin::tabColumn(this);

    auto* bar = new admin::SearchBar;
    QLayout* row = bar->row();
    row->addWidget(
        admin::controllerWardFilter(QStringLiteral("deviceWardFilterDropdown"), m_controller, m_subscriptions));
    // The callback tests its pointer because the dropdown may outlive the controller.
    m_roomFilter = new admin::FilterDropdown(
        QStringLiteral("所在房间"), QStringLiteral("deviceRoomFilterDropdown"), 200, [ctl](std::int64_t roomId) {
            if (ctl) {
                ctl->onRoomChanged(roomId);
            }
        });
    row->addWidget(m_roomFilter);
    // Both text fields share this one action, so Enter in either searches with all the filters.
    const auto search = admin::searchOnEnter(ctl);
    auto* number = buildInputSearchField(search, QStringLiteral("设备编号"), 300);
    number->setObjectName(QStringLiteral("deviceNumberSearchField"));
    admin::bindSearchField(number, m_controller.deviceNumberController, this, m_subscriptions);
    row->addWidget(number);
    auto* name = buildInputSearchField(search, QStringLiteral("设备名称"), 300);
    name->setObjectName(QStringLiteral("displayNameSearchField"));
    admin::bindSearchField(name, m_controller.displayNameController, this, m_subscriptions);
    row->addWidget(name);

    // The tab takes the common actions and replaces just the search, which must be done before
    // they are moved into the bar.
    admin::SearchBarActions actions = admin::listTabActions(ctl, self);
    actions.search = [ctl] {
        if (ctl) {
            // The pending requests load beside the search, each with its own busy flag.
            detach(ctl->onSearch());
            detach(ctl->loadPendingCertificateRequests());
        }
    };
    admin::addSearchBarButtons(bar, QStringLiteral("device"), std::move(actions));
    layout->addWidget(bar);

    // Also creates m_pendingText, so it has to come before the first syncPendingCount().
    m_pendingBar = buildPendingCertificateApprovalBar();
    layout->addWidget(m_pendingBar);

    m_table = new admin::AdminTable(deviceColumns(), QStringLiteral("device"), admin::pagedTableOptions(ctl));
    // The stretch gives the table the height that the bar and the strip leave over.
    layout->addWidget(m_table, 1);

    DeviceListState& state = m_controller.state;
    // The dropdown takes its options and its selection in one call, so a change of either one runs
    // the same sync.
    m_subscriptions.push_back(state.roomOptions.listen([this](const auto&) { syncRooms(); }));
    m_subscriptions.push_back(state.selectedRoomId.listen([this](const auto&) { syncRooms(); }));
    m_subscriptions.push_back(state.pendingCertificateCount.listen([this](const auto&) { syncPendingCount(); }));
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    // The controller may have been registered earlier and already hold data. These calls show its
    // present state without waiting for the next change.
    syncRooms();
    syncPendingCount();
    syncRows();
}

QWidget* DeviceListWidget::buildPendingCertificateApprovalBar()
{
    auto* strip = new PendingCertificateBar;
    auto* layout = new QHBoxLayout(strip);
    const int padding = px(AppScale::gap(12, 6));
    layout->setContentsMargins(px(AppScale::w(20)), padding, px(AppScale::w(20)), padding);
    layout->setSpacing(px(AppScale::w(14)));
    layout->addWidget(new ShieldIcon(px(AppScale::balanced(28, 18, 28))));
    QFont font = tableDataFont(20);
    font.setBold(true);
    // Starts empty; syncPendingCount() writes the text.
    m_pendingText = new ElidedLabel(QString(), font, QColor(0x1F, 0x23, 0x29));
    m_pendingText->setObjectName(QStringLiteral("pendingCertificateText"));
    layout->addWidget(m_pendingText, 1);
    const QPointer<DeviceListController> ctl(&m_controller);
    const QPointer<DeviceListWidget> self(this);
    layout->addWidget(
        filterBarButton(QStringLiteral("去审批"), QStringLiteral("pendingCertificateReviewButton"), [ctl, self] {
            // The focus is dropped before the dialog opens, so no search field keeps it behind the
            // dialog.
            dropKeyboardFocus();
            if (ctl) {
                // If this widget is gone, the pointer passes null and the controller falls back to
                // its own context.
                ctl->showPendingCertificateDialog(self);
            }
        }));
    return strip;
}

void DeviceListWidget::syncRooms()
{
    const DeviceListState& state = m_controller.state;
    std::vector<std::pair<QString, std::int64_t>> options;
    for (const RoomModel& room : state.roomOptions.get()) {
        // The name is the visible text and the id the value that comes back through
        // onRoomChanged().
        options.emplace_back(room.roomName, room.id);
    }
    m_roomFilter->setOptions(options, state.selectedRoomId.get(), true);
}

void DeviceListWidget::syncPendingCount()
{
    const std::int64_t count = m_controller.state.pendingCertificateCount.get();
    m_pendingText->setText(QStringLiteral("待审批证书设备数：") + QString::number(count));
    // The strip is there only while something waits: a count of 0 hides it, 1 or more brings it
    // back. The text is set either way.
    m_pendingBar->setVisible(count >= 1);
}

// Builds all rows anew on each change of the list. Anything a row must keep, such as its tick,
// therefore has to live in the device and not in the cell.
void DeviceListWidget::syncRows()
{
    const std::vector<TableColumns>& columns = deviceColumns();
    const QPointer<DeviceListController> ctl(&m_controller);
    const QPointer<DeviceListWidget> self(this);
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const DeviceModel& device : m_controller.state.list.get()) {
        std::vector<QWidget*> cells;
        cells.push_back(buildTableWidget(admin::rowCheckboxFor(ctl, device.id, device.isChecked), columns[0]));
        // Numbers the rows of the loaded list from 1, so every page starts again at 1.
        cells.push_back(admin::textCell(QString::number(++position), columns[1]));
        cells.push_back(admin::textCell(device.wardName.value_or(QStringLiteral("未选择")), columns[2]));
        cells.push_back(admin::textCell(device.deviceNumber, columns[3]));
        cells.push_back(admin::textCell(device.displayName, columns[4]));
        // The room name is empty when the search found no matching room for the device, and this
        // text takes its place.
        cells.push_back(admin::textCell(device.roomName.value_or(QStringLiteral("未在房间内")), columns[5]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(device.createTime), columns[6]));
        // The edit cell gets the guarded controller and this widget, along with the row's device.
        cells.push_back(buildTableWidget(admin::editOnlyCell(ctl, self, device), columns[7]));
        rows.push_back(std::move(cells));
    }
    // Each row holds eight cells in the order of deviceColumns().
    m_table->setRows(std::move(rows));
}

DeviceListPage::DeviceListPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceListPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The widget takes the controller by reference and does not own it. The page itself adds no
    // behaviour; its layout makes the widget its child.
    m_body = new DeviceListWidget(admin::findOrRegisterController<DeviceListController>());
    layout->addWidget(m_body);
}

} // namespace qv
