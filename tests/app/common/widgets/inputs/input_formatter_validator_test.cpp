/*
 * Drives line edits through their input formatters with key clicks, input method events and
 * pastes, then checks the text and the caret. A small helper class holds the line edit together
 * with the installed validator; the tests send input through it and read the result from the
 * field. Committed text meets the same filter whichever way it arrives, but during a composition
 * the filter waits until the composition has ended. Depending on the formatter, characters are
 * dropped, changed to upper case, cut to a length or regrouped into a date.
 */
#include "common/widgets/inputs/input_formatter_validator.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A field as the forms use it: the formatters installed, shown and focused so that typing, input
// method events and paste reach it as from a user.
class FormattedField
{
public:
    explicit FormattedField(qv::TextInputFormatterList formatters)
    {
        validator = new qv::InputFormatterValidator(std::move(formatters), &field);
        field.show();
        field.activateWindow();
        field.setFocus();
    }

    // Sends a single input method event: preedit is the part still being composed, commit the part
    // that enters the text. An empty preedit ends the composition. sendEvent() delivers at once,
    // so the caller can check the field right after.
    void compose(const QString& preedit, const QString& commit = {})
    {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QApplication::sendEvent(&field, &event);
    }

    void paste(const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    }

    QLineEdit field;
    qv::InputFormatterValidator* validator = nullptr;
};

TEST(InputFormatterValidator, CompositionIsLeftAloneUntilCommitted)
{
    FormattedField account({std::make_shared<const qv::AccountInputFormatter>()});
    QTest::keyClicks(&account.field, "ab");

    account.compose("zhong");
    EXPECT_TRUE(account.validator->isComposing());
    // Preedit text is not part of text(), so the field reads as before while zhong is being
    // composed.
    EXPECT_EQ(account.field.text(), "ab");

    // Some input methods commit a part and keep composing: the committed part must not be cut
    // yet, or the field would reset the running composition.
    account.compose("guo", "中");
    EXPECT_EQ(account.field.text(), "ab中");

    // The empty preedit ends the composition, and the postponed filter now runs: ab中国 loses both
    // committed characters and the caret ends at 2.
    account.compose("", "国");
    EXPECT_FALSE(account.validator->isComposing());
    EXPECT_EQ(account.field.text(), "ab");
    EXPECT_EQ(account.field.cursorPosition(), 2);

    QTest::keyClicks(&account.field, "-1");
    EXPECT_EQ(account.field.text(), "ab-1");
}

TEST(InputFormatterValidator, TypingAndPasteGoThroughTheSameFilter)
{
    FormattedField account({std::make_shared<const qv::AccountInputFormatter>()});
    QTest::keyClicks(&account.field, "abcd");
    account.field.setCursorPosition(2);
    QTest::keyClicks(&account.field, "_x ");
    EXPECT_EQ(account.field.text(), "abxcd");
    EXPECT_EQ(account.field.cursorPosition(), 3) << "the caret stays after the kept character";

    // Of the eight pasted characters the space and the underscore are dropped. The remaining six,
    // nur-se, go in after abx, so the caret moves from 3 to 9, in front of cd.
    account.paste("n u_r-se");
    EXPECT_EQ(account.field.text(), "abxnur-secd");
    EXPECT_EQ(account.field.cursorPosition(), 9);

    FormattedField patient(qv::patientNumberInputFormatters(true));
    QTest::keyClicks(&patient.field, "ab-1");
    EXPECT_EQ(patient.field.text(), "AB-1");
    patient.paste(" p_2");
    EXPECT_EQ(patient.field.text(), "AB-1P2");

    FormattedField room(qv::roomNumberInputFormatters());
    room.paste("A-101");
    EXPECT_EQ(room.field.text(), "A101");
    room.field.clear();
    // Ten characters are pasted and the first eight kept, so the caret must stop at 8. The field
    // is then full and refuses the next key.
    room.paste("ABCDE12345");
    EXPECT_EQ(room.field.text(), "ABCDE123");
    EXPECT_EQ(room.field.cursorPosition(), 8);
    QTest::keyClicks(&room.field, "9");
    EXPECT_EQ(room.field.text(), "ABCDE123");
}

TEST(InputFormatterValidator, BirthdayFieldRebuildsTheDate)
{
    FormattedField birthday({std::make_shared<const qv::YearMonthDayInputFormatter>()});
    // The formatter puts in the first dash itself; the second one appears only when a digit of the
    // day follows.
    QTest::keyClicks(&birthday.field, "199003");
    EXPECT_EQ(birthday.field.text(), "1990-03");
    QTest::keyClicks(&birthday.field, "05");
    EXPECT_EQ(birthday.field.text(), "1990-03-05");
    QTest::keyClicks(&birthday.field, "7");
    EXPECT_EQ(birthday.field.text(), "1990-03-05") << "a ninth digit is dropped";

    // Position 8 is right behind the second dash, so Backspace removes only the dash. All eight
    // digits remain, and rebuilding from them gives the same date.
    birthday.field.setCursorPosition(8);
    QTest::keyClick(&birthday.field, Qt::Key_Backspace);
    EXPECT_EQ(birthday.field.text(), "1990-03-05") << "the deleted dash comes back";

    birthday.field.clear();
    birthday.paste("1990/03/05");
    EXPECT_EQ(birthday.field.text(), "1990-03-05");
    EXPECT_EQ(birthday.field.cursorPosition(), 10);
}

} // namespace
