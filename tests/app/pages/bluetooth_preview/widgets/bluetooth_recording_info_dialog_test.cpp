// The patient dialog of an emergency recording, driven with QTest in an offscreen window.

#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/inputs/field_formatters.h"
#include "common/widgets/inputs/input_box.h"
#include "global/global.h"
#include "pages/bluetooth_preview/widgets/bluetooth_recording_info_dialog.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/detach.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using bluetooth_preview::BluetoothRecordingInfoDialog;

// Shows a parent window in emergency mode, opens the dialog in it and collects the answer through
// a detached coroutine, so that a test can type and click while the dialog waits.
class RecordingInfoDialogTest : public ::testing::Test
{
protected:
    RecordingInfoDialogTest()
    {
        Global::resetRuntimeStateForTesting();
        Global::enterEmergencyMode();
        m_window.resize(1280, 800);
        m_window.show();
    }

    ~RecordingInfoDialogTest() override
    {
        // A test stopped by a failed assertion can leave its dialog open, with the coroutine from
        // open() still holding pointers to the members. The dialogs are therefore closed while
        // those members exist.
        for (AppModalDialog* dialog : AppModalDialog::openDialogs(&m_window)) {
            dialog->close();
        }
        Global::resetRuntimeStateForTesting();
    }

    // Opens the dialog; its answer lands in `answer` once it closes.
    BluetoothRecordingInfoDialog* open()
    {
        // A dialog's answer can arrive before it has left the window, so the previous one is
        // waited for. Otherwise the count below could find two.
        EXPECT_TRUE(waitUntil([&] { return AppModalDialog::openDialogs(&m_window).isEmpty(); }));
        m_answered = false;
        m_answer.reset();
        detach([](QWidget* window, bool* answered, std::optional<EcgPreviewRecordingMetadata>* out) -> QCoro::Task<> {
            *out = co_await showBluetoothRecordingInfoDialog(window, 0, QStringLiteral("bio_QV2401000101"), {});
            *answered = true;
        }(&m_window, &m_answered, &m_answer));
        // No waiting is needed here, because the coroutine runs up to its first suspension inside
        // detach and the dialog is open by then.
        const QList<AppModalDialog*> dialogs = AppModalDialog::openDialogs(&m_window);
        EXPECT_EQ(dialogs.size(), 1);
        if (dialogs.isEmpty()) {
            return nullptr;
        }
        EXPECT_EQ(dialogs.constLast()->content()->objectName(), QStringLiteral("bluetooth-recording-info-dialog"));
        return dialogs.constLast()->findChild<BluetoothRecordingInfoDialog*>();
    }

    // Clicks the widget with this object name in the last opened dialog. The ASSERT macros need a
    // void function and leave only this one, so a test continues after a failed press.
    void press(const char* key)
    {
        const QList<AppModalDialog*> dialogs = AppModalDialog::openDialogs(&m_window);
        ASSERT_FALSE(dialogs.isEmpty());
        auto* button = dialogs.constLast()->findChild<QWidget*>(QString::fromLatin1(key));
        ASSERT_NE(button, nullptr) << key;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    bool closed()
    {
        return waitUntil([&] { return m_answered; });
    }

    QWidget m_window;
    // Kept apart from m_answer because cancelling gives an empty answer, which looks the same as
    // no answer yet.
    bool m_answered = false;
    std::optional<EcgPreviewRecordingMetadata> m_answer;
};

TEST_F(RecordingInfoDialogTest, TheNumberIsFilteredAndUpperCasedExceptWhileComposing)
{
    BluetoothRecordingInfoDialog* view = open();
    FieldLineEdit* number = view->patientNumberField();
    number->setFocus();
    // The space, the underscore and the exclamation mark are dropped and the rest is upper-cased,
    // which leaves ten characters. Of the ten digits typed next, only six still fit.
    QTest::keyClicks(number, QStringLiteral("zy 2025_03-a!"));
    EXPECT_EQ(number->text(), QStringLiteral("ZY202503-A"));
    QTest::keyClicks(number, QStringLiteral("0123456789"));
    EXPECT_EQ(number->text().size(), 16) << "at most 16 characters";

    number->clear();
    QTest::keyClicks(number, QStringLiteral("ab"));
    // The event commits "xy" while "zhong" is still being composed. The earlier "ab" was already
    // upper-cased, but "xy" must stay as it is until the composition ends.
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    composing.setCommitString(QStringLiteral("xy"));
    QApplication::sendEvent(number, &composing);
    EXPECT_TRUE(number->isComposing());
    EXPECT_EQ(number->text(), QStringLiteral("ABxy")) << "an input method's text is left alone while it composes";
    press("bluetooth-recording-cancel-button");
}

TEST_F(RecordingInfoDialogTest, ValidationKeepsItOpenCancelGivesNothingAndTheSessionRemembers)
{
    BluetoothRecordingInfoDialog* view = open();
    press("bluetooth-recording-confirm-button");
    EXPECT_EQ(view->errorText(), QStringLiteral("请输入病人编号"));
    EXPECT_FALSE(m_answered);
    // Set from outside the input filter, as a paste through another path would.
    setTextUnformatted(view->patientNumberField(), QStringLiteral("ZY_01"));
    EXPECT_FALSE(view->submit()); // the button's press lock still runs
    EXPECT_EQ(view->errorText(), QStringLiteral("病人编号只能输入英文字母、数字和连字符（-）"));
    EXPECT_TRUE(savePicture(*m_window.window(), QStringLiteral("bluetooth_recording_info_dialog_error.png")));
    press("bluetooth-recording-cancel-button");
    ASSERT_TRUE(closed());
    EXPECT_FALSE(m_answer) << "cancel sends nothing";

    view = open();
    // The result "ZY-7" also shows that the field started empty: the rejected "ZY_01" was not
    // remembered after the cancel.
    QTest::keyClicks(view->patientNumberField(), QStringLiteral("zy-7"));
    view->patientNameField()->insert(QStringLiteral(" 王芳 ")); // typed through the input method
    view->patientNumberField()->setFocus();
    QTest::keyClick(view->patientNumberField(), Qt::Key_Return);
    EXPECT_EQ(m_window.focusWidget(), view->patientNameField()) << "Enter on the number moves to the name";
    QTest::keyClick(view->patientNameField(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(m_answer);
    EXPECT_EQ(m_answer->patientNumber, QStringLiteral("ZY-7"));
    EXPECT_EQ(m_answer->patientName, QStringLiteral("王芳"));
    // An emergency recording carries no room, so the id stays 0 and the room number empty.
    EXPECT_EQ(m_answer->roomId, 0);
    EXPECT_TRUE(m_answer->roomNo.isEmpty());

    view = open();
    EXPECT_EQ(view->patientNumberField()->text(), QStringLiteral("ZY-7")) << "the same session starts from it";
    EXPECT_EQ(view->patientNameField()->text(), QStringLiteral(" 王芳 ").trimmed());
    EXPECT_TRUE(savePicture(*m_window.window(), QStringLiteral("bluetooth_recording_info_dialog.png")));
    press("bluetooth-recording-cancel-button");
    ASSERT_TRUE(closed());

    // The next emergency user starts empty.
    Global::exitEmergencyMode();
    // The remembered patient is cleared by leaving emergency mode, before anyone enters it again,
    // so one patient's details cannot show up in the next session.
    EXPECT_FALSE(rememberedBluetoothRecordingInfo());
    Global::enterEmergencyMode();
    view = open();
    EXPECT_TRUE(view->patientNumberField()->text().isEmpty());
    EXPECT_TRUE(view->patientNameField()->text().isEmpty());
    press("bluetooth-recording-cancel-button");
    ASSERT_TRUE(closed());
}

} // namespace
} // namespace qv::test
