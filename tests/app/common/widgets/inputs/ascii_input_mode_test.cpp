/*
 * Checks when password fields ask for ASCII input and when they give it back. A recording switcher
 * replaces the real one and notes each request in order; the tests move the focus between fields,
 * let the event loop run with settle(), and compare the list. Requests are queued and not made
 * during the focus change, so a list read before settle() would miss them.
 */
#include "common/widgets/inputs/app_input_field.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_field.h"
#include "test_support.h"

#include <QApplication>
#include <QInputMethodQueryEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Writes each request down as a word, so that one comparison covers both the number of requests
// and their order.
class RecordingSwitcher : public qv::InputModeSwitcher
{
public:
    void setAsciiInputMode() override
    {
        calls.emplace_back("ascii");
    }

    void restoreInputMode() override
    {
        calls.emplace_back("restore");
    }

    std::vector<std::string> calls;
};

// Two password fields and a plain one in an active window.
class AsciiInputModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before any field is built or focused, so that the first request is already
        // recorded.
        qv::AsciiInputMode::setSwitcher(switcher);
        qv::InputFieldOptions password;
        password.isPassword = true;
        passwordA = qv::buildInputField(20, "密码", password, &window);
        passwordB = qv::buildInputField(20, "确认密码", password, &window);
        plain = qv::buildInputField(20, "姓名", {}, &window);
        for (auto* field : {passwordA, passwordB, plain}) {
            layout->addWidget(field);
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override
    {
        // The switcher is set for the whole program, so it is taken out here; otherwise the next
        // test would start with this one's recorder.
        qv::AsciiInputMode::setSwitcher(nullptr);
    }

    // Lets the queued apply step and the request after the repaint run.
    static void settle()
    {
        QApplication::processEvents();
        QApplication::processEvents();
    }

    std::shared_ptr<RecordingSwitcher> switcher = std::make_shared<RecordingSwitcher>();
    QWidget window;
    // Declared after the window because its initializer uses it; the window then owns the layout.
    QVBoxLayout* layout = new QVBoxLayout(&window);
    qv::InputField* passwordA = nullptr;
    qv::InputField* passwordB = nullptr;
    qv::InputField* plain = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(AsciiInputModeTest, PasswordFocusAsksForAsciiOnceAndLeavingRestoresOnce)
{
    plain->lineEdit()->setFocus();
    settle();
    EXPECT_EQ(switcher->calls, Calls{}) << "a plain field never touches the input method";

    passwordA->lineEdit()->setFocus();
    settle();
    EXPECT_EQ(switcher->calls, Calls{"ascii"});
    EXPECT_TRUE(passwordA->asciiInputMode()->isActiveOwner());

    // From one password field to the other: ASCII again, no restore in between.
    passwordB->lineEdit()->setFocus();
    settle();
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(switcher->calls, (Calls{"ascii", "ascii"}));
    EXPECT_TRUE(passwordB->asciiInputMode()->isActiveOwner());

    plain->lineEdit()->setFocus();
    settle();
    EXPECT_EQ(switcher->calls, (Calls{"ascii", "ascii", "restore"}));
}

TEST_F(AsciiInputModeTest, ClosingTheFocusedPasswordFieldRestores)
{
    QWidget dialog;
    auto* dialogLayout = new QVBoxLayout(&dialog);
    qv::InputFieldOptions password;
    // obscureText alone is enough to make the field ask for ASCII; isPassword stays unset.
    password.obscureText = true;
    auto* field = qv::buildInputField(20, "新密码", password, &dialog);
    dialogLayout->addWidget(field);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    field->lineEdit()->setFocus();
    // The request has to run before the field is deleted, or there would be nothing to restore.
    settle();
    delete field;
    settle();
    EXPECT_EQ(switcher->calls, (Calls{"ascii", "restore"}));
}

TEST_F(AsciiInputModeTest, FocusThatPassesThroughWithinOneEventAsksForNothing)
{
    passwordA->lineEdit()->setFocus();
    // The focus moves on before the event loop turns, so the queued step finds a plain field
    // focused and neither "ascii" nor "restore" is recorded.
    plain->lineEdit()->setFocus();
    settle();
    EXPECT_EQ(switcher->calls, Calls{});
}

} // namespace
