/*
 * Tests the form that puts a patient and a bed number on a device in a room. The helpers at the
 * top build matching room, patient and device records, and `open` places the form straight in the
 * home window and waits for its first patient query. The room given to the form and the room
 * stored in the device together decide whether a bound patient is edited or entered anew. One test
 * runs the form inside showMyDialog instead, through the confirmation to the returned
 * DeviceSetResult; the last one counts the requests that reach the patient search.
 */
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/table/lite_pager.h"
#include "home_test_window.h"
#include "pages/main/device_set_widget.h"
#include "save_picture.h"
#include "toolkit/detach.h"

#include <QDate>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

RoomModel setRoom(std::int64_t id, const QString& number, std::int64_t wardId = 3)
{
    RoomModel r;
    r.id = id;
    r.roomNumber = number;
    r.wardId = wardId;
    r.wardName = QStringLiteral("心内科");
    return r;
}

// Shares ward 3 with setRoom's default. Its id is not 0, unlike that of a patient typed into the
// form.
PatientModel boundPatient()
{
    PatientModel p;
    p.id = 1001;
    p.wardId = 3;
    p.wardName = QStringLiteral("心内科");
    p.patientNumber = QStringLiteral("ZY2025030101");
    p.name = QStringLiteral("张伟");
    p.birthDay = QStringLiteral("1958-04-12");
    p.gender = 1;
    return p;
}

// A device without a roomId stands in no room; without the second argument it has no patient
// either.
DeviceModel setDevice(std::optional<std::int64_t> roomId, std::optional<PatientModel> patient = {})
{
    DeviceModel d;
    d.id = 1;
    d.deviceNumber = QStringLiteral("QV2401000101");
    d.roomId = roomId;
    d.bedNumber = QStringLiteral("1");
    d.remark = QStringLiteral("靠窗");
    d.patient = std::move(patient);
    return d;
}

class DeviceSetWidgetTest : public test::HomeWindowFixture
{
protected:
    DeviceSetWidget* open(const RoomModel& r, const DeviceModel& d)
    {
        auto* widget = new DeviceSetWidget(r, d, window.get());
        widget->show();
        // EXPECT and not ASSERT, which returns without a value and so cannot stand in a function
        // that returns the widget.
        EXPECT_TRUE(waitUntil([&] { return !widget->isLoadingPatients(); }));
        return widget;
    }

    static QLineEdit* field(DeviceSetWidget* widget, const char* key)
    {
        return widget->findChild<QLineEdit*>(QString::fromLatin1(key));
    }
};

TEST_F(DeviceSetWidgetTest, ValidationReportsOnlyTheFirstFailure)
{
    // The first day beyond the allowed range, worked out at run time since the upper limit moves
    // with today's date.
    const QString tomorrow = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));

    struct Case
    {
        const char* name;
        QString number;
        QString patientName;
        QString birthDay;
        std::int64_t gender;
        // Empty when the form may be submitted.
        std::optional<QString> message;
    };

    // The second row has two faults and gets the message for the name alone, so the name is
    // checked before the birthday. 2023-02-30 is well formed but no date, while 1899-12-31 misses
    // the lower limit by one day.
    const std::vector<Case> cases = {
        {"no number", "", "李四", "1980-01-01", 1, QStringLiteral("请输入病人编号")},
        {"empty name before a bad birthday", "ZY9", "", "2023-02", 1, QStringLiteral("请输入姓名")},
        {"no such date", "ZY9", "李四", "2023-02-30", 1, QStringLiteral("请输入有效的出生日期")},
        {"before 1900", "ZY9", "李四", "1899-12-31", 1, QStringLiteral("出生日期应在 1900-01-01 至今天之间")},
        {"tomorrow", "ZY9", "李四", tomorrow, 2, QStringLiteral("出生日期应在 1900-01-01 至今天之间")},
        {"gender not set", "ZY9", "李四", "1980-01-01", 0, QStringLiteral("请选择性别")},
        {"complete", "ZY9", "李四", "1980-01-01", 2, std::nullopt},
    };
    DeviceSetWidget* widget = open(setRoom(301, "301"), setDevice(std::nullopt));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets all four inputs, so nothing carries over from the row before in the shared
        // widget.
        field(widget, "device-set-patient-number-field")->setText(c.number);
        field(widget, "device-set-patient-name-field")->setText(c.patientName);
        field(widget, "device-set-patient-birthday-field")->setText(c.birthDay);
        widget->setGender(c.gender);
        EXPECT_EQ(widget->validatePatientForSubmit(), c.message);
    }
}

TEST_F(DeviceSetWidgetTest, TypingUpperCasesThePatientNumberAndShapesTheBirthday)
{
    DeviceSetWidget* widget = open(setRoom(301, "301"), setDevice(std::nullopt));
    QLineEdit* number = field(widget, "device-set-patient-number-field");
    QLineEdit* search = widget->findChild<QLineEdit*>(QStringLiteral("deviceSetSearchField"));
    QLineEdit* birthDay = field(widget, "device-set-patient-birthday-field");

    // Key presses go through the fields' input handling one character at a time. Underscore and
    // space are dropped in both fields, but only the patient number is raised to capitals.
    QTest::keyClicks(number, QStringLiteral("zy-1_ a"));
    QTest::keyClicks(search, QStringLiteral("zy-1_ a"));
    // The slash is not kept as typed: the eight digits are regrouped to 1958-04-12 with dashes.
    QTest::keyClicks(birthDay, QStringLiteral("1958/0412"));

    EXPECT_EQ(number->text(), QStringLiteral("ZY-1A"));
    EXPECT_EQ(search->text(), QStringLiteral("zy-1a"));
    EXPECT_EQ(birthDay->text(), QStringLiteral("1958-04-12"));
}

TEST_F(DeviceSetWidgetTest, ABoundPatientIsEditedInItsOwnRoomAndEnteredAnewInAnother)
{
    // Device and form name the same room, 301, so the bound patient is edited and its number is
    // locked.
    DeviceSetWidget* own = open(setRoom(301, "301"), setDevice(301, boundPatient()));
    EXPECT_EQ(own->titleText(), QStringLiteral("编辑病人信息"));
    EXPECT_EQ(own->confirmTitle(), QStringLiteral("确认编辑"));
    EXPECT_EQ(own->confirmMessage(own->buildPatientForSubmit()), QStringLiteral("确认保存病人信息并更新设备绑定吗？"));
    EXPECT_TRUE(field(own, "device-set-patient-number-field")->isReadOnly());
    EXPECT_TRUE(own->findChild<QWidget*>(QStringLiteral("deviceSetClearPatientButton"))->isVisible());
    EXPECT_EQ(field(own, "device-set-patient-name-field")->text(), QStringLiteral("张伟"));
    EXPECT_EQ(field(own, "device-set-bed-number-field")->text(), QStringLiteral("1"));

    // Only the bed and remark changed: the patient is bound as it is.
    field(own, "device-set-bed-number-field")->setText(QStringLiteral("7"));
    field(own, "device-set-remark-field")->setText(QStringLiteral("新备注"));
    EXPECT_FALSE(own->shouldSavePatientInfo());
    field(own, "device-set-patient-name-field")->setText(QStringLiteral("张伟伟"));
    EXPECT_TRUE(own->shouldSavePatientInfo());

    // The same device, still in 301, opened for room 302: the patient is filled in but the texts
    // are those of a new entry, and unchanged data needs no saving.
    DeviceSetWidget* other = open(setRoom(302, "302"), setDevice(301, boundPatient()));
    EXPECT_EQ(other->titleText(), QStringLiteral("录入信息"));
    EXPECT_EQ(other->confirmTitle(), QStringLiteral("确认录入"));
    EXPECT_EQ(other->confirmMessage(other->buildPatientForSubmit()),
              QStringLiteral("你确定要录入病例「ZY2025030101(张伟)」至房间「302」吗？"));
    EXPECT_FALSE(other->shouldSavePatientInfo());

    // Clearing lets go of the patient's data and unlocks the number; the bed number describes the
    // device and stays.
    other->clearSelectedPatient();
    EXPECT_FALSE(field(other, "device-set-patient-number-field")->isReadOnly());
    EXPECT_TRUE(field(other, "device-set-patient-name-field")->text().isEmpty());
    EXPECT_EQ(field(other, "device-set-bed-number-field")->text(), QStringLiteral("1"));
    EXPECT_EQ(other->gender(), 0);
}

TEST_F(DeviceSetWidgetTest, ConfirmingATypedInPatientClosesWithItUnsavedAndUpperCased)
{
    auto* content = new DeviceSetWidget(setRoom(302, "302"), setDevice(std::nullopt));
    std::optional<QVariant> closedWith;
    // The lambda captures nothing and takes its pointers as parameters: those are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda although the dialog
    // is still open.
    detach([](QWidget* context, QWidget* c, std::optional<QVariant>* out) -> QCoro::Task<> {
        out->emplace(co_await showMyDialog(context, c));
    }(window.get(), content, &closedWith));
    ASSERT_TRUE(waitUntil([&] { return !content->isLoadingPatients(); }));
    EXPECT_TRUE(test::savePicture(*window, QStringLiteral("device_set_dialog.png")));

    QTest::keyClicks(content->findChild<QLineEdit*>(QStringLiteral("device-set-patient-number-field")),
                     QStringLiteral("zy88"));
    content->findChild<QLineEdit*>(QStringLiteral("device-set-patient-name-field"))->setText(QStringLiteral("赵六"));
    content->findChild<QLineEdit*>(QStringLiteral("device-set-patient-birthday-field"))
        ->setText(QStringLiteral("1990-05-06"));
    content->setGender(2);
    content->findChild<QLineEdit*>(QStringLiteral("device-set-bed-number-field"))->setText(QStringLiteral(" 3 "));
    // Confirming the form only opens a second dialog over it. The form closes, and `closedWith` is
    // filled, after that one is confirmed too.
    QTest::mouseClick(content->findChild<QWidget*>(QStringLiteral("deviceSetConfirmButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr && topDialog()->objectName() == "confirmDialog"; }));
    EXPECT_TRUE(topDialog()->findChild<QLabel*>(QStringLiteral("dialogMessageLabel"))->text().contains("ZY88(赵六)"));
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return closedWith.has_value(); }));

    const auto result = DeviceSetResult::fromVariant(*closedWith);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->shouldSavePatientInfo);
    EXPECT_EQ(result->patient.id, 0);
    EXPECT_EQ(result->patient.patientNumber, QStringLiteral("ZY88"));
    // Nothing typed names a ward, and the device has no patient, so the 3 comes from the room.
    EXPECT_EQ(result->patient.wardId, 3);
    EXPECT_EQ(result->patient.gender, 2);
    // The blanks around the typed 3 are trimmed.
    EXPECT_EQ(result->bedNumber, QStringLiteral("3"));
}

TEST_F(DeviceSetWidgetTest, TheListShowsTheWardsPatientsWithoutDeviceAndAnEmptySearchDisablesBothArrows)
{
    DeviceSetWidget* widget = open(setRoom(301, "301"), setDevice(std::nullopt));
    // The newest request, the one `open` waited for.
    const auto request = requestsTo(QStringLiteral("/Patient/search-unset")).constLast();
    EXPECT_EQ(json::lenientInt(json::member(request.json, "wardId")), 3);
    std::vector<QString> names;
    for (const PatientModel& p : widget->patients()) {
        names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("李娜"), QStringLiteral("刘洋")}));

    widget->findChild<QLineEdit*>(QStringLiteral("deviceSetSearchField"))->setText(QStringLiteral("NOPE"));
    widget->onSearchPatients();
    ASSERT_TRUE(waitUntil([&] { return !widget->isLoadingPatients() && widget->pager().total == 0; }));
    EXPECT_EQ(widget->pager().pageCount, 0);
    // Both arrows are inert: a press asks for no page.
    const auto queriesBefore = requestsTo(QStringLiteral("/Patient/search-unset")).size();
    QTest::mouseClick(widget->pagerWidget()->previousArrow(), Qt::LeftButton);
    QTest::mouseClick(widget->pagerWidget()->nextArrow(), Qt::LeftButton);
    EXPECT_FALSE(widget->isLoadingPatients());

    // A query asked for while one runs is dropped.
    widget->onSearchPatients();
    widget->onSearchPatients();
    ASSERT_TRUE(waitUntil([&] { return !widget->isLoadingPatients(); }));
    // One more than before the arrows were pressed: neither arrow sent a request, and of the two
    // searches in a row only the first did.
    EXPECT_EQ(requestsTo(QStringLiteral("/Patient/search-unset")).size(), queriesBefore + 1);
}

} // namespace
} // namespace qv
