/*
 * Builds the form that adds or edits a device and turns its input into a record to save. The
 * constructor creates the ward row, the number and name fields and the frame around them from its
 * own copy of the device. The frame's confirm action runs confirm(), which stops if the form or
 * the ward is not ready, else fills a fresh record and hands it to the save callback with a
 * guarded pointer to the frame. The chosen ward travels through selectedWardId, which the ward row
 * writes and confirm() reads. Closing the dialog is left to the callback.
 */
#include "device_edit_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/input_formatters.h"
#include "common/utils/input_validators.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"

#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {

namespace {

// Device SNs are printable ASCII without the space.
const QString kDeviceSnInputPattern = QStringLiteral("[!-~]");

} // namespace

bool DeviceEditPage::hasRoomOrPatientBinding(const DeviceModel& device)
{
    // A device with id 0 is not saved yet and counts as unbound, whatever room or patient it
    // carries.
    if (device.id == 0) {
        return false;
    }
    const std::int64_t roomId = device.roomId.value_or(0);
    std::int64_t patientId = 0;
    // A patient id that is present wins even when it is 0: with patientId 0 and a nested patient 7
    // the result is 0, thus no patient. The nested patient is read just when the id is absent.
    if (device.patientId.has_value()) {
        patientId = *device.patientId;
    } else if (device.patient.has_value()) {
        patientId = device.patient->id;
    }
    return roomId >= 1 || patientId >= 1;
}

bool DeviceEditPage::canEditWard(const DeviceModel& device, bool superAdmin)
{
    return superAdmin && !hasRoomOrPatientBinding(device);
}

// The manager id is read from m_device because the parameter has been moved from by then. This
// relies on m_device being declared before m_managerId, as members are initialised in declaration
// order.
DeviceEditPage::DeviceEditPage(DeviceModel device,
                               SaveAction onSave,
                               std::vector<WardModel> wardOptions,
                               QWidget* parent)
    : QWidget(parent)
    , m_device(std::move(device))
    , m_onSave(std::move(onSave))
    , m_wardOptions(std::move(wardOptions))
    , m_managerId(m_device.managerUserId.value_or(0))
{
    setObjectName(QStringLiteral("deviceEditPage"));
    const std::int64_t wardId = m_device.wardId.value_or(0);
    const bool offered = std::any_of(
        m_wardOptions.begin(), m_wardOptions.end(), [wardId](const WardModel& ward) { return ward.id == wardId; });
    // A ward that is not among the options is dropped to 0: a device of ward 5 with options 1 and
    // 2 starts with no ward chosen. The name shown beside it is still the device's own.
    selectedWardId.set(offered ? wardId : 0);
    selectedWardName.set(m_device.wardName.value_or(QString()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppScale::gap(24, 12)));

    // Without ward options neither form of the ward row is built, both ward accessors stay null
    // and selectedWardId stays 0.
    if (!m_wardOptions.empty()) {
        if (canEditWard(m_device, admin::isSuperAdmin())) {
            QWidget* row = admin::wardChoiceRow(QStringLiteral("所在科室"),
                                                QStringLiteral("deviceWardDropdown"),
                                                m_wardOptions,
                                                selectedWardId.get(),
                                                true,
                                                [this](std::int64_t id, const QString& name) {
                                                    // The choice is written to the observables and to
                                                    // the form's copy of the device. The saved record
                                                    // takes its ward from selectedWardId.
                                                    selectedWardId.set(id);
                                                    selectedWardName.set(name);
                                                    m_device.wardId = id;
                                                    m_device.wardName = name;
                                                });
            // The helper returns the whole labelled row, so the dropdown is looked up inside it
            // for wardDropdown().
            m_ward = row->findChild<AppDropdown*>();
            column->addWidget(row);
        } else {
            const std::int64_t shownId = selectedWardId.get();
            const auto ward = std::find_if(
                m_wardOptions.begin(), m_wardOptions.end(), [shownId](const WardModel& w) { return w.id == shownId; });
            // When the id matches no option, the label falls back to the field's title.
            m_readOnlyWard = new QLabel(ward != m_wardOptions.end() ? ward->name : QStringLiteral("所在科室"));
            m_readOnlyWard->setObjectName(QStringLiteral("deviceReadOnlyWard"));
            // Ward names are data: as plain text, a name with markup characters shows them as they
            // are instead of being rendered.
            m_readOnlyWard->setTextFormat(Qt::PlainText);
            m_readOnlyWard->setAccessibleName(QStringLiteral("所在科室"));
            m_readOnlyWard->setAccessibleDescription(QStringLiteral("只读"));
            m_readOnlyWard->setFixedHeight(px(AppScale::balanced(56, 40, 56)));
            m_readOnlyWard->setContentsMargins(px(AppScale::w(20)), 0, px(AppScale::w(20)), 0);
            QFont font = m_readOnlyWard->font();
            // The scaled font never goes below 12 pixels.
            font.setPixelSize(std::max(12, px(AppScale::sp(20))));
            m_readOnlyWard->setFont(font);
            m_readOnlyWard->setStyleSheet(
                QStringLiteral("QLabel { background: #EEF0F3; color: #8A8F99; border-radius: %1px; }")
                    .arg(px(AppScale::r(10))));
            column->addWidget(admin::labelledRow(QStringLiteral("所在科室"), m_readOnlyWard));
        }
    }

    InputFieldOptions numberOptions;
    numberOptions.keyboardType = KeyboardType::VisiblePassword;
    numberOptions.textCapitalization = TextCapitalization::Characters;
    numberOptions.autocorrect = false;
    numberOptions.enableSuggestions = false;
    numberOptions.autofocus = true;
    // The pattern matches one character from "!" (0x21) to "~" (0x7E), so it filters what may be
    // typed. Whether the whole text is a valid number is the validator's question.
    numberOptions.inputFormatters = {std::make_shared<FilteringTextInputFormatter>(
        QRegularExpression(kDeviceSnInputPattern), FilteringTextInputFormatter::Mode::Allow)};
    numberOptions.validator = [](const QString& text) { return duValidateDeviceSn(text); };
    m_deviceNumber = buildInputField(20, QStringLiteral("设备编号"), numberOptions);
    m_deviceNumber->setObjectName(QStringLiteral("deviceNumberField"));
    m_deviceNumber->setLoadedText(m_device.deviceNumber);
    // SNs are ASCII: the input method stays closed while the field has the focus.
    new AsciiInputMode(m_deviceNumber->lineEdit(), true);
    column->addWidget(m_deviceNumber);

    InputFieldOptions nameOptions;
    nameOptions.validator = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty()) {
            return QStringLiteral("请输入设备名称");
        }
        return std::nullopt;
    };
    m_displayName = buildInputField(20, QStringLiteral("设备名称"), nameOptions);
    m_displayName->setObjectName(QStringLiteral("displayNameField"));
    m_displayName->setLoadedText(m_device.displayName);
    column->addWidget(m_displayName);

    // The id picks the title: 0 means adding, anything else editing. The frame is made last,
    // around the finished form, and is the widget callers show through frame().
    m_frame = admin::editDialogFrame(this,
                                     m_device.id != 0 ? QStringLiteral("编辑设备") : QStringLiteral("添加设备"),
                                     900,
                                     1100,
                                     [this]() -> QCoro::Task<> { co_await confirm(); });
    m_frame->setObjectName(QStringLiteral("deviceEditFrame"));
}

QCoro::Task<> DeviceEditPage::confirm()
{
    // Stops before anything is sent, and the dialog stays open with its input.
    if (!admin::formReadyWithWard(this, selectedWardId.get())) {
        co_return;
    }
    // Only what the dialog edits goes to the server: no room and no patient.
    DeviceModel record;
    record.id = m_device.id;
    // The number is trimmed here; the name goes out exactly as typed.
    record.deviceNumber = m_deviceNumber->text().trimmed();
    record.displayName = m_displayName->text();
    record.wardId = selectedWardId.get();
    // An absent manager was turned into 0 by the constructor, so the record holds 0 and not an
    // empty value.
    record.managerUserId = m_managerId;
    record.createTime = m_device.createTime;
    record.updateTime = m_device.updateTime;
    record.deleteTime = m_device.deleteTime;
    record.managers = m_device.managers;
    record.patientId = std::nullopt;
    record.bedNumber = std::nullopt;
    // The frame may be gone before the save ends; the callback then finds a null pointer instead
    // of a dangling one.
    const QPointer<QWidget> dialog(m_frame);
    co_await m_onSave(std::move(record), dialog);
}

} // namespace qv
