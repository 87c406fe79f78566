/*
 * Tests form fields as a user meets them: typing, composing with an input method, pasting, loading
 * a stored value, and validating. add() puts a field into the fixture's active window, and type(),
 * compose() and paste() send it real events, so formatters and the length limit run as they would
 * in use. Errors appear only when validate() or validateInputFields() is called, and typing
 * afterwards only replays the fade of the one on screen. The tests therefore check the text and
 * the error display separately.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/password_input_suffix.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Form fields in an active window, as an editor dialog shows them.
class InputFieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scale is shared by the whole program, so it is reset before any field is built.
        qv::AppScale::setScreenSize(std::nullopt); // sizes in design pixels
        window.resize(700, 400);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    qv::InputField* add(int maxLength, const QString& label, qv::InputFieldOptions options = {})
    {
        // The window owns the field; a test that goes through many cases deletes each one itself.
        auto* field = qv::buildInputField(maxLength, label, std::move(options), &window);
        layout->addWidget(field);
        field->show();
        // A short fade keeps the tests that wait for its end quick, while leaving time to see it
        // running just after it starts.
        field->control()->errorText()->fadeDuration = 20ms;
        return field;
    }

    static void type(qv::InputField* field, const QString& text)
    {
        // Typing goes on from the cursor, so a second call on a field adds to its text instead of
        // replacing it.
        field->lineEdit()->setFocus();
        QTest::keyClicks(field->lineEdit(), text);
    }

    // Sends one step of an input method: `commit` goes into the text and `preedit` stays as the
    // part still being composed. An empty preedit ends the composition.
    static void compose(qv::InputField* field, const QString& preedit, const QString& commit = {})
    {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QApplication::sendEvent(field->lineEdit(), &event);
    }

    static void paste(qv::InputField* field, const QString& text)
    {
        field->lineEdit()->setFocus();
        // Goes through the clipboard and the paste key, so the text arrives as a single edit and
        // not key by key; whatever the clipboard held is replaced.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(field->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    }

    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
};

TEST_F(InputFieldTest, ValidatesOnlyOnDemandExactlyTheTextThatWillBeSent)
{
    struct Case
    {
        const char* name;
        qv::TextValidator validator;
        QString typed;
        QString expected; // empty: accepted
        bool isPassword = false;
    };

    // "A12345678" has nine characters, one over the eight allowed. A password of three blanks
    // counts as empty, although a blank next to other characters counts as a special character.
    const std::vector<Case> cases = {
        {"room number too long", qv::roomNumberValidator(), "A12345678", "房间号只能输入1-8位英文字母或数字"},
        {"room number accepted", qv::roomNumberValidator(), "A12", ""},
        // A trimmed "abcdefg1" would lack the special character: the blank must count.
        {"password keeps its blanks", qv::accountPasswordValidator(), "abcdefg1 ", "", true},
        {"blank password is empty", qv::accountPasswordValidator(), "   ", "请输入密码", true},
        {"device sn with a blank inside",
         qv::deviceSnValidator(),
         "SN 1",
         "设备SN最长20位，仅支持英文字母、数字或英文符号"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::InputFieldOptions options;
        options.validator = c.validator;
        options.isPassword = c.isPassword;
        // A limit of 30 is longer than any text typed here, so the validator and not the limit
        // decides.
        auto* field = add(30, "字段", options);
        type(field, c.typed);
        EXPECT_EQ(field->control()->errorMessage(), "") << "typing must not validate";
        EXPECT_FALSE(field->control()->errorText()->isVisible());

        const auto message = field->validate();
        // No error and an empty string both compare equal to "", which is how the table writes an
        // accepted text.
        EXPECT_EQ(message.value_or(QString()), c.expected);
        EXPECT_EQ(field->control()->errorText()->isVisible(), !c.expected.isEmpty());
        EXPECT_EQ(field->control()->errorText()->message(), c.expected);
        // Removes the field before the next case, so that the window holds one at a time.
        delete field;
    }
}

TEST_F(InputFieldTest, FormValidationChecksEveryFieldAndFieldsWithoutValidatorNeverShowAnError)
{
    qv::InputFieldOptions room;
    room.validator = qv::roomNumberValidator();
    qv::InputFieldOptions sn;
    sn.validator = qv::deviceSnValidator();
    auto* roomField = add(8, "房间", room);
    auto* snField = add(20, "设备", sn);
    auto* plain = add(20, "备注");

    // Both fields are empty, and both must get their message: checking may not stop at the first
    // field that fails.
    EXPECT_FALSE(qv::validateInputFields(&window));
    EXPECT_EQ(roomField->control()->errorMessage(), "请输入房间编号");
    EXPECT_EQ(snField->control()->errorMessage(), "请输入设备编号");
    EXPECT_FALSE(plain->control()->errorText()->isVisible());

    type(roomField, "101");
    type(snField, "SN-1");
    // Validating again also has to take away the errors shown before, not just return true.
    EXPECT_TRUE(qv::validateInputFields(&window));
    EXPECT_FALSE(roomField->control()->errorText()->isVisible());
    EXPECT_FALSE(snField->control()->errorText()->isVisible());
}

TEST_F(InputFieldTest, SameErrorAgainAndTypingReplayTheFadeADifferentErrorShowsPlainly)
{
    qv::InputFieldOptions options;
    options.validator = qv::roomNumberValidator();
    auto* field = add(20, "房间", options);
    auto* error = field->control()->errorText();

    // The field is empty, so this gives the message asking for a room number. A first showing is
    // plain, with no fade replayed.
    field->validate();
    EXPECT_EQ(error->replayCount(), 0);
    EXPECT_DOUBLE_EQ(error->opacity(), 1.0);

    field->validate(); // the same message again
    EXPECT_EQ(field->control()->flashCounter().get(), 1);
    EXPECT_EQ(error->replayCount(), 1);
    EXPECT_TRUE(error->isFading());
    // Read straight after validate() with no event loop turn in between, so the fade has only just
    // begun.
    EXPECT_LT(error->opacity(), 0.5);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !error->isFading(); }));
    EXPECT_DOUBLE_EQ(error->opacity(), 1.0);

    // Two keys give two replays on top of the one before, which makes 3. The message stays, since
    // typing does not validate.
    type(field, "A-"); // still the old error on screen: each edit flashes it
    EXPECT_EQ(error->replayCount(), 3);
    EXPECT_EQ(error->message(), "请输入房间编号");

    // No formatter is set, so the "-" stays in the text and fails for another reason than being
    // empty. The new message sets the replay count back to 0.
    field->validate(); // a new message
    EXPECT_EQ(error->message(), "房间号只能输入1-8位英文字母或数字");
    EXPECT_EQ(error->replayCount(), 0);
    EXPECT_FALSE(error->isFading());
    EXPECT_DOUBLE_EQ(error->opacity(), 1.0);

    field->validate(); // ... which flashes from its first repeat on
    EXPECT_EQ(error->replayCount(), 1);
}

TEST_F(InputFieldTest, LongErrorIsCutToTwoLines)
{
    qv::InputFieldOptions options;
    // Rejects any text with a message far longer than two lines can hold. The return type is
    // written out so that the QString becomes an optional.
    options.validator = [](const QString&) -> std::optional<QString> {
        return QString("出生日期应在 1900-01-01 至今天之间").repeated(12);
    };
    auto* field = add(20, "生日", options);
    field->validate();
    // Lets the pending layout run first, as the number of lines depends on the width the label
    // gets.
    QApplication::processEvents();
    auto* error = field->control()->errorText();
    EXPECT_EQ(error->shownLineCount(), qv::InputFieldControl::kErrorMaxLines);
    EXPECT_TRUE(error->isCut());
    EXPECT_LE(error->height(), error->heightForWidth(error->width()));
}

TEST_F(InputFieldTest, HintDefaultsToInputFollowedByTheLabel)
{
    auto* named = add(8, "房间号");
    qv::InputFieldOptions options;
    options.hintText = "输入房间编号";
    auto* given = add(8, "房间号", options);
    // The label "房间号" gives "输入房间号", while a hintText in the options replaces the whole hint.
    EXPECT_EQ(named->lineEdit()->hintText(), "输入房间号");
    EXPECT_TRUE(named->lineEdit()->isHintShown());
    EXPECT_EQ(given->lineEdit()->hintText(), "输入房间编号");
    type(named, "1");
    EXPECT_FALSE(named->lineEdit()->isHintShown());
}

TEST_F(InputFieldTest, PasswordFieldIsSecureWhateverItsOptionsSayAndAPlainFieldIsNot)
{
    qv::InputFieldOptions password;
    password.isPassword = true;
    // Both options ask for typing aids that a password field must not give; the hints checked
    // below show that isPassword outweighs them.
    password.autocorrect = true;
    password.enableSuggestions = true;
    auto* secure = add(20, "密码", password);
    auto* plain = add(20, "姓名");

    const auto hints = secure->lineEdit()->inputMethodHints();
    EXPECT_TRUE(hints.testFlag(Qt::ImhNoPredictiveText));
    EXPECT_TRUE(hints.testFlag(Qt::ImhSensitiveData));
    EXPECT_NE(secure->findChild<qv::PasswordInputSuffix*>(), nullptr);
    EXPECT_NE(secure->asciiInputMode(), nullptr);
    // isPassword alone does not hide the characters; obscureText does.
    EXPECT_EQ(secure->lineEdit()->echoMode(), QLineEdit::Normal);

    EXPECT_FALSE(plain->lineEdit()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
    EXPECT_EQ(plain->findChild<qv::PasswordInputSuffix*>(), nullptr);
    EXPECT_EQ(plain->asciiInputMode(), nullptr);

    qv::InputFieldOptions obscured;
    // The reverse of the case above: without isPassword, obscureText hides the characters and
    // brings ASCII input mode with it.
    obscured.obscureText = true;
    auto* hidden = add(20, "确认密码", obscured);
    EXPECT_EQ(hidden->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_NE(hidden->asciiInputMode(), nullptr);
}

TEST_F(InputFieldTest, LengthLimitWaitsForTheEndOfACompositionWhenFormattersAreGiven)
{
    qv::InputFieldOptions options;
    options.inputFormatters = {std::make_shared<const qv::FilteringTextInputFormatter>(
        QRegularExpression("\\s"), qv::FilteringTextInputFormatter::Mode::Deny)};
    auto* field = add(4, "姓名", options);
    type(field, "ab");

    compose(field, "zhong");
    EXPECT_TRUE(field->lineEdit()->isComposing());
    // The text being composed is not part of text() until it is committed.
    EXPECT_EQ(field->text(), "ab");

    // A partial commit while the composition goes on may pass the limit for now.
    compose(field, "hao", "中国人");
    // Five characters with a limit of four: cutting now would disturb the composition that is
    // still going on.
    EXPECT_EQ(field->text(), "ab中国人");

    // The empty preedit ends the composition, so the limit applies at last: "ab中国人好" has six
    // characters and the first four stay.
    compose(field, "", "好");
    EXPECT_FALSE(field->lineEdit()->isComposing());
    EXPECT_EQ(field->text(), "ab中国");

    // Once full, typing changes nothing.
    QTest::keyClicks(field->lineEdit(), "x");
    EXPECT_EQ(field->text(), "ab中国");
}

TEST_F(InputFieldTest, WithoutFormattersTheLimitHoldsOnEveryEdit)
{
    auto* field = add(4, "编号");
    type(field, "ab");
    // The commit would make "abcde" while "x" is still being composed. Without formatters the
    // limit does not wait, so the text is cut to "abcd" at once.
    compose(field, "x", "cde");
    EXPECT_EQ(field->text(), "abcd");
}

TEST_F(InputFieldTest, PasteRunsTheFormattersAndKeepsOnlyWhatFits)
{
    struct Case
    {
        const char* name;
        qv::TextInputFormatterList formatters;
        int maxLength;
        QString before;
        QString pasted;
        QString expected;
    };

    // In the first case the letters are raised and the blank and the underscore dropped, so "ab
    // 1_x-9" becomes "AB1X-9". The second has room for 20, so its cut to eight comes from the
    // formatters. In the third "ab" leaves room for four of the six digits.
    const std::vector<Case> cases = {
        {"patient number upper-cased", qv::patientNumberInputFormatters(true), 20, "", "ab 1_x-9", "AB1X-9"},
        {"room number cut to eight", qv::roomNumberInputFormatters(), 20, "", "AB12CD34EF", "AB12CD34"},
        {"pasted text cut to what fits", {}, 6, "ab", "123456", "ab1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::InputFieldOptions options;
        options.inputFormatters = c.formatters;
        auto* field = add(c.maxLength, "编号", options);
        type(field, c.before);
        paste(field, c.pasted);
        EXPECT_EQ(field->text(), c.expected);
        // The cursor must follow the text that was kept, not the length of what was pasted.
        EXPECT_EQ(field->lineEdit()->cursorPosition(), c.expected.size());
        delete field;
    }
}

TEST_F(InputFieldTest, LoadedValueIsShownWholeAndTheValidatorReportsIt)
{
    qv::InputFieldOptions options;
    options.inputFormatters = qv::roomNumberInputFormatters();
    options.validator = qv::roomNumberValidator();
    auto* field = add(8, "房间", options);

    // Eleven characters in a field for eight, with a blank and a dash: neither limit nor
    // formatters touch a loaded value, so the user sees what is stored and the validator can
    // report it.
    field->setLoadedText("Room 1012-B"); // as the server holds it
    EXPECT_EQ(field->text(), "Room 1012-B");
    EXPECT_EQ(field->validate().value_or(QString()), "房间号只能输入1-8位英文字母或数字");

    // The next edit of the user is formatted as usual.
    field->lineEdit()->setFocus();
    // With everything selected, the first key replaces the loaded text, so "r1" is formatted and
    // checked without any remains of it.
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), "r1");
    EXPECT_EQ(field->text(), "r1");
    EXPECT_FALSE(field->validate().has_value());
}

TEST_F(InputFieldTest, LoadedOverlongValueCanBeShortenedKeyByKey)
{
    auto* field = add(4, "编号");
    field->setLoadedText("abcdef");
    field->lineEdit()->setFocus();
    // Puts the cursor at the end without selecting, so that each Backspace removes exactly the
    // last character.
    field->lineEdit()->end(false);
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    // Five characters are still over the limit of four. The edit must be neither refused nor cut
    // down to four, as it makes the text shorter.
    EXPECT_EQ(field->text(), "abcde");
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "abc");
    // Three characters are left, so only "x" fits, and "y" and "z" are dropped.
    QTest::keyClicks(field->lineEdit(), "xyz");
    EXPECT_EQ(field->text(), "abcx");
}

TEST_F(InputFieldTest, BirthdayFieldKeepsDigitsAndWritesTheDashes)
{
    auto* field = qv::buildDateInputField("输入出生日期（YYYY-MM-DD，可直接输入8位数字）",
                                          nullptr,
                                          false,
                                          qv::birthDayValidator("请输入出生日期"),
                                          &window);
    layout->addWidget(field);
    field->show();
    // Without the slashes the digits are 199003055. The first eight are kept and the ninth
    // dropped, and the dashes then give 1990-03-05.
    paste(field, "1990/03/055");
    EXPECT_EQ(field->text(), "1990-03-05");
    EXPECT_FALSE(field->validate().has_value());
    field->lineEdit()->clear();
    // The message for an empty date is the one handed to birthDayValidator above.
    EXPECT_EQ(field->validate().value_or(QString()), "请输入出生日期");
}

} // namespace
