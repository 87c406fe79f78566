/*
 * Builds a two-column form for binding a patient to a device: entry fields on the left, a
 * searchable, paged patient table on the right. Choosing a row copies that patient into the fields
 * through selectPatientForEdit, while clearing it lets a new patient be typed in. The current
 * choice is held in m_selectedPatient, and the refresh methods bring the title, table and pager in
 * line with it and with the loading flag. Confirming runs validation, builds the patient, asks the
 * user, and then closes the enclosing dialog with a DeviceSetResult as a map. Loading and
 * confirming are coroutines, so they check that the widget still exists after each wait.
 */
#include "device_set_widget.h"

#include "common/apis/patient_api.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/gender_display.h"
#include "common/utils/input_formatters.h"
#include "common/utils/input_validators.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/device_card_images.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/field_formatters.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_body_view.h"
#include "common/widgets/table/table_shell.h"
#include "common/widgets/toast_service.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <cmath>

namespace qv {

namespace {

// Scales a design width to the current screen. Callers cast the result to int, which cuts off the
// fraction: 66.7 becomes 66.
double w(double value)
{
    return AppScale::w(value);
}

double h(double value)
{
    return AppScale::h(value);
}

// Makes the bold label at the start of a row. Its fixed width makes the inputs beside the labels
// begin at the same x position.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(static_cast<int>(w(160)));
    label->setFont(AppTheme::font(AppScale::font(24, 12), QFont::Bold));
    label->setStyleSheet(QStringLiteral("color:#333333;"));
    return label;
}

// A white rounded surface; the dialog frame shows it as the card.
class DeviceSetCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Fills the rounded shape without an outline. The corners outside the curve are left
    // unpainted, so whatever lies behind the card shows there.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect(), AppScale::r(20), AppScale::r(20));
    }
};

} // namespace

// The column order set here must match the cells refreshList appends; the first column holds the
// select button. The form and list are built before anything is filled in, because
// selectPatientForEdit and getPatients use widgets from them.
DeviceSetWidget::DeviceSetWidget(RoomModel room, DeviceModel device, QWidget* parent)
    : QWidget(parent)
    , m_room(std::move(room))
    , m_device(std::move(device))
    , m_columns({{QStringLiteral("操作"), 1, 180},
                 {QStringLiteral("病例编号"), 1, 0},
                 {QStringLiteral("姓名"), 1, 140},
                 {QStringLiteral("性别"), 1, 140},
                 {QStringLiteral("出生年月"), 1, 180}})
{
    setObjectName(QStringLiteral("deviceSetWidget"));
    setFixedSize(static_cast<int>(w(2000)), static_cast<int>(h(1100)));
    auto* card = new DeviceSetCard(this);
    // The card takes its geometry once, from a size already fixed above, so it needs no resize
    // handling.
    card->setGeometry(rect());
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(
        static_cast<int>(w(40)), static_cast<int>(h(30)), static_cast<int>(w(40)), static_cast<int>(h(30)));
    row->setSpacing(static_cast<int>(w(30)));
    row->addWidget(buildForm(), 1);
    row->addWidget(buildList(), 1);

    setTextUnformatted(m_bedNumberField, m_device.bedNumber.value_or(QString()));
    setTextUnformatted(m_remarkField, m_device.remark.value_or(QString()));
    // A device that already has a patient opens with that patient in the form, as if the row had
    // been chosen in the table.
    if (m_device.patient) {
        selectPatientForEdit(*m_device.patient);
    }
    refreshTitle();
    refreshList();
    detach(getPatients());
}

DeviceSetWidget::~DeviceSetWidget() = default;

// Appends a row of caption and input to the form and returns the input. The form must already have
// a layout, and rows appear in the order of the calls. The key becomes the input's object name.
QLineEdit* DeviceSetWidget::addField(QWidget* form, const QString& captionText, const QString& hint, const QString& key)
{
    auto* row = new QWidget(form);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption(captionText, row));
    auto* field = new QLineEdit(row);
    field->setObjectName(key);
    field->setPlaceholderText(hint);
    field->setFixedHeight(static_cast<int>(h(80)));
    field->setFont(AppTheme::font(AppScale::font(24, 12)));
    field->setStyleSheet(QStringLiteral("QLineEdit{background:#F5F6FA;border:1px solid #E4E6ED;border-radius:8px;"
                                        "padding:0 12px;} QLineEdit:read-only{color:#8A8A8A;}"));
    layout->addWidget(field, 1);
    form->layout()->addWidget(row);
    return field;
}

// Builds the title row, the scrolling fields and the two buttons, and stores the widgets that
// later methods read or refresh. The gender and room rows are not made by addField, so their place
// in the form comes from being added between its calls.
QWidget* DeviceSetWidget::buildForm()
{
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(h(20)));

    auto* titleRow = new QWidget(column);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(titleRow);
    m_title->setObjectName(QStringLiteral("deviceSetTitleLabel"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(AppTheme::font(AppScale::font(32, 16), QFont::Bold));
    // Balances the 48 wide clear button or picture on the right, so the title stays roughly
    // centred. refreshTitle shows one of those two at a time.
    titleLayout->addSpacing(static_cast<int>(w(48)));
    titleLayout->addWidget(m_title, 1);
    auto* clearIcon = new QLabel(QStringLiteral("✕"));
    clearIcon->setAlignment(Qt::AlignCenter);
    clearIcon->setFont(AppTheme::font(AppScale::font(28, 14), QFont::Bold));
    auto* clearButton = new DebouncedInkWell(clearIcon, {}, titleRow);
    clearButton->setObjectName(QStringLiteral("deviceSetClearPatientButton"));
    clearButton->setToolTip(QStringLiteral("清空病人"));
    clearButton->setFixedSize(static_cast<int>(w(48)), static_cast<int>(w(48)));
    clearButton->setOnTap([this] { clearSelectedPatient(); });
    m_clearButton = clearButton;
    m_editPicture = new QLabel(titleRow);
    m_editPicture->setObjectName(QStringLiteral("deviceSetEditPatientPicture"));
    m_editPicture->setPixmap(
        deviceCardImage(QStringLiteral("edit_patient.png"))
            .scaled(static_cast<int>(w(48)), static_cast<int>(w(48)), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    titleLayout->addWidget(clearButton);
    titleLayout->addWidget(m_editPicture);
    layout->addWidget(titleRow);

    auto* scroll = new QScrollArea(column);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area and its viewport stay unfilled so that the white card shows through behind
    // the fields.
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* form = new QWidget(scroll);
    form->setAutoFillBackground(false);
    // The layout has to exist before the first addField call, which reaches it through
    // form->layout().
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setSpacing(static_cast<int>(h(24)));
    formLayout->setContentsMargins(0, 0, 0, 0);

    m_patientNumberField = addField(form,
                                    QStringLiteral("病人编号"),
                                    QStringLiteral("输入病人编号"),
                                    QStringLiteral("device-set-patient-number-field"));
    installFieldEditRules(m_patientNumberField, {.formatters = patientNumberInputFormatters(true), .maxLength = 20});
    m_nameField = addField(
        form, QStringLiteral("姓  名"), QStringLiteral("输入姓名"), QStringLiteral("device-set-patient-name-field"));
    installFieldEditRules(m_nameField, {.maxLength = 20});
    m_birthDayField = addField(form,
                               QStringLiteral("出生年月"),
                               QStringLiteral("输入出生日期"),
                               QStringLiteral("device-set-patient-birthday-field"));
    // This is a hint for on-screen keyboards and does not itself stop other characters from being
    // typed; the edit rules below handle the text.
    m_birthDayField->setInputMethodHints(Qt::ImhDigitsOnly);
    installFieldEditRules(m_birthDayField,
                          {.formatters = {std::make_shared<YearMonthDayInputFormatter>()}, .maxLength = 10});

    auto* genderRow = new QWidget(form);
    auto* genderLayout = new QHBoxLayout(genderRow);
    genderLayout->setContentsMargins(0, 0, 0, 0);
    genderLayout->addWidget(caption(QStringLiteral("性  别"), genderRow));
    std::vector<DropdownItem> items;
    for (const GenderModel& option : GenderModel::editorOptions()) {
        // The id is stored as qint64, the same type used for the initial value and in setGender,
        // so the dropdown handles one value type throughout.
        items.push_back(buildDropdownTextItem(option.name, QVariant::fromValue<qint64>(option.id)));
    }
    m_genderDropdown = new AppDropdown(
        std::move(items),
        QStringLiteral("请选择性别"),
        [this](const QVariant& value) { setGender(value.toLongLong()); },
        QVariant::fromValue<qint64>(m_gender),
        {},
        genderRow);
    m_genderDropdown->setObjectName(QStringLiteral("device-set-gender-dropdown-field"));
    m_genderDropdown->setFixedHeight(static_cast<int>(h(80)));
    genderLayout->addWidget(m_genderDropdown, 1);
    formLayout->addWidget(genderRow);

    auto* roomRow = new QWidget(form);
    auto* roomLayout = new QHBoxLayout(roomRow);
    roomLayout->setContentsMargins(0, 0, 0, 0);
    roomLayout->addWidget(caption(QStringLiteral("房间号"), roomRow));
    auto* roomNumber = new QLabel(m_room.roomNumber, roomRow);
    roomNumber->setObjectName(QStringLiteral("deviceSetRoomNumberLabel"));
    // Plain text keeps a room number containing markup characters literal; by default QLabel would
    // guess and might render it as rich text.
    roomNumber->setTextFormat(Qt::PlainText);
    roomNumber->setFixedHeight(static_cast<int>(h(80)));
    roomNumber->setFont(AppTheme::font(AppScale::font(24, 12)));
    roomLayout->addWidget(roomNumber, 1);
    formLayout->addWidget(roomRow);

    m_bedNumberField = addField(
        form, QStringLiteral("床位号"), QStringLiteral("输入床位号"), QStringLiteral("device-set-bed-number-field"));
    installFieldEditRules(m_bedNumberField, {.maxLength = 20});
    m_remarkField =
        addField(form, QStringLiteral("备  注"), QStringLiteral("输入备注"), QStringLiteral("device-set-remark-field"));
    installFieldEditRules(m_remarkField, {.maxLength = 20});
    formLayout->addStretch(1);

    // Enter moves on to the next entry; in the remark it ends editing.
    const std::vector<QLineEdit*> order = {
        m_patientNumberField, m_nameField, m_birthDayField, m_bedNumberField, m_remarkField};
    // The loop stops one short of the end because the last field has no successor: five fields
    // give four connections. The gender dropdown is not in this list, so Enter goes from the birth
    // date straight to the bed number.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QLineEdit* next = order[i + 1];
        connect(order[i], &QLineEdit::returnPressed, next, [next] { next->setFocus(Qt::TabFocusReason); });
    }
    connect(m_remarkField, &QLineEdit::returnPressed, m_remarkField, [this] { m_remarkField->clearFocus(); });
    QWidget::setTabOrder(m_patientNumberField, m_nameField);
    QWidget::setTabOrder(m_nameField, m_birthDayField);
    // Unlike Enter, Tab does stop at the gender dropdown. Each call links one pair, so a new field
    // must be linked to both its neighbours to keep the chain whole.
    QWidget::setTabOrder(m_birthDayField, m_genderDropdown);
    QWidget::setTabOrder(m_genderDropdown, m_bedNumberField);
    QWidget::setTabOrder(m_bedNumberField, m_remarkField);

    // QScrollArea expects the widget's layout to be in place before the widget is handed over, so
    // this comes after the rows are built.
    scroll->setWidget(form);
    layout->addWidget(scroll, 1);

    auto* buttons = new QWidget(column);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    // Closes the dialog without passing a result map, unlike submit.
    auto* cancel = new DeviceButton({.onPressed = [this] { AppModalDialog::closeEnclosing(this); },
                                     .width = 400,
                                     .height = 80,
                                     .backgroundColor = QColor(0xAA, 0xAA, 0xAA),
                                     .text = QStringLiteral("取消"),
                                     .fontSize = 24},
                                    buttons);
    cancel->setObjectName(QStringLiteral("deviceSetCancelButton"));
    // The handler returns a task that finishes when submit does, which includes the time the
    // confirmation question is open.
    auto* confirm = new DeviceButton({.onPressed = [this]() -> QCoro::Task<> { co_await submit(); },
                                      .width = 400,
                                      .height = 80,
                                      .backgroundColor = AppTheme::kPrimaryColor,
                                      .text = QStringLiteral("确定"),
                                      .fontSize = 24},
                                     buttons);
    confirm->setObjectName(QStringLiteral("deviceSetConfirmButton"));
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(cancel);
    buttonLayout->addSpacing(static_cast<int>(w(40)));
    buttonLayout->addWidget(confirm);
    buttonLayout->addStretch(1);
    layout->addWidget(buttons);
    return column;
}

// Builds the search row, the patient table with its loading view, and the pager. Nothing is loaded
// here; the constructor starts the first load once the whole widget stands.
QWidget* DeviceSetWidget::buildList()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(h(20)));

    auto* searchRow = new QWidget(panel);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->addWidget(caption(QStringLiteral("病人编号"), searchRow));
    m_searchField = new QLineEdit(searchRow);
    m_searchField->setObjectName(QStringLiteral("deviceSetSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("输入病人编号"));
    m_searchField->setFixedHeight(static_cast<int>(h(60)));
    m_searchField->setStyleSheet(
        QStringLiteral("QLineEdit{background:#F5F6FA;border:1px solid #E4E6ED;border-radius:8px;padding:0 12px;}"));
    installFieldEditRules(m_searchField, {.formatters = patientNumberInputFormatters(false)});
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { onSearchPatients(); });
    searchLayout->addWidget(m_searchField, 1);
    auto* search = new DeviceButton(
        {.onPressed = [this] { onSearchPatients(); }, .width = 120, .height = 44, .text = QStringLiteral("查询")},
        searchRow);
    search->setObjectName(QStringLiteral("deviceSetSearchButton"));
    searchLayout->addWidget(search);
    layout->addWidget(searchRow);

    m_model = new QStandardItemModel(0, static_cast<int>(m_columns.size()), this);
    m_table = new TableBodyView(m_columns);
    m_table->setObjectName(QStringLiteral("deviceSetPatientTable"));
    m_table->setModel(m_model);
    m_table->setRowHeight(static_cast<int>(h(80)));
    m_listStack = new QStackedWidget(panel);
    // The order in the stack matters: the table is index 0 and the loading view index 1, and
    // refreshList switches between them by these numbers.
    m_listStack->addWidget(tablePatient(m_columns, m_table));
    auto* loading = new TableLoadingView(m_listStack);
    loading->setObjectName(QStringLiteral("deviceSetLoadingView"));
    m_listStack->addWidget(loading);
    layout->addWidget(m_listStack, 1);

    // The first callback sends code 2, the next page, and the second sends code 1, the previous
    // page, matching the codes in handlePageChange.
    m_pagerWidget = litePagerWidget([this] { handlePageChange(2); },
                                    [this] { handlePageChange(1); },
                                    m_pager,
                                    [this](std::int64_t index) { jumpToPage(index); });
    m_pagerWidget->setParent(panel);
    m_pagerWidget->setObjectName(kPagerKey);
    layout->addWidget(m_pagerWidget);
    return panel;
}

// An id of 0 means no patient is chosen. clearSelectedPatient relies on a default PatientModel
// having that id.
bool DeviceSetWidget::hasSelectedPatient() const
{
    return m_selectedPatient.id != 0;
}

// The room's ward comes first, whatever the user's role: a room in ward 3 gives 3. Without a room
// ward, the user's own ward is used, except that a SuperAdmin gets 0. The result is also 0 when no
// UserStore is registered, which is checked before the store is touched.
std::int64_t DeviceSetWidget::resolvePatientWardId() const
{
    if (m_room.wardId > 0) {
        return m_room.wardId;
    }
    if (!registry().isRegistered<UserStore>()) {
        return 0;
    }
    const auto& profile = UserStore::to().profile.get();
    return profile.roles.contains(QStringLiteral("SuperAdmin")) ? 0 : profile.wardId;
}

// Loads the page at m_pager.pageIndex for the current search text and ward, then redraws the list.
// One load runs at a time: a call made meanwhile returns at once. The flag is set before the first
// wait, so the loading view appears straight away.
QCoro::Task<> DeviceSetWidget::getPatients()
{
    if (m_isLoadingPatients) {
        co_return;
    }
    // The widget can be destroyed while the coroutine is suspended. This pointer lives in the
    // coroutine and turns null in that case, so it must be tested after each wait before a member
    // is used.
    const QPointer<DeviceSetWidget> self(this);
    const QString search = m_searchField->text().trimmed();
    const std::int64_t wardId = resolvePatientWardId();
    m_isLoadingPatients = true;
    refreshList();
    QElapsedTimer stopwatch;
    stopwatch.start();
    const std::chrono::milliseconds minimum = m_minimumLoading;

    PagerResponseModel<PatientModel> page;
    try {
        page = co_await PatientAPI::getUnsetPatients(search, m_pager.pageIndex, m_pager.pageSize, wardId);
    } catch (const std::exception&) {
        // A failed request continues with a default response, so the loading state still ends
        // instead of staying on screen.
        page = {};
    }
    if (!self) {
        co_return;
    }
    m_pager.total = page.total;
    // Dividing as double and rounding up counts a part-filled last page: 21 patients at 10 per
    // page give 2.1, hence 3 pages. A total of zero or less gives 0 pages.
    m_pager.pageCount =
        page.total <= 0 ? 0 : static_cast<std::int64_t>(std::ceil(double(page.total) / double(m_pager.pageSize)));
    m_patients = std::move(page.list);

    const auto elapsed = std::chrono::milliseconds(stopwatch.elapsed());
    // Keeps the loading view up for the minimum time so a quick answer does not make it flicker.
    // With a minimum of 500 ms and 120 ms elapsed, it waits another 380 ms. The flag stays set
    // meanwhile, so a refreshList in between still shows loading.
    if (elapsed < minimum) {
        co_await QCoro::sleepFor(minimum - elapsed);
    }
    if (!self) {
        co_return;
    }
    // Must be cleared before refreshList, which otherwise shows the loading view and adds no rows.
    m_isLoadingPatients = false;
    refreshList();
}

// Code 1 goes back and code 2 forward, on a zero-based index. At either end the index stays put:
// with 3 pages, index 2 fails 2 < 2, and with 0 pages, index 0 fails 0 < -1. The current page is
// then simply requested again.
void DeviceSetWidget::handlePageChange(int code)
{
    if (code == 1 && m_pager.pageIndex > 0) {
        m_pager.pageIndex -= 1;
    } else if (code == 2 && m_pager.pageIndex < m_pager.pageCount - 1) {
        m_pager.pageIndex += 1;
    }
    detach(getPatients());
}

// Takes a zero-based index and uses it as given, without clamping it to the page count.
void DeviceSetWidget::jumpToPage(std::int64_t pageIndex)
{
    m_pager.pageIndex = pageIndex;
    detach(getPatients());
}

// Returns to the first page, because the old index belongs to the previous search and may lie past
// the end of the new results.
void DeviceSetWidget::onSearchPatients()
{
    m_pager.pageIndex = 0;
    detach(getPatients());
}

// Makes the patient the current choice and overwrites the patient fields, leaving bed number and
// remark alone. A patient with id 0 fills the fields too but does not count as selected, so its
// number stays editable.
void DeviceSetWidget::selectPatientForEdit(const PatientModel& patient)
{
    m_selectedPatient = patient;
    setTextUnformatted(m_patientNumberField, patient.patientNumber);
    setTextUnformatted(m_nameField, patient.name);
    setTextUnformatted(m_birthDayField, patient.birthDay);
    setGender(patient.gender);
    refreshTitle();
    refreshList();
}

// Empties the patient fields and unlocks the number for a new entry. The device's own record is
// untouched, so the title and the confirmation wording do not change.
void DeviceSetWidget::clearSelectedPatient()
{
    m_selectedPatient = PatientModel{};
    m_patientNumberField->clear();
    m_nameField->clear();
    m_birthDayField->clear();
    setGender(0);
    refreshTitle();
    refreshList();
}

// Keeps m_gender and the dropdown equal, with 0 standing for no choice. The dropdown's callback
// also lands here; the comparison avoids writing back a value it already shows. The null check
// covers a call before the dropdown has been assigned.
void DeviceSetWidget::setGender(std::int64_t gender)
{
    m_gender = gender;
    if (m_genderDropdown != nullptr && m_genderDropdown->value().toLongLong() != gender) {
        m_genderDropdown->setValue(QVariant::fromValue<qint64>(gender));
    }
}

// Judged by the device as it was passed in, not by the current selection. Choosing another patient
// in the table therefore still counts as editing, and a device whose roomId differs from this room
// counts as a new entry.
bool DeviceSetWidget::isEditingBoundPatient() const
{
    return m_device.patient && m_device.patient->id > 0 && m_device.roomId == m_room.id;
}

QString DeviceSetWidget::titleText() const
{
    return isEditingBoundPatient() ? QStringLiteral("编辑病人信息") : QStringLiteral("录入信息");
}

QString DeviceSetWidget::confirmTitle() const
{
    return isEditingBoundPatient() ? QStringLiteral("确认编辑") : QStringLiteral("确认录入");
}

// For a new entry the text names the patient number, name and room, taken from the patient built
// for submission rather than from the fields.
QString DeviceSetWidget::confirmMessage(const PatientModel& patient) const
{
    if (isEditingBoundPatient()) {
        return QStringLiteral("确认保存病人信息并更新设备绑定吗？");
    }
    return QStringLiteral("你确定要录入病例「") + patient.patientNumber + QStringLiteral("(") + patient.name
           + QStringLiteral(")」至房间「") + m_room.roomNumber + QStringLiteral("」吗？");
}

// Returns the message for the first problem, checked in the order number, name, birth date,
// gender, or nothing when the form passes. The number is skipped for a selected patient, because
// its field is read-only and the stored number is used.
std::optional<QString> DeviceSetWidget::validatePatientForSubmit() const
{
    if (!hasSelectedPatient()) {
        if (auto message = duValidatePatientNumber(m_patientNumberField->text().trimmed())) {
            return message;
        }
    }
    if (m_nameField->text().trimmed().isEmpty()) {
        return QStringLiteral("请输入姓名");
    }
    if (auto message = duValidateBirthDay(m_birthDayField->text().trimmed(), QStringLiteral("请输入出生日期"))) {
        return message;
    }
    if (m_gender == 0) {
        return QStringLiteral("请选择性别");
    }
    return std::nullopt;
}

// Starts from the selected record, or from an empty one for a new patient, and applies the form's
// values on top through copyWith. Call it after validation, as it checks nothing itself.
PatientModel DeviceSetWidget::buildPatientForSubmit() const
{
    const PatientModel& selected = m_selectedPatient;
    PatientModel::Changes changes;
    // A ward already on the patient wins; otherwise the fallback applies: a patient with ward 0 in
    // a room of ward 3 gets 3. A blank ward name is likewise replaced by the room's.
    changes.wardId = selected.wardId >= 1 ? selected.wardId : resolvePatientWardId();
    changes.wardName = selected.wardName.trimmed().isEmpty() ? m_room.wardName : selected.wardName;
    // A typed number is normalised, so " ab12 " becomes "AB12". A selected patient keeps the
    // stored number exactly.
    changes.patientNumber =
        hasSelectedPatient() ? selected.patientNumber : m_patientNumberField->text().trimmed().toUpper();
    changes.name = m_nameField->text().trimmed();
    changes.birthDay = m_birthDayField->text().trimmed();
    changes.gender = m_gender;
    return selected.copyWith(changes);
}

// Both sides are trimmed, so "Li " against a stored "Li" is no change. The patient number is not
// compared since it cannot be edited for a selected patient.
bool DeviceSetWidget::isPatientFormChanged() const
{
    if (!hasSelectedPatient()) {
        return true;
    }
    return m_nameField->text().trimmed() != m_selectedPatient.name.trimmed()
           || m_birthDayField->text().trimmed() != m_selectedPatient.birthDay.trimmed()
           || m_gender != m_selectedPatient.gender;
}

// False for a selected patient whose name, birth date and gender are as stored; such a patient can
// be bound without saving it first.
bool DeviceSetWidget::shouldSavePatientInfo() const
{
    return !hasSelectedPatient() || isPatientFormChanged();
}

// Validation comes first, so the question is not asked for an incomplete form. A refusal leaves
// the dialog open with the entries intact.
QCoro::Task<> DeviceSetWidget::submit()
{
    if (auto message = validatePatientForSubmit()) {
        ToastService::error(*message, this);
        co_return;
    }
    // Built before the question is shown, so the patient named in the text is the very one handed
    // back.
    const PatientModel patient = buildPatientForSubmit();
    const QPointer<DeviceSetWidget> self(this);
    const bool confirmed = co_await showConfirmDialog(this, confirmMessage(patient), confirmTitle());
    if (!self || !confirmed) {
        co_return;
    }
    DeviceSetResult result;
    result.patient = patient;
    result.shouldSavePatientInfo = shouldSavePatientInfo();
    result.bedNumber = m_bedNumberField->text().trimmed();
    result.remark = m_remarkField->text().trimmed();
    // The map travels through the dialog as a QVariant; DeviceSetResult::fromVariant turns it back
    // on the receiving side.
    AppModalDialog::closeEnclosing(this, result.toMap());
}

// Call after each change of m_selectedPatient. It locks the patient number while a patient is
// selected, which validation and buildPatientForSubmit rely on when they use the stored number.
void DeviceSetWidget::refreshTitle()
{
    m_title->setText(titleText());
    m_clearButton->setVisible(hasSelectedPatient());
    m_editPicture->setVisible(!hasSelectedPatient());
    m_patientNumberField->setReadOnly(hasSelectedPatient());
}

// Hands over the current paging values and hides the pager during a load, so pages cannot be
// turned from it until the answer is in.
void DeviceSetWidget::refreshPager()
{
    m_pagerWidget->setModel(m_pager);
    m_pagerWidget->setVisible(!m_isLoadingPatients);
}

// Rebuilds the table from m_patients, and is also run on a selection change so that the
// highlighted button moves. Before buildList has created the model it does nothing; during a load
// it leaves the table empty behind the loading view.
void DeviceSetWidget::refreshList()
{
    if (m_model == nullptr) {
        return;
    }
    m_listStack->setCurrentIndex(m_isLoadingPatients ? 1 : 0);
    refreshPager();
    // Dropped before the rows go, because removing rows also discards the widgets set on them and
    // the stored pointers would outlive their buttons.
    m_selectButtons.clear();
    // Removing rows keeps the model's columns, which clear() would drop as well.
    m_model->removeRows(0, m_model->rowCount());
    if (m_isLoadingPatients) {
        return;
    }
    for (const PatientModel& patient : m_patients) {
        QList<QStandardItem*> cells;
        // The cells follow the order of m_columns. The first stays blank because the select button
        // is laid over it below.
        cells << new QStandardItem() << new QStandardItem(patient.patientNumber) << new QStandardItem(patient.name)
              << new QStandardItem(genderDisplayText(patient.gender)) << new QStandardItem(patient.birthDay);
        m_model->appendRow(cells);
    }
    for (int row = 0; row < static_cast<int>(m_patients.size()); ++row) {
        // Copied so that the button's handler keeps its own patient: pressing it rebuilds this
        // table, and a later load replaces m_patients.
        const PatientModel patient = m_patients[static_cast<std::size_t>(row)];
        const bool isSelected = hasSelectedPatient() && patient.id == m_selectedPatient.id;
        auto* cell = new QWidget();
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        auto* select =
            new DeviceButton({.onPressed = [this, patient] { selectPatientForEdit(patient); },
                              .width = 100,
                              .height = 50,
                              .backgroundColor = isSelected ? AppTheme::kPrimaryColor : QColor(Qt::transparent),
                              .borderColor = isSelected ? std::nullopt : std::optional(AppTheme::kPrimaryColor),
                              .text = QStringLiteral("选择"),
                              .textColor = isSelected ? QColor(Qt::white) : AppTheme::kPrimaryColor},
                             cell);
        select->setObjectName(QStringLiteral("deviceSetSelectButton"));
        cellLayout->addWidget(select, 0, Qt::AlignCenter);
        // setIndexWidget needs a valid index, so the row must already be in the model. The view
        // takes ownership of the cell, which was created without a parent.
        m_table->setIndexWidget(m_model->index(row, 0), cell);
        m_selectButtons.push_back(select);
    }
}

} // namespace qv
