/*
 * Shows one room in a form and turns the form back into a record to save. The constructor seeds
 * the ward observables and the number field from the given room, and the ward row writes later
 * choices into the same observables. The callback given to the edit frame runs confirm(), which
 * reads them back, assembles a new RoomModel and awaits the save action with a guarded pointer to
 * the frame.
 */
#include "room_edit_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/input_formatters.h"
#include "common/utils/input_validators.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"

#include <QVBoxLayout>

#include <cmath>

namespace qv {

RoomEditPage::RoomEditPage(SaveAction onSave, RoomModel room, std::vector<WardModel> wardOptions, QWidget* parent)
    : QWidget(parent)
    , m_onSave(std::move(onSave))
    , m_room(std::move(room))
    , m_wardOptions(std::move(wardOptions))
    , m_bedCountText(QString::number(m_room.bedCount))
{
    setObjectName(QStringLiteral("roomEditPage"));
    selectedWardId.set(m_room.wardId);
    selectedWardName.set(m_room.wardName);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(std::lround(AppScale::gap(24, 12))));

    // Without ward options no row is built and m_ward stays null; confirm() then works with the
    // ward seeded from the room.
    if (!m_wardOptions.empty()) {
        QWidget* row = admin::wardChoiceRow(QStringLiteral("科室名"),
                                            QStringLiteral("roomWardDropdown"),
                                            m_wardOptions,
                                            selectedWardId.get(),
                                            admin::isSuperAdmin(),
                                            [this](std::int64_t id, const QString& name) {
                                                // confirm() takes the ward from these two
                                                // observables, so the id and the name have to change
                                                // together.
                                                selectedWardId.set(id);
                                                selectedWardName.set(name);
                                                m_room.wardId = id;
                                            });
        row->setObjectName(QStringLiteral("roomWardRow"));
        m_ward = row->findChild<AppDropdown*>();
        column->addWidget(row);
    }

    InputFieldOptions numberOptions;
    numberOptions.hintText = QStringLiteral("1-8位英文字母或数字");
    numberOptions.keyboardType = KeyboardType::VisiblePassword;
    numberOptions.autocorrect = false;
    numberOptions.enableSuggestions = false;
    numberOptions.inputFormatters = roomNumberInputFormatters();
    numberOptions.validator = [](const QString& text) { return duValidateRoomNumber(text); };
    m_roomNumber = buildInputField(8, QStringLiteral("房间号"), numberOptions);
    m_roomNumber->setObjectName(QStringLiteral("roomNumberField"));
    m_roomNumber->setLoadedText(m_room.roomNumber);
    // Room numbers are ASCII: the input method stays closed while the field has the focus.
    new AsciiInputMode(m_roomNumber->lineEdit(), true);
    column->addWidget(m_roomNumber);

    // Id 0 marks a room that does not exist yet, which decides the title.
    m_frame = admin::editDialogFrame(this,
                                     m_room.id != 0 ? QStringLiteral("编辑房间") : QStringLiteral("添加房间"),
                                     900,
                                     1100,
                                     [this]() -> QCoro::Task<> { co_await confirm(); });
    m_frame->setObjectName(QStringLiteral("roomEditFrame"));
}

QCoro::Task<> RoomEditPage::confirm()
{
    // A failed check ends here, before the save action is called, so the form keeps its input.
    if (!admin::formReadyWithWard(this, selectedWardId.get())) {
        co_return;
    }
    RoomModel record;
    record.id = m_room.id;
    record.roomNumber = m_roomNumber->text().trimmed();
    record.wardId = selectedWardId.get();
    record.wardName = selectedWardName.get();
    // The form has no bed count field: the count was turned into text by the constructor and is
    // read back here, so 4 becomes "4" and then 4 again.
    record.bedCount = m_bedCountText.toLongLong();
    record.createTime = m_room.createTime;
    record.updateTime = m_room.updateTime;
    record.deleteTime = m_room.deleteTime;
    record.managers = m_room.managers;
    // The guarded pointer turns null if the frame is destroyed while the save is suspended.
    const QPointer<QWidget> dialog(m_frame);
    co_await m_onSave(std::move(record), dialog);
}

} // namespace qv
