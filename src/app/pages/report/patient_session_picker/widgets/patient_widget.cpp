/*
 * Shows one page of patients as table rows, with a search bar above and a separate pager widget,
 * and keeps them in step with the controller's observable state. Data flows one way: the
 * controller changes patientList, patientLoading or pager, a listener fires, and the rows, the
 * body or the pager are refreshed from the state. User input goes the other way as controller
 * calls, so the widgets keep no copy of the patients or of the check marks. In the page,
 * rebuildRows remakes the rows and ends in syncBody, which picks between list and empty view. The
 * child widgets have to exist before the listeners are added, because the callbacks use them
 * without null checks.
 */
#include "patient_widget.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/utils/gender_display.h"
#include "common/utils/input_formatters.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_shell.h"
#include "pages/report/patient_session_picker/patient_session_picker_controller.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

const QColor kSeparator{0xEE, 0xEF, 0xF3};

// The order here is a contract with rebuildRows, which fills its cells by index from columns[0] to
// columns[7]. Adding, removing or moving a column means changing the cells there as well. The list
// is built on the first call and shared by the table header and the rows.
const std::vector<TableColumns>& pickerPatientColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 100},
        {QStringLiteral("姓名"), 1, 0},
        {QStringLiteral("性别"), 1, 110},
        {QStringLiteral("病人编号"), 1, 240},
        {QStringLiteral("最近记录时间"), 1, 340},
        {QStringLiteral("数据数"), 1, 120},
        {QStringLiteral("备注"), 1, 200},
    };
    return columns;
}

// A row with a thin line under it.
class PatientRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The line sits on the last pixel row, at y = height() - 1. A child would paint over it, so
    // rebuildRows leaves a bottom margin of 1 in the row's layout.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(kSeparator);
        painter.drawLine(0, height() - 1, width(), height() - 1);
    }
};

} // namespace

// Keeps a plain reference to the controller, which must therefore outlive this widget's own direct
// uses of it, such as rebuildRows and syncBody.
PatientWidget::PatientWidget(PatientSessionPickerController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("patientWidget"));
    PatientSessionPickerState& state = controller.state();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(20, 10)));
    m_searchBar = buildSearchBar();
    layout->addWidget(m_searchBar);

    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("patientRows"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The scroll area takes ownership of m_rows through setWidget. With a resizable widget the
    // rows container follows the viewport's width and fills its height when there are few
    // patients.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("patientScroll"));
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_empty = buildTableEmptyWidget(QStringLiteral("暂无数据"));
    m_empty->setObjectName(QStringLiteral("patientEmptyView"));
    // Both pages stay in the stack for the widget's whole life, so syncBody only has to switch
    // between them.
    m_bodyStack = new QStackedWidget;
    m_bodyStack->addWidget(m_scroll);
    m_bodyStack->addWidget(m_empty);
    m_table = talbleCommonExp(pickerPatientColumns(), state.patientLoading.get(), m_bodyStack);
    m_table->setObjectName(QStringLiteral("patientTable"));
    layout->addWidget(m_table, 1);

    // The callbacks capture a bare this. The subscriptions are members, so they are destroyed
    // before the base class deletes the child widgets that the callbacks touch.
    m_subscriptions.push_back(state.patientList.listen([this](const auto&) { rebuildRows(); }));
    m_subscriptions.push_back(state.patientLoading.listen([this](const auto&) { syncBody(); }));
    // Fills the table with whatever the state already holds, so a list loaded before this widget
    // was built is shown too.
    rebuildRows();
}

PatientWidget::~PatientWidget() = default;

// Builds two bound fields and the search and reset buttons. The bar helper is a local object; what
// survives the call is the widget returned by bar.bar().
QWidget* PatientWidget::buildSearchBar()
{
    // The fields scroll sideways in a narrow dialog; the buttons stay at the right end.
    ScrollingFilterBar bar(QStringLiteral("patientSearchBar"), QStringLiteral("patientSearchScroll"));
    QHBoxLayout* fieldsLayout = bar.filters();
    // The text argument is dropped because onSearch takes none: the terms reach the controller
    // through the observables bound below. The task is detached since this callback returns
    // nothing that could be awaited.
    const auto search = [this](const QString&) { detach(m_controller.onSearch()); };
    InputSearchFieldOptions numberOptions;
    numberOptions.hintText = QStringLiteral("输入病人编号");
    numberOptions.inputFormatters = patientNumberInputFormatters();
    auto* number = buildInputSearchField(search, QStringLiteral("病人编号"), 400, numberOptions);
    number->setObjectName(QStringLiteral("patientNumberField"));
    bindField(number, m_controller.patientNumberInput);
    fieldsLayout->addWidget(number);
    InputSearchFieldOptions nameOptions;
    nameOptions.hintText = QStringLiteral("输入病人姓名");
    auto* name = buildInputSearchField(search, QStringLiteral("病人姓名"), 400, nameOptions);
    name->setObjectName(QStringLiteral("patientNameField"));
    bindField(name, m_controller.patientNameInput);
    fieldsLayout->addWidget(name);

    // These handlers hand their task back instead of detaching it, so the bar can await the end of
    // a search or reset.
    bar.finish(
        QStringLiteral("patient"),
        [this]() -> QCoro::Task<> { co_await m_controller.onSearch(); },
        [this]() -> QCoro::Task<> { co_await m_controller.onResetSearch(); });
    return bar.bar();
}

// Ties one field to one controller observable. The controller goes in as a QPointer, which turns
// null if it is destroyed first, and the binding's subscriptions join the others in
// m_subscriptions.
void PatientWidget::bindField(InputSearchField* field, Observable<QString>& text)
{
    bindFilterField(field, text, QPointer<QObject>(&m_controller), this, m_subscriptions);
}

// Throws all rows away and makes new ones from the state; nothing is patched in place, so a
// changed check mark shows up only through a new patientList notification.
void PatientWidget::rebuildRows()
{
    // takeAt(0) returns null once the layout is empty, which ends the loop. The stretch added at
    // the end of the last run is removed here too; it has no widget, hence the inner test.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A rebuild can be set off from a row's own tap or checkbox handler, so the row must
            // outlive that handler. Deleting it at once would destroy the sender in mid-call.
            widget->deleteLater();
        }
        // takeAt passes ownership of the item to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    const std::vector<TableColumns>& columns = pickerPatientColumns();
    const std::vector<PatientModel>& patients = m_controller.state().patientList.get();
    const int rowHeight = px(AppScale::balanced(60, 42, 60));
    // The row callbacks hold this guarded pointer and a copy of the id, not a reference to the
    // patient, because the list they came from can be replaced while a callback is still alive.
    const QPointer<PatientSessionPickerController> controller(&m_controller);
    int position = 0;
    for (const PatientModel& patient : patients) {
        const std::int64_t id = patient.id;
        AppCheckboxOptions checkOptions;
        checkOptions.value = patient.isChecked;
        checkOptions.onChanged = [controller, id](bool value) {
            if (controller) {
                controller->checkPatient(id, value);
            }
        };
        auto* check = new AppCheckbox(checkOptions);
        check->setObjectName(QStringLiteral("patientCheckbox"));
        std::vector<QWidget*> cells = {
            buildTableWidget(check, columns[0]),
            buildTableData(QString::number(++position), columns[1]),
            buildTableData(patient.name, columns[2]),
            buildTableData(genderDisplayText(patient.gender), columns[3]),
            buildTableData(patient.patientNumber, columns[4]),
            buildTableData(dateutil::formatTimeIso(patient.latestExperimentTime), columns[5]),
            buildTableData(QString::number(patient.dataSessionCount), columns[6]),
            buildTableData(patient.remark, columns[7]),
        };
        auto* cellsRow = new TableRow(columns, std::move(cells));
        DebouncedInkWellOptions tapOptions;
        tapOptions.throttle = std::chrono::milliseconds(200);
        // A tap on the row checks the patient; only the checkbox unchecks it.
        tapOptions.onTap = [controller, id] {
            if (controller) {
                controller->checkPatient(id, true);
            }
        };
        auto* well = new DebouncedInkWell(cellsRow, tapOptions);
        well->setObjectName(QStringLiteral("patientRow"));
        auto* row = new PatientRow;
        auto* rowLayout = new QVBoxLayout(row);
        // The bottom margin of 1 keeps the line drawn by PatientRow clear of the ink well.
        rowLayout->setContentsMargins(0, 0, 0, 1);
        rowLayout->addWidget(well);
        row->setFixedHeight(rowHeight);
        m_rowsLayout->addWidget(row);
    }
    // Takes up the spare height, so three patients in a tall viewport stay at the top instead of
    // being spread out.
    m_rowsLayout->addStretch(1);
    syncBody();
}

// Loading and emptiness are handled separately: with an empty list during a search, the table is
// set to loading while the empty view is already the current page beneath. The list is also read
// on a loading change, so either notification leaves the body consistent.
void PatientWidget::syncBody()
{
    const bool loading = m_controller.state().patientLoading.get();
    m_table->setLoading(loading);
    const bool empty = m_controller.state().patientList.get().empty();
    m_bodyStack->setCurrentWidget(empty ? m_empty : static_cast<QWidget*>(m_scroll));
}

// Children are painted after their parent, so what is drawn here lies behind the search bar.
void PatientWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    paintFilterBarPanel(this, m_searchBar);
}

// The callbacks hold a guarded pointer and do nothing once the controller is gone. The coroutine
// lambdas read their capture only before they suspend in co_await, so nothing depends on the
// closure afterwards.
PatientPager::PatientPager(PatientSessionPickerController& controller, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("patientPagerSlot"));
    const QPointer<PatientSessionPickerController> self(&controller);
    // The callbacks are told apart by position: the first passes 2 to handlePageChange and the
    // second passes 1, so swapping them would swap the page moves.
    m_pager = litePagerWidget(
        [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->handlePageChange(2);
            }
        },
        [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->handlePageChange(1);
            }
        },
        controller.state().pager.get(),
        [self](std::int64_t index) {
            if (self) {
                detach(self->jumpToPage(index));
            }
        });
    m_pager->setObjectName(QStringLiteral("patientPager"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pager);
    PatientSessionPickerState& state = controller.state();
    m_subscriptions.push_back(state.pager.listen([this](const PagerModel& pager) { m_pager->setModel(pager); }));
    m_subscriptions.push_back(state.patientLoading.listen([this](bool loading) { m_pager->setVisible(!loading); }));
    // Sets the starting visibility from the current state; the listener above deals with later
    // changes.
    m_pager->setVisible(!state.patientLoading.get());
}

} // namespace qv
