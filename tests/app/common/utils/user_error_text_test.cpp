/*
 * Checks how the text of an error becomes what a page shows: a library's English message gives way
 * to the page's fallback, a full disk or quota gets a text of its own, and a Chinese message
 * passes through trimmed.
 */
#include "common/utils/user_error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

TEST(UserErrorText, ALibrarysMessageBecomesThePagesTextAndAFullDiskIsNamed)
{
    struct Case
    {
        QString original;
        QString expected;
    };

    const QString fallback = QStringLiteral("导出 PDF 失败");
    // The third case starts with Chinese but carries an English message after the colon, so some
    // Chinese in a text is not enough to let it through. "Wi-Fi 密码错误" is the opposite case: a
    // Latin word does not make it a library message.
    const Case cases[] = {
        {QStringLiteral("Unknown error"), fallback},
        {QStringLiteral("Cannot move downloaded file into place"), fallback},
        {QStringLiteral("导出 PDF 失败：PDF writer could not open the file"), fallback},
        {QString(), fallback},
        {QStringLiteral("No space left on device"), QStringLiteral("磁盘空间不足")},
        {QStringLiteral("write failed: Disk quota exceeded"), QStringLiteral("磁盘空间不足")},
        {QStringLiteral("  设备 SN 不存在  "), QStringLiteral("设备 SN 不存在")},
        {QStringLiteral("请求超时，请稍后重试"), QStringLiteral("请求超时，请稍后重试")},
        {QStringLiteral("Wi-Fi 密码错误"), QStringLiteral("Wi-Fi 密码错误")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userErrorText(c.original, fallback, QStringLiteral("test")), c.expected) << c.original.toStdString();
    }
}

TEST(UserErrorText, AnExceptionsWhatIsReadAsItsMessage)
{
    EXPECT_EQ(userErrorText(std::runtime_error("basic_ios::clear: iostream error"),
                            QStringLiteral("保存失败"),
                            QStringLiteral("test")),
              QStringLiteral("保存失败"));
}

} // namespace
} // namespace qv
