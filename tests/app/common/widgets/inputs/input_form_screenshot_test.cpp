/*
 * Checks input fields twice over: once through their state, once as a whole form rendered to a
 * picture. The first test builds three form fields from option structs and reads back echo mode,
 * input mode, text length and error message. The second lays out text, date, password, drop-down
 * and search fields in one window, types into some of them, validates them and saves the result as
 * input_form.png. In both, validation is started on the window, and the messages are then read
 * from the control of a field. The second test depends on its order: active window, typing,
 * validation, open menu, picture.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/input_form_field.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/inputs/password_input_suffix.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "save_picture.h"
#include "test_support.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(InputFormField, PasswordHidesItsCharactersUnlessToldOtherwise)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    qv::InputFormFieldOptions password;
    password.label = "密码";
    password.isPassword = true;
    password.validator = qv::accountPasswordValidator();
    auto* hidden = new qv::InputFormField(password, &window);
    // The same options are used again with this one change, so shown is still a password field
    // with the same validator.
    password.obscureText = false;
    auto* shown = new qv::InputFormField(password, &window);
    qv::InputFormFieldOptions name;
    name.label = "用户名";
    auto* plain = new qv::InputFormField(name, &window);
    layout->addWidget(hidden);
    layout->addWidget(shown);
    layout->addWidget(plain);

    EXPECT_EQ(hidden->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(shown->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_NE(shown->asciiInputMode(), nullptr) << "shown in clear, still a password";
    EXPECT_EQ(plain->asciiInputMode(), nullptr);
    EXPECT_EQ(plain->lineEdit()->echoMode(), QLineEdit::Normal);

    // Three characters repeated eight times give 24, set by code rather than typed. The text must
    // end up exactly kMaxLength long, so the limit holds for setText() too.
    hidden->lineEdit()->setText(QString("a1!").repeated(8));
    EXPECT_EQ(hidden->lineEdit()->text().size(), qv::InputFormField::kMaxLength);
    // shown was never filled, so its validator reports a missing password and the call over the
    // whole window returns false.
    EXPECT_FALSE(qv::validateInputFields(&window));
    EXPECT_EQ(shown->control()->errorMessage(), "请输入密码");
}

// A patient editor's form as the administration pages build it: fields with an error shown, an
// open drop-down, a password with its suffix and a search row.
TEST(InputFormScreenshot, FormWithOpenDropdownRendersToPng)
{
    // The scale is set through a static call and outlives a test, so a value left by an earlier
    // one would change the sizes in the picture.
    qv::AppScale::setScreenSize(std::nullopt);
    QWidget window;
    window.setObjectName("formWindow");
    window.setAutoFillBackground(true);
    QPalette page = window.palette();
    page.setColor(QPalette::Window, Qt::white);
    window.setPalette(page);
    window.resize(900, 760);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->setSpacing(18);

    qv::InputFieldOptions room;
    room.validator = qv::roomNumberValidator();
    room.inputFormatters = qv::roomNumberInputFormatters();
    auto* roomField = qv::buildInputField(8, "房间号", room);
    layout->addWidget(roomField);

    qv::InputFieldOptions patient;
    patient.validator = qv::patientNumberValidator();
    patient.inputFormatters = qv::patientNumberInputFormatters(true);
    auto* patientField = qv::buildInputField(20, "病人编号", patient);
    // This value passes the patient number validator, so of the four fields checked below this is
    // the one that stays without an error.
    patientField->setLoadedText("P-2026-0117");
    layout->addWidget(patientField);

    auto* birthday = qv::buildDateInputField("输入出生日期（YYYY-MM-DD，可直接输入8位数字）",
                                             nullptr,
                                             false,
                                             qv::birthDayValidator("请输入出生日期（如 1989-02-02）"));
    layout->addWidget(birthday);

    auto* eye = new qv::PasswordVisibilityButton(true, 18);
    qv::InputFieldOptions password;
    password.isPassword = true;
    password.obscureText = true;
    password.validator = qv::accountPasswordValidator();
    password.suffixIcon = eye;
    auto* passwordField = qv::buildInputField(20, "密码", password);
    // The eye goes into the options before the field exists, so it can be bound to the line edit
    // only after buildInputField() has returned.
    eye->bindTo(passwordField->lineEdit());
    layout->addWidget(passwordField);

    auto* wardRow = new QWidget();
    auto* wardLayout = new QHBoxLayout(wardRow);
    wardLayout->setContentsMargins(0, 0, 0, 0);
    wardLayout->setSpacing(20);
    wardLayout->addWidget(qv::buildInputLabel("病区"));
    auto* ward = qv::buildDropdown({qv::buildDropdownTextItem("心内科", 1),
                                    qv::buildDropdownTextItem("呼吸科", 2),
                                    qv::buildDropdownTextItem("神经内科（老年病区）", 3)},
                                   "请选择病区",
                                   {},
                                   2);
    wardLayout->addWidget(ward, 1);
    layout->addWidget(wardRow);

    layout->addWidget(qv::buildInputSearchField({}, "姓名", 500));
    // Takes up the spare height, so the rows stay together at the top instead of spreading over
    // the window.
    layout->addStretch(1);

    window.show();
    window.activateWindow();
    // setFocus() takes effect only in an active window, so the test stops here if activation times
    // out.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Eight characters with letters and digits satisfy the length rule, but there is no special
    // character, so validation must still fail.
    QTest::keyClicks(passwordField->lineEdit(), "abc12345");
    birthday->lineEdit()->setFocus();
    // Read as 1990-02-30, a complete date with a day that does not exist: the expected message is
    // the one for an invalid date, not for a missing one.
    QTest::keyClicks(birthday->lineEdit(), "19900230");
    qv::validateInputFields(&window);
    EXPECT_EQ(roomField->control()->errorMessage(), "请输入房间编号");
    EXPECT_EQ(birthday->control()->errorMessage(), "请输入有效的出生日期");
    EXPECT_EQ(passwordField->control()->errorMessage(), "8-20 位，需包含字母、数字和特殊字符");
    EXPECT_TRUE(patientField->control()->errorMessage().isEmpty());
    // The icon given in the options is expected inside a PasswordInputSuffix, not placed bare in
    // the field.
    EXPECT_NE(passwordField->findChild<qv::PasswordInputSuffix*>()->suffixIcon(), nullptr);

    ward->openMenu();
    ASSERT_TRUE(ward->isMenuOpen());
    // Lets pending layout and paint events run, so that the picture and the menu geometry read
    // below are up to date.
    QApplication::processEvents();

    ASSERT_TRUE(qv::test::savePicture(window, QStringLiteral("input_form.png")));
    // The menu is drawn over the rows below: its top-left corner sits on the closed view.
    const QPoint menuCorner = ward->menu()->geometry().topLeft();
    // geometry() is relative to the menu's parent, while the right side is the drop-down's origin
    // in window coordinates. The two agree when the menu is placed in the window itself and not in
    // wardRow.
    EXPECT_EQ(menuCorner, ward->mapTo(&window, QPoint()));
}

} // namespace
