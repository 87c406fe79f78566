/*
 * Shows the patient list as a search bar above a table and forwards user input to the
 * PatientListController. The page obtains the controller and gives it to ListWidget, which builds
 * the filters once and then follows the controller's state: a changed gender filter goes to
 * syncFilters(), a changed list to syncRows(). Input travels the other way, through callbacks into
 * the controller, and its effect on the table comes back through the state.
 */
#include "patient_list_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/utils/gender_display.h"
#include "common/utils/input_formatters.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/table_shell.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "patient_list_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Built on the first call and shared afterwards. syncRows() addresses the columns by position, 0
// for the checkbox through 9 for the actions, so inserting or moving an entry means changing the
// cells there in the same way.
const std::vector<TableColumns>& patientColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 200},
        {QStringLiteral("科室名"), 1, 0},
        {QStringLiteral("病人编号"), 1, 0},
        {QStringLiteral("姓名"), 1, 0},
        {QStringLiteral("性别"), 1, 0},
        // The serial beside its "解绑" button.
        {QStringLiteral("已绑定设备"), 2, 0, 280},
        {QStringLiteral("出生日期"), 1, 200, 140},
        {QStringLiteral("创建时间"), 1, 300, admin::kDateTimeColumnMinWidth},
        {QStringLiteral("操作"), 1, 200},
    };
    return columns;
}

} // namespace

ListWidget::ListWidget(PatientListController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("patientListWidget"));
    m_controller.setContext(this);
    // Callbacks handed to other widgets get QPointers, so that they can tell when the controller
    // or this widget has been destroyed before they run.
    const QPointer<PatientListController> ctl(&m_controller);
    const QPointer<ListWidget> self(this);

    QVBoxLayout* layout = admin::tabColumn(this);

    auto* bar = new admin::SearchBar;
    QLayout* barLayout = bar->row();
    barLayout->addWidget(
        admin::controllerWardFilter(QStringLiteral("patientWardFilterDropdown"), m_controller, m_subscriptions));

    const auto search = admin::searchOnEnter(ctl);
    InputSearchFieldOptions numberOptions;
    numberOptions.hintText = QStringLiteral("输入病人编号");
    numberOptions.inputFormatters = patientNumberInputFormatters();
    auto* number = buildInputSearchField(search, QStringLiteral("病人编号"), 300, numberOptions);
    number->setObjectName(QStringLiteral("patientNumberSearchField"));
    admin::bindSearchField(number, m_controller.patientNumberController, this, m_subscriptions);
    barLayout->addWidget(number);
    InputSearchFieldOptions nameOptions;
    nameOptions.hintText = QStringLiteral("输入病人姓名");
    auto* name = buildInputSearchField(search, QStringLiteral("病人姓名"), 300, nameOptions);
    name->setObjectName(QStringLiteral("patientNameSearchField"));
    admin::bindSearchField(name, m_controller.patientNameController, this, m_subscriptions);
    barLayout->addWidget(name);
    auto* birth = buildDateInputSearchField(search);
    birth->setObjectName(QStringLiteral("patientBirthDaySearchField"));
    admin::bindSearchField(birth, m_controller.birthDayController, this, m_subscriptions);
    barLayout->addWidget(birth);

    // The gender label and its choice wrap together.
    auto* genderFilter = new QWidget;
    auto* genderLayout = new QHBoxLayout(genderFilter);
    genderLayout->setContentsMargins(0, 0, 0, 0);
    genderLayout->addWidget(buildInputSearchLabel(QStringLiteral("性别"), 80));
    std::vector<DropdownItem> genders;
    for (const GenderModel& gender : m_controller.state.genderOptions) {
        genders.push_back(buildDropdownTextItem(gender.name, QVariant::fromValue<qint64>(gender.id)));
    }
    m_genderDropdown = buildDropdown(
        std::move(genders),
        QStringLiteral("请选择性别"),
        [ctl](const QVariant& value) {
            // An invalid value is ignored, and the search keeps the gender it had.
            if (ctl && value.isValid()) {
                ctl->onGenderChanged(value.toLongLong());
            }
        },
        QVariant::fromValue<qint64>(m_controller.state.selectedGender.get()));
    m_genderDropdown->setObjectName(QStringLiteral("patientGenderFilterDropdown"));
    m_genderDropdown->setFixedWidth(px(AppScale::w(160)));
    genderLayout->addWidget(m_genderDropdown);
    barLayout->addWidget(genderFilter);

    admin::SearchBarActions actions = admin::listTabActions(ctl, self);
    // Has to happen before the actions are moved into the button builder. The controller's
    // deleteItem() tests the same right again, so this only decides what the bar offers.
    if (!PatientListController::canDeletePatients()) {
        actions.remove = nullptr;
    }
    admin::addSearchBarButtons(bar, QStringLiteral("patient"), std::move(actions));
    layout->addWidget(bar);

    m_table = new admin::AdminTable(patientColumns(), QStringLiteral("patient"), admin::pagedTableOptions(ctl));
    layout->addWidget(m_table, 1);

    PatientListState& state = m_controller.state;
    // The listeners are added once the dropdown and the table exist, because their handlers use
    // m_genderDropdown and m_table.
    m_subscriptions.push_back(state.selectedGender.listen([this](const auto&) { syncFilters(); }));
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    // The first fill: the controller may already hold a gender choice and rows from before this
    // widget was built.
    syncFilters();
    syncRows();
}

void ListWidget::syncFilters()
{
    const PatientListState& state = m_controller.state;
    m_genderDropdown->setValue(QVariant::fromValue<qint64>(state.selectedGender.get()));
}

// Rebuilds the rows from state.list with new widgets, so one ticked checkbox or one cleared device
// replaces the whole table content. A row needs ten cells, in the order of patientColumns().
void ListWidget::syncRows()
{
    const std::vector<TableColumns>& columns = patientColumns();
    const QPointer<PatientListController> ctl(&m_controller);
    const QPointer<ListWidget> self(this);
    const bool canDelete = PatientListController::canDeletePatients();
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const PatientModel& patient : m_controller.state.list.get()) {
        std::vector<QWidget*> cells;
        // Without the right to delete, an empty widget takes the checkbox's place; leaving the
        // cell out would shift the later cells one column to the left.
        QWidget* check =
            canDelete ? static_cast<QWidget*>(admin::rowCheckboxFor(ctl, patient.id, patient.isChecked)) : new QWidget;
        cells.push_back(buildTableWidget(check, columns[0]));
        // Counts the rows of the current list, starting at 1 on each rebuild; it is neither the
        // patient's id nor an offset across pages.
        cells.push_back(admin::textCell(QString::number(++position), columns[1]));
        cells.push_back(admin::textCell(patient.wardName, columns[2]));
        cells.push_back(admin::textCell(patient.patientNumber, columns[3]));
        cells.push_back(admin::textCell(patient.name, columns[4]));
        cells.push_back(admin::textCell(genderDisplayText(patient.gender), columns[5]));
        auto* device = new QWidget;
        device->setObjectName(QStringLiteral("patientDeviceCell"));
        auto* deviceLayout = new QHBoxLayout(device);
        deviceLayout->setContentsMargins(px(AppScale::w(8)), 0, px(AppScale::w(8)), 0);
        // The stretch of 1 gives the serial the spare width, while the button below keeps its
        // fixed one.
        deviceLayout->addWidget(buildTableData(patient.deviceNumber, columns[6]), 1);
        // The same test as isBound() in the controller, whose unbindDevice() refuses a patient
        // that fails it. A row with a non-zero deleteTime shows its serial but gets no button.
        const bool bound = patient.deviceId != 0 || !patient.deviceNumber.trimmed().isEmpty();
        if (bound && patient.deleteTime == 0) {
            // The patient is captured by value, since the loop's reference points into state.list,
            // which may be replaced before the button is pressed.
            auto* unbind = filterBarButton(
                QStringLiteral("解绑"), QStringLiteral("unbindButton"), [ctl, patient]() -> QCoro::Task<> {
                    if (ctl) {
                        co_await ctl->unbindDevice(patient);
                    }
                });
            unbind->setFixedWidth(px(AppScale::w(90)));
            deviceLayout->addWidget(unbind);
        }
        cells.push_back(device);
        cells.push_back(admin::textCell(dateutil::formatBirthday(patient.birthDay), columns[7]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(patient.createTime), columns[8]));
        cells.push_back(buildTableWidget(admin::editOnlyCell(ctl, self, patient), columns[9]));
        rows.push_back(std::move(cells));
    }
    m_table->setRows(std::move(rows));
}

PatientListPage::PatientListPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("patientListPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // ListWidget keeps a reference to the controller, so the controller has to live at least as
    // long as the widget. Adding the widget to the layout makes this page its parent.
    m_body = new ListWidget(admin::findOrRegisterController<PatientListController>());
    layout->addWidget(m_body);
}

} // namespace qv
