/*
 * Tests the admin centre's device list against a fake ward backend: filters, editing, saving and
 * deleting devices, and the review of pending device certificates. A typical test signs in, builds
 * a controller through the fixture, loads data, then acts on the controller or on the dialog it
 * opened. Results are read from the controller's state, the toasts, the open dialogs and the
 * requests the backend recorded. Signing in comes before the controller, because a registered
 * controller loads data as soon as it exists. Rules that need no window, such as message wording
 * and ward editability, are checked through tables of cases.
 */
#include "admin_station.h"
#include "common/utils/input_validators.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/popup/popup_panel.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/device_list/device_edit_page.h"
#include "pages/admin_center/device_list/device_list_controller.h"
#include "pages/admin_center/device_list/device_list_page.h"
#include "pages/admin_center/device_list/pending_device_certificate_approve_dialog.h"
#include "pages/admin_center/device_list/pending_device_certificate_list_dialog.h"
#include "reply_hold.h"
#include "save_picture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace std::chrono_literals;

namespace qv {
namespace {

using test::FakeWardData;

// Adds one controller to the station, held in one of two ways: by the registry, when a page needs
// it or its first load matters, or by the fixture itself. Tests reach it through the returned
// reference in both cases, and row() through m_controller.
class DeviceListTest : public test::AdminStation
{
protected:
    // Registered (for a page), it makes its first load; the test goes on once that is done.
    DeviceListController& makeController(bool registered = false)
    {
        // The loading minimum, the context and m_controller are set before registration.
        // Registration starts the first load, and the waits below read m_controller; put() also
        // takes the shared pointer, so the raw one must be copied out earlier.
        auto controller = std::make_shared<DeviceListController>();
        controller->loadingMinimum.minimum = 1ms;
        controller->setContext(&window);
        m_controller = controller.get();
        // An unregistered controller is returned without waiting for any load. Such a test calls
        // getWards(), getRoomList() and onSearch() itself, as far as it needs them. m_owned keeps
        // the controller alive once the local pointer is gone.
        if (!registered) {
            m_owned = std::move(controller);
            return *m_controller;
        }
        registry().put(std::move(controller));
        // A recorded request only shows that the load got this far, not that its results are in
        // the state, so the room options are awaited as well. EXPECT is used because a gtest
        // ASSERT returns void and cannot stand in a function that returns a reference. A timeout
        // is therefore reported while the test still goes on.
        EXPECT_TRUE(
            test::waitUntil([this] { return !requestsTo(QStringLiteral("/certificates/requests")).isEmpty(); }));
        EXPECT_TRUE(test::waitUntil([this] { return !m_controller->state.roomOptions.get().empty(); }));
        return *m_controller;
    }

    // The topmost dialog's content of a type.
    template <typename T>
    T* topmost()
    {
        // Only the last open dialog is searched. The result is null when no dialog is open, but
        // also when the wanted content lies in a dialog beneath another one, so callers check it
        // before use and can tell from it which dialog is on top.
        const auto dialogs = openDialogs();
        return dialogs.isEmpty() ? nullptr : dialogs.last()->findChild<T*>();
    }

    // An "Admin" whose profile ward is not among the server's wards (0: none at all).
    void signInAsAdminOfWard(std::int64_t wardId)
    {
        // The account is added to the backend first, so that the sign-in right after can find it.
        // It has the "Admin" role alone, which leaves its ward fixed in the dialogs.
        test::FakeUser user;
        user.userName = QStringLiteral("lostadmin");
        user.password = QStringLiteral("Admin@1234");
        user.nickName = QStringLiteral("钱主任");
        user.wardId = wardId;
        user.roles = {QStringLiteral("Admin")};
        m_backend.addUser(user);
        signInAs(user.userName);
    }

    // Looks only at the rows now in the state, so a search must have finished first and its
    // filters must let the device through. The result is a copy: it does not follow a later
    // reload, and a new call is needed to see one. Callers that use -> or * directly rely on the
    // row being there.
    [[nodiscard]] std::optional<DeviceModel> row(const QString& sn) const
    {
        for (const DeviceModel& device : m_controller->state.list.get()) {
            if (device.deviceNumber == sn) {
                return device;
            }
        }
        return std::nullopt;
    }

    // Does not own the controller. m_owned does so in the unregistered case and stays null when
    // the registry holds it.
    DeviceListController* m_controller = nullptr;
    std::shared_ptr<DeviceListController> m_owned;
};

// Follows a ward admin's filters through first load, resume, room choice and reset. The ward must
// survive each of these steps, while the room, the two search texts and the page number return to
// their start values.
TEST_F(DeviceListTest, AdminFilterStaysOnItsWardAndResetClearsRoomAndPage)
{
    signInAs(QStringLiteral("wardadmin"));
    DeviceListController& controller = makeController(true);
    // The first load fills the filters and the count, and makes no search.
    EXPECT_TRUE(requestsTo(QStringLiteral("/Device/list")).isEmpty());
    EXPECT_EQ(controller.state.selectedWardId.get(), FakeWardData::cardiologyWardId);
    // The six entries include the leading "全部", which stands for room id 0. Code that counts rooms
    // from this list must leave that entry out.
    ASSERT_EQ(controller.state.roomOptions.get().size(), 6u);
    EXPECT_EQ(controller.state.roomOptions.get().front().roomName, QStringLiteral("全部"));
    EXPECT_EQ(requestsTo(QStringLiteral("/Room/list")).constLast().queryValue(QStringLiteral("pageSize")),
              QStringLiteral("1000"));

    // Resuming makes the first device search. The ward and room lists are already loaded by then,
    // so the rows can show names as well as ids.
    test::await(controller.onResume());
    ASSERT_EQ(controller.state.list.get().size(), 5u);
    EXPECT_EQ(row(QStringLiteral("QV2401000101"))->wardName, QStringLiteral("心内科"));
    EXPECT_EQ(row(QStringLiteral("QV2401000101"))->roomName, QStringLiteral("心内科一号病房"));
    EXPECT_EQ(row(QStringLiteral("QV2401000105"))->roomName, std::nullopt); // in no room

    // The page is given no controller, so it is built only after makeController(true) has
    // registered one. The ward drop-down is locked for this account, while the room may still be
    // chosen.
    DeviceListPage page;
    EXPECT_FALSE(page.findChild<AppDropdown*>(QStringLiteral("deviceWardFilterDropdown"))->isEnable());
    EXPECT_TRUE(page.findChild<AppDropdown*>(QStringLiteral("deviceRoomFilterDropdown"))->isEnable());

    // The room change is not awaited here, so the test waits for its effect: room 302 cuts the
    // list from five devices to one.
    controller.onRoomChanged(302);
    ASSERT_TRUE(test::waitUntil([&] { return controller.state.list.get().size() == 1u; }));
    // Each value that the reset must clear is first moved off its start value: room 302 from
    // above, both texts, and page 1. Otherwise a reset that did nothing would pass the checks
    // below.
    controller.deviceNumberController.set(QStringLiteral("QV24"));
    controller.displayNameController.set(QStringLiteral("监护"));
    controller.state.pager.update([](PagerModel& pager) { pager.pageIndex = 1; });
    test::await(controller.onResetSearch());
    EXPECT_EQ(controller.state.selectedWardId.get(), FakeWardData::cardiologyWardId);
    EXPECT_EQ(controller.state.selectedRoomId.get(), 0);
    EXPECT_EQ(controller.state.pager.get().pageIndex, 0);
    EXPECT_EQ(controller.deviceNumberController.get(), QString());
    // The reset searches by itself, so the last list request is its own. It must carry the cleared
    // filters: room 302 has become "0", both texts are empty and the page is "0", but the ward is
    // still sent as "3".
    const test::FakeRequest last = requestsTo(QStringLiteral("/Device/list")).constLast();
    for (const auto& [key, value] : std::vector<std::pair<QString, QString>>{{"wardId", "3"},
                                                                             {"roomid", "0"},
                                                                             {"manageruserid", "0"},
                                                                             {"devicenumber", ""},
                                                                             {"displayname", ""},
                                                                             {"pageIndex", "0"},
                                                                             {"pageSize", "10"}}) {
        EXPECT_EQ(last.queryValue(key), value) << key.toStdString();
    }

    // A room that is gone falls back to "全部"; a ward or room no longer loaded reads as missing.
    controller.state.selectedRoomId.set(777);
    test::await(controller.getRoomList());
    EXPECT_EQ(controller.state.selectedRoomId.get(), 0);
    // Removing the room on the server changes nothing in the controller yet. The room list must be
    // loaded again, and then the devices searched again, before the row of QV2401000101, which was
    // in room 301, loses its room name.
    m_ward->removeRoom(301);
    test::await(controller.getRoomList());
    test::await(controller.onSearch());
    EXPECT_EQ(row(QStringLiteral("QV2401000101"))->roomName, std::nullopt);
}

// Covers the rule for changing a device's ward, first as a plain function and then by what the
// edit dialog shows for it.
TEST_F(DeviceListTest, WardIsChosenOnlyBySuperAdminForUnboundDevices)
{
    struct Case
    {
        const char* name;
        std::int64_t id;
        std::optional<std::int64_t> roomId;
        std::optional<std::int64_t> patientId;
        std::optional<std::int64_t> nestedPatientId;
        bool superAdmin;
        bool canEdit;
    };

    // A device with id 0 is new, so its room 5 and patient 9 do not lock the ward. For a saved
    // device, a room or patient id of 0 counts as unbound. A patient id that is present wins over
    // the nested patient: 0 with nested patient 6 is still editable, while no id with nested
    // patient 12 is not. Without the super admin right even an unbound device stays locked.
    const std::vector<Case> cases = {
        {"new device", 0, 5, 9, std::nullopt, true, true},
        {"unbound device", 4, std::nullopt, std::nullopt, std::nullopt, true, true},
        {"room 0 and patient 0", 4, 0, 0, 6, true, true},
        {"in room 1", 4, 1, std::nullopt, std::nullopt, true, false},
        {"with a patient id", 4, std::nullopt, 12, std::nullopt, true, false},
        {"only a nested patient", 4, std::nullopt, std::nullopt, 12, true, false},
        {"Admin, unbound", 4, std::nullopt, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel device;
        device.id = c.id;
        device.roomId = c.roomId;
        device.patientId = c.patientId;
        // The nested patient is set only when the case names one, because its mere presence is
        // part of what the rule looks at.
        if (c.nestedPatientId) {
            PatientModel patient;
            patient.id = *c.nestedPatientId;
            device.patient = patient;
        }
        EXPECT_EQ(DeviceEditPage::canEditWard(device, c.superAdmin), c.canEdit);
    }

    // The dialog: a drop-down where the ward may change, otherwise a read-only box.
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController();
    // The controller is unregistered, so wards, rooms and devices are loaded by hand. The dialog
    // takes its ward name from this data, and row() below needs the search result.
    test::await(controller.getWards());
    test::await(controller.getRoomList());
    test::await(controller.onSearch());
    controller.onAdd(&window);
    ASSERT_NE(topmost<DeviceEditPage>(), nullptr);
    EXPECT_NE(topmost<DeviceEditPage>()->wardDropdown(), nullptr);
    openDialogs().last()->close();
    // This device is in a room and has a patient, so its ward is locked even for the super admin
    // who got a drop-down for a new device a moment ago. wardDropdown() is then null, and code
    // that uses it has to allow for that.
    controller.startEdit(*row(QStringLiteral("QV2401000101")), &window);
    DeviceEditPage* editor = topmost<DeviceEditPage>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->wardDropdown(), nullptr);
    ASSERT_NE(editor->readOnlyWard(), nullptr);
    EXPECT_EQ(editor->readOnlyWard()->text(), QStringLiteral("心内科"));
    EXPECT_EQ(editor->readOnlyWard()->accessibleName(), QStringLiteral("所在科室"));
    window.resize(1400, 900);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_device_edit_read_only_ward.png")));
}

// Checks the serial number at two points: what the field lets the user type, and what the
// validator says of a finished text. The second is needed as well, since a text can also reach the
// field without being typed.
TEST_F(DeviceListTest, SerialFieldTakesPrintableAsciiOnlyAndIsChecked)
{
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController();
    test::await(controller.getWards());
    controller.onAdd(&window);
    DeviceEditPage* editor = topmost<DeviceEditPage>();
    ASSERT_NE(editor, nullptr);
    QLineEdit* serial = editor->deviceNumberField()->lineEdit();
    // The blank is dropped while the letters around it stay, so "a b" leaves "ab"; with "c-#~"
    // typed later the field holds "abc-#~".
    QTest::keyClicks(serial, QStringLiteral("a b"));
    // keyClicks() passes each character on as Latin-1, which has no "中". The key event is
    // therefore sent by hand, with the character as its text.
    QTest::sendKeyEvent(QTest::Press, serial, Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, serial, Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
    QTest::keyClicks(serial, QStringLiteral("c-#~"));
    EXPECT_EQ(serial->text(), QStringLiteral("abc-#~"));

    struct Case
    {
        const char* name;
        QString text;
        std::optional<QString> message;
    };

    const QString rule = QStringLiteral("设备SN最长20位，仅支持英文字母、数字或英文符号");
    // A missing message means the text is accepted. Blanks alone read as empty and get the "please
    // enter" text, but a blank inside a serial breaks the character rule. The length limit is
    // tested on both sides: 20 symbols pass and 21 letters fail.
    const std::vector<Case> cases = {
        {"empty", QString(), QStringLiteral("请输入设备编号")},
        {"blanks", QStringLiteral("   "), QStringLiteral("请输入设备编号")},
        {"inner space", QStringLiteral("QV 01"), rule},
        {"non-ASCII", QStringLiteral("QV设备"), rule},
        {"21 characters", QString(21, QLatin1Char('A')), rule},
        {"20 characters of symbols", QStringLiteral("!\"#$%&'()*+,-./:;<=>"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(duValidateDeviceSn(c.text), c.message);
    }
}

// A new device's dialog must open with the cursor in the serial field. If a button had the focus
// instead, a typed blank would press it and could close the dialog.
TEST_F(DeviceListTest, AddDialogOpensInTheSerialAndABlankClosesNothing)
{
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController();
    test::await(controller.getWards());
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // window is activated before the dialog opens.
    QApplication::setActiveWindow(&window);
    controller.onAdd(&window);
    DeviceEditPage* editor = topmost<DeviceEditPage>();
    ASSERT_NE(editor, nullptr);
    QLineEdit* serial = editor->deviceNumberField()->lineEdit();
    EXPECT_EQ(QApplication::focusWidget(), serial);
    // The keys go to whichever widget has the focus, not to the serial field by name, so the test
    // fails if the focus is elsewhere. Events are then processed, to let a close that was only
    // queued take effect before the dialog is looked for.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("QV TEST 01"));
    QCoreApplication::processEvents();
    ASSERT_EQ(topmost<DeviceEditPage>(), editor) << "the dialog stays open";
    EXPECT_EQ(serial->text(), QStringLiteral("QVTEST01"));
}

// A ward admin whose own ward, 99, is not in the loaded list gets no ward (0) and a read-only box,
// so this dialog offers no way to pick one. Confirming must stop in the dialog, before anything is
// sent.
TEST_F(DeviceListTest, AdminWhoseWardIsNotListedMustChooseAWard)
{
    signInAsAdminOfWard(99);
    DeviceListController& controller = makeController();
    test::await(controller.getWards());
    controller.onAdd(&window);
    DeviceEditPage* editor = topmost<DeviceEditPage>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedWardId.get(), 0);
    ASSERT_NE(editor->readOnlyWard(), nullptr);
    EXPECT_EQ(editor->readOnlyWard()->text(), QStringLiteral("未选择"));
    // Serial and name are both valid, which leaves the missing ward as the only reason for the
    // refusal. The recorded requests are cleared next, so a save found afterwards can only come
    // from this confirm().
    editor->deviceNumberField()->lineEdit()->setText(QStringLiteral("QV2409000001"));
    editor->displayNameField()->lineEdit()->setText(QStringLiteral("新设备"));
    m_backend.clearRequests();
    test::await(editor->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("必须选择科室")));
    EXPECT_TRUE(requestsTo(QStringLiteral("/Device/save")).isEmpty());
    EXPECT_EQ(openDialogs().size(), 1);
}

// Covers one save that succeeds and one that the server refuses. The first must close the dialog
// and reload the list; the second must leave the dialog open with the user's input.
TEST_F(DeviceListTest, SaveSendsTheEditedFieldsWithoutPatientAndReloads)
{
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController();
    test::await(controller.getWards());
    test::await(controller.getRoomList());
    test::await(controller.onSearch());
    controller.startEdit(*row(QStringLiteral("QV2401000101")), &window); // in a room, with a patient
    DeviceEditPage* editor = topmost<DeviceEditPage>();
    ASSERT_NE(editor, nullptr);
    editor->deviceNumberField()->lineEdit()->setText(QStringLiteral("QV2401000101"));
    editor->displayNameField()->lineEdit()->setText(QStringLiteral(" 一号床 "));
    // confirm() checks the input and sends the save. The display name goes out with its outer
    // blanks, unlike in the certificate approval, where they are cut off.
    test::await(editor->confirm());
    const QList<test::FakeRequest> saves = requestsTo(QStringLiteral("/Device/save"));
    ASSERT_EQ(saves.size(), 1);
    // A reference into the saves list, which therefore has to stay in scope as long as the body is
    // read.
    const json::Json& body = saves.front().json;
    EXPECT_EQ(json::lenientInt(json::member(body, "id")), 1);
    EXPECT_EQ(json::lenientInt(json::member(body, "wardId")), FakeWardData::cardiologyWardId);
    EXPECT_EQ(json::textForm(json::member(body, "displayName")), QStringLiteral(" 一号床 "));
    // The key must be present and hold null. member() gives a null pointer for a missing key, so
    // the pointer is checked before the value behind it.
    ASSERT_NE(json::member(body, "patientId"), nullptr);
    EXPECT_TRUE(json::member(body, "patientId")->is_null());
    EXPECT_TRUE(json::member(body, "managers")->is_array());
    ASSERT_TRUE(test::waitUntil([&] { return openDialogs().isEmpty(); }));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("修改成功")));
    // The reload may still be running after confirm() returns, so the new name is waited for.
    // Testing the optional first covers a moment when the row is not in the list.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto saved = row(QStringLiteral("QV2401000101"));
        return saved && saved->displayName == QStringLiteral(" 一号床 ");
    }));

    // A refused save keeps the dialog open with the server's message.
    controller.onAdd(&window);
    editor = topmost<DeviceEditPage>();
    // The ward is set so that the dialog's own check cannot stop the save. The serial already
    // belongs to another device, and only the server can notice that.
    editor->selectedWardId.set(FakeWardData::cardiologyWardId);
    editor->deviceNumberField()->lineEdit()->setText(QStringLiteral("QV2401000102"));
    editor->displayNameField()->lineEdit()->setText(QStringLiteral("重复"));
    test::await(editor->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("设备编号QV2401000102已存在")));
    EXPECT_EQ(openDialogs().size(), 1);
}

// First checks how server texts are turned into toasts, then runs deletions with nothing selected,
// with bound devices and with a free one.
TEST_F(DeviceListTest, DeleteFailuresReadAsTheDevicePageWordsThem)
{
    struct Case
    {
        const char* message;
        const char* toast;
    };

    // A text that names its devices only gets Chinese punctuation: "D01: 已绑定病人; " becomes
    // "D01：已绑定病人；". A general failure gets one common opening, and both words for a responsible
    // person become "已绑定人员", with a repeated name listed once, so two entries for A give
    // "已绑定人员：A". A text without a known binding passes unchanged, and a missing one gets the retry
    // text.
    const std::vector<Case> cases = {
        {"设备 D01：已绑定房间 101", "设备 D01：已绑定房间 101"},
        {"设备 D01: 已绑定病人; 设备 D02: 已绑定房间", "设备 D01：已绑定病人；设备 D02：已绑定房间"},
        {"删除失败: 已绑定房间: 101, 102; 已绑定责任人: A01",
         "存在绑定关系，禁止删除。已绑定房间：101，102；已绑定人员：A01"},
        {"存在绑定关系, 禁止删除. 设备已被使用", "存在绑定关系，禁止删除。设备已被使用。"},
        {"已绑定负责人：A；已绑定责任人：A", "存在绑定关系，禁止删除。已绑定人员：A"},
        {"服务器内部错误", "服务器内部错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(DeviceListController::formatDeleteFailureMessage(QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.toast));
    }
    EXPECT_EQ(DeviceListController::formatDeleteFailureMessage(std::nullopt), QStringLiteral("删除失败，请稍后重试"));

    // Against the ward: two bound devices come grouped and stay as sent; a free one goes.
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController();
    // Replaces the question to the user with an immediate yes, so deleteItem() runs to its end
    // without a dialog to answer.
    controller.confirm = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
    test::await(controller.getWards());
    test::await(controller.onSearch());
    test::await(controller.deleteItem());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("请先选择要删除的设备")));
    // Devices are checked by id, not by row number. Both are bound, so the server refuses them and
    // its reason for each appears in a single toast.
    controller.setChecked(1, true);
    controller.setChecked(2, true);
    test::await(controller.deleteItem());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("设备 QV2401000101：已绑定房间 301，已绑定病人 张伟；"
                                                     "设备QV2401000102：已绑定房间 301，已绑定病人 王芳")))
        << toastTexts().join(QLatin1Char('|')).toStdString();
    // The new device is given a ward but no room or patient, so nothing blocks its deletion. Ward
    // 0 and the text "QV2409" then narrow the list to this device alone, which front() below
    // depends on.
    m_ward->addDevice(QStringLiteral("QV2409000009"), QStringLiteral("待删"), FakeWardData::cardiologyWardId);
    controller.state.selectedWardId.set(0);
    controller.deviceNumberController.set(QStringLiteral("QV2409"));
    test::await(controller.onSearch());
    ASSERT_EQ(controller.state.list.get().size(), 1u);
    controller.setChecked(controller.state.list.get().front().id, true);
    test::await(controller.deleteItem());
    // The filter still matches only the deleted device, so the list is empty once it has been
    // loaded again.
    EXPECT_TRUE(controller.state.list.get().empty());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("删除成功")));
}

// Checks how the number of waiting certificates is worked out, when the bar shows it, and that a
// failed request does not wipe it.
TEST_F(DeviceListTest, PendingCountAndItsBar)
{
    // Builds the pending requests first and the approved ones after them, with ids from 1. Pending
    // ones alternate between the two waiting states, so both must count: requests(3, 2) gives a
    // plain, a warning and a plain one, then two approved.
    const auto requests = [](int pending, int handled) {
        std::vector<DeviceCertificateRequestModel> list;
        for (int i = 0; i < pending + handled; ++i) {
            DeviceCertificateRequestModel request;
            request.id = i + 1;
            request.status =
                i < pending ? (i % 2 ? QStringLiteral("warning_pending_approval") : QStringLiteral("pending_approval"))
                            : QStringLiteral("approved");
            list.push_back(request);
        }
        return list;
    };
    // While every listed request is pending, the server's total stands, since the list may be just
    // one page: 150 with 100 listed stays 150. If handled requests are among them, the total
    // cannot be used and the pending ones are counted: 5 with 3 pending gives 3.
    EXPECT_EQ(DeviceListController::resolvePendingCertificateTotal(150, requests(100, 0)), 150);
    EXPECT_EQ(DeviceListController::resolvePendingCertificateTotal(5, requests(3, 2)), 3);
    EXPECT_EQ(DeviceListController::resolvePendingCertificateTotal(0, requests(0, 0)), 0);

    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController(true);
    // The window is the page's parent and deletes it. The page also has to be shown, because
    // isVisible() is false for a widget inside a hidden parent whatever the bar's own state is.
    auto* page = new DeviceListPage(&window);
    page->setGeometry(window.rect());
    page->show();
    QWidget* bar = page->body()->pendingCertificateBar();
    EXPECT_FALSE(bar->isVisible()); // nothing waits yet

    // These arrive after the first load, so the controller learns of them only through onResume().
    // Of the four, the rejected one must not count, which gives 3.
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000301"), {}, QStringLiteral("pending_approval"));
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000302"), {}, QStringLiteral("warning_pending_approval"));
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000303"), {}, QStringLiteral("pending_approval"));
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000299"), {}, QStringLiteral("rejected"));
    test::await(controller.onResume());
    EXPECT_EQ(controller.state.pendingCertificateCount.get(), 3);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->findChild<ElidedLabel*>(QStringLiteral("pendingCertificateText"))->text(),
              QStringLiteral("待审批证书设备数：3"));
    const test::FakeRequest list = requestsTo(QStringLiteral("/certificates/requests")).constLast();
    EXPECT_EQ(list.queryValue(QStringLiteral("pendingOnly")), QStringLiteral("true"));
    EXPECT_EQ(list.queryValue(QStringLiteral("registerSource")), QStringLiteral("bootstrap"));
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_device_page_pending_bar.png")));

    // A failed count keeps the number shown.
    answer("GET", "/certificates/requests", test::FakeReply::json(200, {{"code", 500}, {"msg", "故障"}}));
    test::await(controller.refreshPendingCertificateCount());
    test::await(controller.loadPendingCertificateRequests());
    EXPECT_EQ(controller.state.pendingCertificateCount.get(), 3);
    EXPECT_TRUE(controller.state.pendingCertificateRequests.get().empty());
}

// Checks the texts shown for certificate replies, errors, sources and states. The functions are
// static, so no sign-in or controller is needed.
TEST_F(DeviceListTest, ResponseAndErrorTexts)
{

    struct Case
    {
        const char* name;
        json::Json reply;
        const char* text;
    };

    // "message" comes before "msg", a null one counts as missing, and outer blanks are cut off, so
    // " 好 " gives "好". Where no usable text is left, or the reply is not an object at all, the
    // caller's fallback is shown.
    const std::vector<Case> cases = {
        {"message first", json::Json{{"message", " 好 "}, {"msg", "次"}}, "好"},
        {"msg without message", json::Json{{"msg", "次"}}, "次"},
        {"null message", json::Json{{"message", nullptr}, {"msg", "次"}}, "次"},
        {"neither", json::Json{{"code", 0}}, "审批通过"},
        {"blank", json::Json{{"message", "  "}}, "审批通过"},
        {"not an object", json::Json::array(), "审批通过"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceListController::certificateResponseMessage(c.reply, QStringLiteral("审批通过")),
                  QString::fromUtf8(c.text));
    }
    const QString fallback = QStringLiteral("驳回失败");
    // The text of a certificate exception is shown trimmed, and an empty one gives way to the
    // fallback.
    EXPECT_EQ(DeviceListController::certificateErrorMessage(AppCertificateApiException(400, QStringLiteral(" 不行 ")),
                                                            fallback),
              QStringLiteral("不行"));
    EXPECT_EQ(DeviceListController::certificateErrorMessage(AppCertificateApiException(400, QString()), fallback),
              fallback);
    // A library's English never reaches the user; the station's own Chinese does.
    EXPECT_EQ(DeviceListController::certificateErrorMessage(std::runtime_error("Connection refused"), fallback),
              fallback);
    EXPECT_EQ(DeviceListController::certificateErrorMessage(std::runtime_error("证书已过期"), fallback),
              QStringLiteral("证书已过期"));

    struct Source
    {
        const char* name;
        std::optional<QString> registerSource;
        std::optional<QString> fingerprint;
        const char* label;
    };

    // The source is compared without regard to case or outer blanks, so " BootStrap " is "出厂". A
    // fingerprint alone is enough for that label even when the source says "register"; with
    // neither, the label is "注册".
    for (const Source& s :
         std::vector<Source>{{"bootstrap in any case", QStringLiteral(" BootStrap "), {}, "出厂"},
                             {"fingerprint only", QStringLiteral("register"), QStringLiteral("AB"), "出厂"},
                             {"registration", QStringLiteral("register"), {}, "注册"},
                             {"nothing", {}, {}, "注册"}}) {
        SCOPED_TRACE(s.name);
        DeviceCertificateRequestModel request;
        request.registerSource = s.registerSource;
        request.bootstrapFingerprint = s.fingerprint;
        EXPECT_EQ(PendingDeviceCertificateListDialog::sourceLabel(request), QString::fromUtf8(s.label));
    }
    // A state without a label of its own is shown as it came, so a new server state stays
    // readable.
    EXPECT_EQ(PendingDeviceCertificateListDialog::statusLabel(QStringLiteral("revoked")), QStringLiteral("revoked"));
}

// Opens the approval form as a ward admin and then as a super admin. The first gets the own ward,
// locked; the second gets a proposal and may change it.
TEST_F(DeviceListTest, ApprovalFormProposesAWardAndChecksItsInput)
{
    signInAs(QStringLiteral("wardadmin"));
    DeviceListController& controller = makeController();
    test::await(controller.getWards());
    DeviceCertificateRequestModel request;
    request.id = 1;
    request.deviceSn = QStringLiteral("QV2403000301");
    // A name of blanks counts as none, so the form proposes the serial number in its place.
    request.deviceName = QStringLiteral("   ");
    request.status = QStringLiteral("pending_approval");
    controller.showApprovePendingCertificateDialog(&window, request);
    auto* dialog = topmost<PendingDeviceCertificateApproveDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("QV2403000301"));
    EXPECT_EQ(dialog->selectedWardId.get(), FakeWardData::cardiologyWardId);
    EXPECT_FALSE(dialog->wardDropdown()->isEnable());
    EXPECT_EQ(dialog->warningNotice(), nullptr);
    openDialogs().last()->close();

    // Ward 7 is proposed to its staff even when no option has it.
    store->profile.update([](UserLoginResponseEntity& profile) { profile.wardId = 7; });
    EXPECT_EQ(PendingDeviceCertificateApproveDialog::initialWardId(controller.state.editWardOptions.get()), 7);

    signInAs(QStringLiteral("admin"));
    // The same request in the warning state must make the form show its notice, which was null for
    // the plain pending state above.
    request.status = QStringLiteral("warning_pending_approval");
    controller.showApprovePendingCertificateDialog(&window, request);
    dialog = topmost<PendingDeviceCertificateApproveDialog>();
    EXPECT_EQ(dialog->selectedWardId.get(), FakeWardData::respiratoryWardId); // "呼吸内科" sorts first
    EXPECT_TRUE(dialog->wardDropdown()->isEnable());
    ASSERT_NE(dialog->warningNotice(), nullptr);
    window.resize(1400, 900);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_device_certificate_approve.png")));

    m_backend.clearRequests();
    // One fault at a time: first the ward is missing, then the ward is set and the name is blank.
    // The request check after the second confirm() covers both attempts, since the record was
    // cleared before the first.
    dialog->selectedWardId.set(0); // "未选择"
    test::await(dialog->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("必须选择所属科室")));
    dialog->selectedWardId.set(FakeWardData::cardiologyWardId);
    dialog->nameField()->lineEdit()->setText(QStringLiteral("   "));
    test::await(dialog->confirm());
    EXPECT_TRUE(requestsTo(QStringLiteral("/certificates/device/requests/1/approve")).isEmpty());
    EXPECT_EQ(dialog->nameField()->validate(), QStringLiteral("请输入设备名称"));
}

// Takes two waiting requests to the end, approving one and rejecting the other. Approval adds a
// device, so the page goes back to its first view and searches again; rejection changes no device
// and leaves the page alone.
TEST_F(DeviceListTest, ApprovalCreatesTheDeviceAndResetsThePage)
{
    const std::int64_t first =
        m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000301"), {}, QStringLiteral("pending_approval"));
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000302"), {}, QStringLiteral("pending_approval"));
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController(true);
    test::await(controller.onResume());
    // A room filter is set so that the reset after the approval can be seen in selectedRoomId.
    controller.onRoomChanged(302);
    ASSERT_TRUE(test::waitUntil([&] { return controller.state.list.get().size() == 1u; }));

    controller.showPendingCertificateDialog(&window);
    // Opening the dialog starts loading the requests, and front() may be used only when they are
    // there. The approval is later looked up under the first request's id, so the list has to keep
    // that request in front.
    ASSERT_TRUE(test::waitUntil([&] { return controller.state.pendingCertificateRequests.get().size() == 2u; }));
    controller.showApprovePendingCertificateDialog(&window, controller.state.pendingCertificateRequests.get().front());
    auto* dialog = topmost<PendingDeviceCertificateApproveDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->selectedWardId.set(FakeWardData::cardiologyWardId);
    dialog->nameField()->lineEdit()->setText(QStringLiteral("  新床旁  "));
    test::await(dialog->confirm());

    const QList<test::FakeRequest> approvals =
        requestsTo(QStringLiteral("/certificates/device/requests/%1/approve").arg(first));
    ASSERT_EQ(approvals.size(), 1);
    // The name typed as "  新床旁  " is sent without its outer blanks, and the search below finds the
    // device under that trimmed name.
    EXPECT_EQ(json::textForm(json::member(approvals.front().json, "displayName")), QStringLiteral("新床旁"));
    EXPECT_TRUE(json::member(approvals.front().json, "reason")->is_null());
    EXPECT_EQ(openDialogs().size(), 1); // the list stays
    EXPECT_NE(topmost<PendingDeviceCertificateListDialog>(), nullptr);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("审批成功，设备已加入科室")));
    // Count and list shrink together from two to one. The reviewing id is back at 0, which means
    // no review is running and the next one may start.
    EXPECT_EQ(controller.state.pendingCertificateCount.get(), 1);
    EXPECT_EQ(controller.state.pendingCertificateRequests.get().size(), 1u);
    EXPECT_EQ(controller.state.reviewingCertificateRequestId.get(), 0);
    EXPECT_EQ(controller.state.selectedRoomId.get(), 0);
    EXPECT_EQ(controller.state.pager.get().pageIndex, 0);
    controller.deviceNumberController.set(QStringLiteral("QV2403000301"));
    test::await(controller.onSearch());
    ASSERT_EQ(controller.state.list.get().size(), 1u);
    EXPECT_EQ(controller.state.list.get().front().displayName, QStringLiteral("新床旁"));

    // The last request rejected: the list is empty and the bar goes; the page keeps its page.
    controller.confirmReject = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
    // Page 1 is set by hand so that the rejection would be caught if it reset the page. The
    // cleared record then shows that it made no device search either.
    controller.state.pager.update([](PagerModel& pager) { pager.pageIndex = 1; });
    m_backend.clearRequests();
    test::await(controller.rejectPendingCertificateRequest(controller.state.pendingCertificateRequests.get().front()));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("已驳回该设备的证书申请")));
    EXPECT_TRUE(controller.state.pendingCertificateRequests.get().empty());
    EXPECT_EQ(controller.state.pendingCertificateCount.get(), 0);
    EXPECT_EQ(controller.state.pager.get().pageIndex, 1);
    EXPECT_TRUE(requestsTo(QStringLiteral("/Device/list")).isEmpty());
    auto* list = topmost<PendingDeviceCertificateListDialog>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->table()->rowCount(), 0);
}

// While one approval is under way, other reviews must be turned away without a request, and be
// possible again once it has ended. The held reply keeps the first approval open for as long as
// the checks need.
TEST_F(DeviceListTest, OneReviewAtATime)
{
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000301"), {}, QStringLiteral("pending_approval"));
    m_ward->addDeviceCertificateRequest(
        QStringLiteral("QV2403000302"), QStringLiteral("返修"), QStringLiteral("warning_pending_approval"));
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController(true);
    controller.confirmReject = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
    controller.showPendingCertificateDialog(&window);
    ASSERT_TRUE(test::waitUntil([&] { return controller.state.pendingCertificateRequests.get().size() == 2u; }));
    auto* list = topmost<PendingDeviceCertificateListDialog>();
    ASSERT_NE(list, nullptr);

    // Answers without "message" or "msg" read as the fallbacks; the approval waits until released.
    auto hold = std::make_shared<test::ReplyHold>();
    hold->hold();
    // The handler shares ownership of the hold, so the hold lives as long as the handler does. Its
    // answer carries no text, which brings out the fallback "审批通过" at the end.
    m_backend.onJson(QStringLiteral("POST"),
                     QStringLiteral("/certificates/device/requests/{id}/approve"),
                     [hold](const test::FakeRequest&) {
                         hold->waitWhileHeld();
                         return test::FakeReply::json(200, {{"code", 0}, {"data", nullptr}});
                     });
    // Both requests are copied, because the list in the state can be replaced while the reviews
    // run.
    const DeviceCertificateRequestModel first = controller.state.pendingCertificateRequests.get().at(0);
    const DeviceCertificateRequestModel second = controller.state.pendingCertificateRequests.get().at(1);
    // A QCoro task starts running when it is called, up to its first wait. The reviewing id is
    // therefore already set on the next line, although the task is awaited only much later.
    QCoro::Task<bool> approval = controller.approvePendingCertificateRequest(first, QStringLiteral("一"), 3);
    EXPECT_EQ(controller.state.reviewingCertificateRequestId.get(), first.id);
    EXPECT_NE(list->findChild<ReviewSpinner*>(), nullptr);
    for (const char* name : {"approveButton1", "rejectButton1"}) {
        // The rows shown now (created last), not the replaced ones waiting for deletion.
        const auto candidates = list->findChildren<DeviceButton*>(QString::fromLatin1(name));
        DeviceButton* button = candidates.isEmpty() ? nullptr : candidates.last();
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->isEnabled()) << name;
    }
    EXPECT_NE(list->findChild<QWidget*>(QStringLiteral("certificateWarningBadge")), nullptr);
    window.resize(1400, 900);
    QCoreApplication::processEvents(); // the rebuilt rows show on the next turn of the event loop
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_device_certificate_list_reviewing.png")));
    // The status column is narrow: the warning badge shrinks into its cell rather than being cut.
    window.resize(1100, 800);
    QCoreApplication::processEvents();
    const auto badges = list->findChildren<QWidget*>(QStringLiteral("certificateWarningBadge"));
    ASSERT_FALSE(badges.isEmpty());
    QWidget* badge = badges.last();
    // The badge's geometry is given in its parent's coordinates, so it can be compared directly
    // with the parent's own rectangle.
    EXPECT_TRUE(badge->parentWidget()->rect().contains(badge->geometry()))
        << "badge " << badge->width() << " px in a cell of " << badge->parentWidget()->width();
    window.resize(1400, 900);
    QCoreApplication::processEvents();

    // The first approval is still held here. The rejection returns without doing anything and the
    // second approval gives false; both end at once, so awaiting them does not hang.
    test::await(controller.rejectPendingCertificateRequest(second));
    EXPECT_FALSE(test::await(controller.approvePendingCertificateRequest(second, QStringLiteral("二"), 3)));
    // The hold must be released before the approval is awaited, or its reply would not come. The
    // task is moved because a QCoro task cannot be copied.
    hold->release();
    EXPECT_TRUE(test::await(std::move(approval)));
    EXPECT_TRUE(requestsTo(QStringLiteral("/certificates/device/requests/%1/reject").arg(second.id)).isEmpty());
    EXPECT_EQ(requestsTo(QStringLiteral("/certificates/device/requests/%1/approve").arg(second.id)).size(), 0);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("审批通过")));
    EXPECT_EQ(controller.state.reviewingCertificateRequestId.get(), 0);

    m_backend.onJson(QStringLiteral("POST"),
                     QStringLiteral("/certificates/device/requests/{id}/reject"),
                     [](const test::FakeRequest&) {
                         return test::FakeReply::json(200, {{"code", 0}});
                     });
    // The same call that was turned away above now goes through, exactly once, because the
    // reviewing id is 0 again. Its reply has no text, so the toast is the fallback "已驳回".
    test::await(controller.rejectPendingCertificateRequest(second));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("已驳回")));
    EXPECT_EQ(requestsTo(QStringLiteral("/certificates/device/requests/%1/reject").arg(second.id)).size(), 1);
}

// The warning badge's tip must be drawn as part of the main window and not as a window of its own,
// and must vanish when the pointer leaves.
TEST_F(DeviceListTest, WarningBadgeTooltipIsDrawnInsideTheWindow)
{
    m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000302"), {}, QStringLiteral("warning_pending_approval"));
    signInAs(QStringLiteral("admin"));
    DeviceListController& controller = makeController(true);
    WindowToolTips::install();
    window.resize(1440, 900);
    controller.showPendingCertificateDialog(&window);
    ASSERT_TRUE(test::waitUntil([&] { return controller.state.pendingCertificateRequests.get().size() == 1u; }));
    QCoreApplication::processEvents();
    auto* list = topmost<PendingDeviceCertificateListDialog>();
    ASSERT_NE(list, nullptr);
    const auto badges = list->findChildren<QWidget*>(QStringLiteral("certificateWarningBadge"));
    ASSERT_FALSE(badges.isEmpty());
    QWidget* badge = badges.last();
    const QPoint inside = badge->rect().center();
    // The tooltip event is built by hand, with the point in both badge and screen coordinates, so
    // the test need not wait for a real hover. sendEvent() delivers it before returning, which is
    // why the tip can be looked up right away.
    QHelpEvent hover(QEvent::ToolTip, inside, badge->mapToGlobal(inside));
    QApplication::sendEvent(badge, &hover);

    QLabel* tip = WindowToolTips::shownTip(&window);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), kCertificateWarningNotice);
    EXPECT_FALSE(tip->isWindow()) << "no top-level pop-up that needs a compositor";
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Qt's own tip is a private class, so it is recognised by its class name. A visible one
        // would mean that the default tooltip appeared as well.
        EXPECT_FALSE(top->isVisible() && top->inherits("QTipLabel"));
    }
    // The tip's geometry is relative to its parent, so this comparison fits a tip that sits
    // directly in the window.
    EXPECT_TRUE(window.rect().contains(tip->geometry()));
    // grab() paints the window with its child widgets, so the tip is in the picture only if it
    // belongs to the window. Grey runs from 0 for black to 255 for white, and above 200 means a
    // light background at the tip's centre.
    const QImage picture = window.grab().toImage();
    const QColor middle = picture.pixelColor(tip->geometry().center());
    EXPECT_GT(qGray(middle.rgb()), 200) << "the tip is painted, not an empty black box";
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_device_certificate_warning_tip.png")));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(badge, &leave);
    EXPECT_EQ(WindowToolTips::shownTip(&window), nullptr);
}

// An admin with no ward gets the first option, proposed and locked. Unlike the device editor,
// which stops a missing ward by itself, this form has a ward to send, so the refusal comes from
// the server.
TEST_F(DeviceListTest, AdminWithoutWardIsRefusedByTheServerAndKeepsTheDialog)
{
    const std::int64_t id =
        m_ward->addDeviceCertificateRequest(QStringLiteral("QV2403000301"), {}, QStringLiteral("pending_approval"));
    signInAsAdminOfWard(0);
    DeviceListController& controller = makeController(true);
    test::await(controller.loadPendingCertificateRequests());
    controller.showApprovePendingCertificateDialog(&window, controller.state.pendingCertificateRequests.get().front());
    auto* dialog = topmost<PendingDeviceCertificateApproveDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedWardId.get(), FakeWardData::respiratoryWardId);
    EXPECT_FALSE(dialog->wardDropdown()->isEnable());
    test::await(dialog->confirm());
    EXPECT_EQ(requestsTo(QStringLiteral("/certificates/device/requests/%1/approve").arg(id)).size(), 1);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("只能将设备审批到本科室")));
    // The refused approval leaves the very same dialog on top and its request in the list. The
    // reviewing id must still return to 0, or every later review would be turned away.
    EXPECT_EQ(topmost<PendingDeviceCertificateApproveDialog>(), dialog);
    EXPECT_EQ(controller.state.reviewingCertificateRequestId.get(), 0);
    EXPECT_EQ(controller.state.pendingCertificateRequests.get().size(), 1u);
}

} // namespace
} // namespace qv
