/*
 * Checks that Qt's own widgets read in Chinese once the translations are installed. A save dialog
 * is built after the installation, and its buttons and labels are searched for Chinese characters.
 */
#include "common/langs/qt_translations.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// One character from U+4E00 to U+9FFF is enough, so a text that also holds Latin letters, such as
// a shortcut key, still passes.
bool holdsChinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"));
    return han.match(text).hasMatch();
}

// Qt's own save dialog, the one the report export opens, reads in Chinese: its buttons and labels.
TEST(QtChineseTranslations, QtsOwnSaveDialogSpeaksChinese)
{
    EXPECT_FALSE(installQtChineseTranslations(QStringLiteral("/nonexistent"))) << "no catalogue there";
    ASSERT_TRUE(installQtChineseTranslations());
    EXPECT_TRUE(installQtChineseTranslations()) << "a second call keeps the one translator";
    EXPECT_EQ(qApp->findChildren<QTranslator*>(QStringLiteral("qtChineseTranslator")).size(), 1);

    QFileDialog dialog(nullptr, QStringLiteral("另存为"));
    // A native dialog is drawn by the platform and would leave no Qt buttons or labels to inspect.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList buttons;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (!button->text().isEmpty()) {
            buttons << button->text();
        }
    }
    ASSERT_GE(buttons.size(), 2);
    for (const QString& text : buttons) {
        EXPECT_TRUE(holdsChinese(text)) << text.toStdString();
    }
    // Qt itself gives these names to the labels inside its dialog.
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(holdsChinese(label->text())) << name << ": " << label->text().toStdString();
    }

    auto* translator = qApp->findChild<QTranslator*>(QStringLiteral("qtChineseTranslator"));
    QCoreApplication::removeTranslator(translator);
    // The translator is a child of the application; deleting it also takes it out of that parent,
    // so it is not deleted twice.
    const std::unique_ptr<QTranslator> owned(translator); // the other tests of the group see Qt as it starts
}

} // namespace
} // namespace qv
