/*
 * Runs the admin center's patient tab against a fake back-end: birth-date search, unbinding a
 * device, editing and adding patients, and the right to delete them. A fixture test signs in,
 * makes the controller, awaits its coroutines and then compares the controller's state and toasts
 * with the requests the back-end received and the patients it stores. Signing in comes first,
 * because the preselected ward and the rights follow from the user. A change written straight into
 * the fake store reaches the controller only through another search. Two plain tests check static
 * helpers of the controller without a window or back-end.
 */
#include "admin_station.h"
#include "common/utils/app_scale.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/input_look.h"
#include "fixtures/fake_ward_data_state.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/patient_list/patient_edit_widget.h"
#include "pages/admin_center/patient_list/patient_list_controller.h"
#include "pages/admin_center/patient_list/patient_list_page.h"
#include "save_picture.h"
#include "scoped_screen_size.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv {
namespace {

// Keeps one controller per test and gives access to both sides of it: row() reads what the
// controller shows, stored() what the back-end holds. Comparing the two tells a change of the list
// from a change that was really saved.
class PatientListTest : public test::AdminStation
{
protected:
    // Makes the controller in one of two ways. Unregistered, the fixture owns it and nothing is
    // loaded until the test asks. Registered, the registry owns it, a page can find it, and the
    // call returns only after the first patient search has been sent and has finished. Without
    // that wait the first load could still be running when a test starts its own search or counts
    // requests.
    PatientListController& makeController(bool registered = false)
    {
        auto controller = std::make_shared<PatientListController>();
        // One millisecond instead of the normal minimum busy time, so that each awaited search
        // ends almost at once.
        controller->loadingMinimum.minimum = 1ms;
        controller->setContext(&window);
        // Answers yes to every question without opening a dialog and records the text, so a test
        // can check the wording afterwards.
        controller->confirm = [this](QWidget*, QString message, QString) -> QCoro::Task<bool> {
            m_questions << message;
            co_return true;
        };
        // Taken before the shared pointer is moved away, since the local one is empty after either
        // move.
        m_controller = controller.get();
        if (!registered) {
            m_owned = std::move(controller);
            return *m_controller;
        }
        registry().put(std::move(controller));
        // Both conditions are needed: isLoading alone is also false before the load has begun.
        EXPECT_TRUE(test::waitUntil([this] {
            return !requestsTo(QStringLiteral("/Patient/search")).isEmpty() && !m_controller->state.isLoading.get();
        }));
        return *m_controller;
    }

    // Returns a copy, which stays valid when an awaited call replaces the list. An id missing from
    // the current page records a non-fatal failure and gives a default patient, because a fatal
    // assertion cannot be used in a function that returns a value.
    PatientModel row(std::int64_t id) const
    {
        for (const PatientModel& patient : m_controller->state.list.get()) {
            if (patient.id == id) {
                return patient;
            }
        }
        ADD_FAILURE() << "no row " << id;
        return {};
    }

    // Changes a patient the fake back-end holds.
    void editStored(std::int64_t id, const std::function<void(json::Json&)>& change)
    {
        // The lock is held while the change runs, because the fake back-end shares this state; the
        // callback should touch only the patient it is given. An unknown id changes nothing and
        // reports nothing.
        test::FakeWardData::State& s = m_ward->state();
        const std::lock_guard lock(s.mutex);
        for (json::Json& patient : s.patients) {
            if (json::lenientInt(json::member(patient, "id")) == id) {
                change(patient);
            }
        }
    }

    // Copies the patient under the lock, so the result can be read after the lock is gone. Unlike
    // row(), a missing id gives an empty value without a test failure.
    json::Json stored(std::int64_t id)
    {
        test::FakeWardData::State& s = m_ward->state();
        const std::lock_guard lock(s.mutex);
        for (const json::Json& patient : s.patients) {
            if (json::lenientInt(json::member(patient, "id")) == id) {
                return patient;
            }
        }
        return {};
    }

    // Points into m_owned or into the registry's controller, depending on makeController(); it
    // owns nothing.
    PatientListController* m_controller = nullptr;
    std::shared_ptr<PatientListController> m_owned;
    QStringList m_questions;
};

TEST(PatientBirthDay, NormalisedBeforeTheSearch)
{
    // Separators are dropped before the digits are read, so "1990-1-15" becomes 1990115: year
    // 1990, month 11, and a leftover 5 that makes no day. An impossible day is cut off (19900132
    // gives 1990-01), while an impossible month leaves the text as typed (199013).
    const std::vector<std::pair<QString, QString>> cases = {
        {"19900115", "1990-01-15"},
        {"1990/01/15", "1990-01-15"},
        {"1990.01.15", "1990-01-15"},
        {"1990-1-15", "1990-11"},
        {"19900132", "1990-01"},
        {"199013", "199013"},
        {" 1990 ", "1990"},
        {"", ""},
        {"abc", "abc"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(PatientListController::normalizeBirthDay(text), expected) << text.toStdString();
    }
}

TEST(PatientBoundDevice, MatchesByIdOrElseBySerial)
{
    struct Case
    {
        const char* name;
        std::int64_t deviceId;
        QString sn;
        bool same;
    };

    // An equal id is enough even without a serial. When the ids differ, the serial decides: blanks
    // around it are ignored, but upper and lower case are not.
    DeviceModel device;
    device.id = 7;
    device.deviceNumber = QStringLiteral("QV-01");
    const std::vector<Case> cases = {
        {"same id", 7, QString(), true},
        {"stale id, same serial", 9, QStringLiteral(" QV-01 "), true},
        {"stale id, other serial", 9, QStringLiteral("QV-02"), false},
        {"stale id, no serial", 9, QString(), false},
        {"no id, same serial", 0, QStringLiteral("QV-01"), true},
        {"serial differs in case", 0, QStringLiteral("qv-01"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PatientListController::isSameDevice(device, c.deviceId, c.sn), c.same);
    }
}

TEST_F(PatientListTest, BirthDateSearchPagesEveryMatchHere)
{
    signInAs(QStringLiteral("admin"));
    // The remainder of 28 keeps the days between 01 and 28, so every date exists and all 450 fall
    // in the same month.
    for (int i = 0; i < 450; ++i) {
        m_ward->addPatient(3,
                           QStringLiteral("B%1").arg(i),
                           QStringLiteral("患者"),
                           QStringLiteral("1990-11-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0')));
    }
    for (int i = 0; i < 25; ++i) {
        m_ward->addPatient(3, QStringLiteral("C%1").arg(i), QStringLiteral("患者"), QStringLiteral("1985-05-01"));
    }
    PatientListController& controller = makeController();
    test::await(controller.getWards());
    // Typed with a one-digit month, this is normalised to 1990-11 and so matches the 450 patients
    // above, not somebody born in January.
    controller.birthDayController.set(QStringLiteral("1990-1-15"));
    m_backend.clearRequests();
    test::await(controller.onSearch());
    EXPECT_EQ(controller.birthDayController.get(), QStringLiteral("1990-11"));
    const auto requests = requestsTo(QStringLiteral("/Patient/search"));
    ASSERT_EQ(requests.size(), 3); // 481 patients in pages of 200
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(json::lenientInt(json::member(requests[i].json, "pageIndex")), i);
        EXPECT_EQ(json::lenientInt(json::member(requests[i].json, "pageSize")), 200);
        // The birth date is not sent to the server. The controller fetches all patients, here 200
        // + 200 + 81, and filters them itself.
        EXPECT_EQ(json::member(requests[i].json, "birthDay"), nullptr);
    }
    // The pager counts the matches and not the 481 patients fetched, while the list holds just the
    // first page of ten.
    EXPECT_EQ(controller.state.pager.get().total, 450);
    EXPECT_EQ(controller.state.list.get().size(), 10u);

    controller.birthDayController.set(QStringLiteral("1985"));
    // Page index 3 would begin at match 30, but there are only 25. The search keeps the index and
    // shows an empty page with the right total.
    controller.state.pager.update([](PagerModel& pager) { pager.pageIndex = 3; });
    test::await(controller.onSearch());
    EXPECT_TRUE(controller.state.list.get().empty());
    EXPECT_EQ(controller.state.pager.get().total, 25);
}

TEST_F(PatientListTest, UnbindFollowsTheDeviceToItsRoomOrNot)
{
    signInAs(QStringLiteral("admin"));
    PatientListController& controller = makeController();
    test::await(controller.getWards());
    test::await(controller.onSearch());

    // Not bound.
    test::await(controller.unbindDevice(row(1003)));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("当前病人未绑定设备")));

    // Without the home, the SN (kept with its blanks in the question) finds the device in room 303.
    m_backend.clearRequests();
    test::await(controller.unbindDevice(row(1004)));
    EXPECT_EQ(m_questions.constLast(),
              QStringLiteral("你确定要解绑「刘洋(ZY2025030104)」的设备「 QV2401000104 」吗？"));
    // The question shows the serial with its blanks, but the lookup sends it trimmed.
    ASSERT_EQ(requestsTo(QStringLiteral("/Device/list")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("/Device/list")).front().queryValue(QStringLiteral("devicenumber")),
              QStringLiteral("QV2401000104"));
    ASSERT_EQ(requestsTo(QStringLiteral("/Main/removeDeviceFromRoom")).size(), 1);
    EXPECT_EQ(row(1004).deviceNumber, QString());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("解绑成功")));

    // Without an SN the home's rooms and devices from the server; a refused removal only warns.
    editStored(1002, [](json::Json& p) { p["deviceNumber"] = ""; });
    // unbindDevice() gets its patient from the controller's list, so the emptied serial must be
    // loaded first.
    test::await(controller.onSearch());
    answer("POST", "/Main/removeDeviceFromRoom", test::FakeReply::json(200, {{"code", 1}, {"message", "设备正忙"}}));
    m_backend.clearRequests();
    test::await(controller.unbindDevice(row(1002)));
    EXPECT_TRUE(requestsTo(QStringLiteral("/Device/list")).isEmpty());
    // Either of the two calls may deliver the rooms, so their counts are added and one is enough.
    EXPECT_GE(requestsTo(QStringLiteral("/Main/getRoomsAndDevices")).size()
                  + requestsTo(QStringLiteral("/Main/getCurrentWardRoomsAndDevices")).size(),
              1);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("设备正忙")));
    // The patient is unbound although the room refused to give up the device: the refusal does not
    // stop the save.
    EXPECT_EQ(row(1002).deviceId, 0);

    // A device in no room: no room call.
    editStored(1003, [](json::Json& p) {
        p["deviceId"] = 5;
        p["deviceNumber"] = "QV2401000105";
    });
    // Loads the new binding into the list; otherwise row(1003) would still be the unbound patient
    // from the first check.
    test::await(controller.onSearch());
    m_backend.clearRequests();
    test::await(controller.unbindDevice(row(1003)));
    EXPECT_TRUE(requestsTo(QStringLiteral("/Main/removeDeviceFromRoom")).isEmpty());
    // Read from the store, which shows that the unbinding was saved even with no room involved.
    EXPECT_EQ(json::lenientInt(json::member(stored(1003), "deviceId")), 0);
}

TEST_F(PatientListTest, AnEditKeepsRemarkAndCountsAndTheStoredNumber)
{
    signInAs(QStringLiteral("admin"));
    editStored(1001, [](json::Json& p) { p["remark"] = "青霉素过敏"; });
    PatientListController& controller = makeController();
    test::await(controller.getWards());
    test::await(controller.onSearch());
    controller.startEdit(row(1001), &window);
    auto* editor = openDialogs().last()->findChild<PatientEditWidget*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->numberField()->lineEdit()->isReadOnly());
    // A name of blanks only is accepted and stored unchanged, neither trimmed nor refused.
    editor->nameField()->lineEdit()->setText(QStringLiteral("   "));
    test::await(editor->confirm());
    // The dialog closes only after a successful save, so the stored patient is read after that.
    ASSERT_TRUE(test::waitUntil([&] { return openDialogs().isEmpty(); }));
    const json::Json saved = stored(1001);
    EXPECT_EQ(json::textForm(json::member(saved, "name")), QStringLiteral("   "));
    // The test never touches these values in the dialog. They must survive the save, which would
    // otherwise wipe the remark and the session data.
    EXPECT_EQ(json::textForm(json::member(saved, "remark")), QStringLiteral("青霉素过敏"));
    EXPECT_EQ(json::lenientInt(json::member(saved, "dataSessionCount")), 2);
    EXPECT_EQ(json::textForm(json::member(saved, "latestExperimentTime")), QStringLiteral("2025-03-05 21:40:00"));
    EXPECT_EQ(json::textForm(json::member(saved, "patientNumber")), QStringLiteral("ZY2025030101"));
    EXPECT_EQ(json::lenientInt(json::member(requestsTo(QStringLiteral("/Patient/save")).constLast().json, "deviceId")),
              0);

    // A SuperAdmin without a ward adds: "未选择" is preselected.
    controller.onAdd(&window);
    editor = openDialogs().last()->findChild<PatientEditWidget*>();
    // All the other fields are filled in, so the missing ward is what stops this save.
    editor->numberField()->lineEdit()->setText(QStringLiteral("zy-9"));
    editor->nameField()->lineEdit()->setText(QStringLiteral("新病人"));
    editor->birthDayField()->lineEdit()->setText(QStringLiteral("1980-02-02"));
    test::await(editor->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("必须选择科室")));
}

TEST_F(PatientListTest, AddDialogShowsTheWholeBirthDateHintAt1440By900)
{
    // Set before the window and the dialog exist, so that both are laid out for this screen size.
    const test::ScopedScreenSize screen(QSizeF(1440, 900));

    window.resize(1440, 900);
    signInAs(QStringLiteral("admin"));
    PatientListController& controller = makeController();
    test::await(controller.getWards());
    controller.onAdd(&window);
    auto* editor = openDialogs().last()->findChild<PatientEditWidget*>();
    ASSERT_NE(editor, nullptr);
    // Lets the pending layout run; before it the field does not have its final width.
    QCoreApplication::processEvents();
    QLineEdit* birthDay = editor->birthDayField()->lineEdit();
    const QString hint = QStringLiteral("输入出生日期（YYYY-MM-DD，可直接输入8位数字）");
    QStyleOptionFrame option;
    option.initFrom(birthDay);
    // The style's contents rectangle leaves out the frame and padding, so the hint is measured
    // against the room its text really has.
    const QRect textArea = birthDay->style()->subElementRect(QStyle::SE_LineEditContents, &option, birthDay);
    EXPECT_LE(QFontMetricsF(inputLook::queryHintTextStyle().font).horizontalAdvance(hint), textArea.width())
        << "the hint is not cut";
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("admin_patient_add_dialog_1440.png")));
}

TEST_F(PatientListTest, WhoSeesTheDeleteColumn)
{
    struct Case
    {
        const char* user;
        bool canDelete;
    };

    // The right is read from the current user at each call, so signing in again is enough and no
    // controller is needed.
    for (const Case& c : std::vector<Case>{{"admin", true}, {"wardadmin", true}, {"xnk_nurse", false}}) {
        SCOPED_TRACE(c.user);
        signInAs(QString::fromUtf8(c.user));
        EXPECT_EQ(PatientListController::canDeletePatients(), c.canDelete);
    }
    signInAs(QStringLiteral("xnk_nurse"));
    // Registered, because the pages built below look for their controller in the registry.
    PatientListController& controller = makeController(true);
    EXPECT_EQ(controller.state.selectedWardId.get(), test::FakeWardData::cardiologyWardId);
    // The controller checks the right itself and does not rely on the button being absent.
    test::await(controller.deleteItem());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("当前账号无权删除病人")));
    PatientListPage page;
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("patientDeleteButton")), nullptr);

    signInAs(QStringLiteral("admin"));
    page.resize(2400, 900);
    // The page decides on its delete column when it is built, hence a second page after the admin
    // has signed in. The window is its parent and deletes it.
    auto* full = new PatientListPage(&window);
    full->setGeometry(window.rect());
    full->show();
    test::await(controller.onResetSearch());
    EXPECT_NE(full->findChild<QWidget*>(QStringLiteral("patientDeleteButton")), nullptr);
    EXPECT_FALSE(full->findChildren<QWidget*>(QStringLiteral("unbindButton")).isEmpty());
    // A narrow window: the search bar wraps its fields onto further lines; the rows still show.
    window.resize(1200, 900);
    full->setGeometry(window.rect());
    // Delivers just the waiting layout requests, so the height below is the one after the fields
    // have wrapped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* rows = full->findChild<QWidget*>(QStringLiteral("patientRows"));
    ASSERT_NE(rows, nullptr);
    EXPECT_GT(rows->height(), 0);
    QCoreApplication::processEvents(); // rows set by the reset show on the next turn of the event loop
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_patient_table.png")));
}

} // namespace
} // namespace qv
