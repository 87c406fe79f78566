/*
 * Checks the static toast service through real widgets: a test shows a toast, finds it by object
 * name among the host's direct children, and polls until it is gone. The host and both durations
 * are shared by the whole process, so the fixture sets them before a test and resets them
 * afterwards. Line elision is tested on its own, without a host.
 */
#include "common/widgets/toast_service.h"
#include "test_support.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

class ToastServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root.resize(1000, 700);
        m_root.show();
        ToastService::setHost(&m_root);
        ToastService::setAnimationDuration(std::chrono::milliseconds(10));
    }

    void TearDown() override
    {
        // The service's settings outlast the fixture while m_root dies with it, so the host is
        // cleared here, before the widget goes.
        ToastService::setHost(nullptr);
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
    }

    QList<QWidget*> toasts() const
    {
        return m_root.findChildren<QWidget*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly);
    }

    QWidget m_root;
};

TEST_F(ToastServiceTest, ShowsARepairedToastAtTheBottomCentreAndClosesAfterItsTime)
{
    ToastService::setDisplayDuration(std::chrono::milliseconds(80));
    const QByteArray utf8 = QStringLiteral("服务器错误").toUtf8();
    // Each byte becomes one character, so the five characters arrive as fifteen; the label must
    // show the five again.
    ToastService::error(QString::fromLatin1(utf8)); // UTF-8 bytes read as Latin-1

    ASSERT_EQ(toasts().size(), 1);
    QWidget* toast = toasts().first();
    EXPECT_EQ(toast->property("kind").toString(), QStringLiteral("error"));
    EXPECT_EQ(toast->findChild<QLabel*>(QStringLiteral("toastText"))->text(), QStringLiteral("服务器错误"));
    EXPECT_TRUE(toast->isVisible());
    EXPECT_NEAR(toast->geometry().center().x(), m_root.width() / 2, 1);
    EXPECT_GT(toast->geometry().bottom(), m_root.height() / 2);

    EXPECT_TRUE(test::waitUntil([&] { return toasts().isEmpty(); }, std::chrono::seconds(3)));
}

TEST_F(ToastServiceTest, CloseButtonDismissesAndNoHostDropsTheToast)
{
    ToastService::info(QStringLiteral("已保存"));
    ASSERT_EQ(toasts().size(), 1);
    QTest::mouseClick(toasts().first()->findChild<QToolButton*>(QStringLiteral("toastCloseButton")), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return toasts().isEmpty(); }, std::chrono::seconds(3)));

    ToastService::setHost(nullptr);
    ToastService::warning(QStringLiteral("无处显示"));
    EXPECT_TRUE(toasts().isEmpty());
}

TEST(ToastElide, LongTextsKeepFiveLinesAndEndInAnEllipsis)
{
    const QFont font;
    const QString sevenLines = QStringLiteral("一\n二\n三\n四\n五\n六\n七");
    // Five of the seven lines may stay: the first four are kept whole and the fifth carries the
    // ellipsis.
    const QString shown = ToastService::elideToLines(sevenLines, font, 300, 5);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("一\n二\n三\n四\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(ToastService::elideToLines(QStringLiteral("短"), font, 300, 5), QStringLiteral("短"));
}

} // namespace
} // namespace qv
