/*
 * Checks two text helpers: the repair of UTF-8 that was decoded with a single-byte code page, and
 * the cleaning of error texts for display. Two functions here produce the damage by encoding a
 * text as UTF-8 and reading each byte back as one character, so the expected repair is simply the
 * text they started from. Cleaning repairs first, then strips known prefixes and white space, and
 * turns to the caller's fallback when nothing is left; it also takes error objects and exception
 * pointers.
 */
#include "common/utils/text_encoding.h"
#include "toolkit/exception.h"

#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <vector>

namespace {

using qv::TextEncoding;

// UTF-8 bytes read back as Latin-1: the mojibake of a server message decoded with the wrong code page.
QString asLatin1Mojibake(const QString& text)
{
    // For example, 网 is E7 BD 91 in UTF-8 and comes back as the three characters U+00E7, U+00BD
    // and U+0091.
    return QString::fromLatin1(text.toUtf8());
}

// UTF-8 bytes read back as Windows-1252 (the bytes without a character there keep their code point,
// as the Windows decoder does).
QString asWindows1252Mojibake(const QString& text)
{
    // Indexed by byte minus 0x80: byte 0x92 is entry 18, U+2019.
    static constexpr std::array<char16_t, 32> high = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString out;
    for (const char c : text.toUtf8()) {
        // `char` may be signed; without the cast a byte such as 0x92 could be negative and miss
        // the range test.
        const auto b = static_cast<unsigned char>(c);
        // Outside 0x80 to 0x9F the two code pages agree, so the byte is its own code point.
        out.append(b >= 0x80 && b <= 0x9F ? QChar(high[b - 0x80]) : QChar(b));
    }
    return out;
}

TEST(TextEncodingRepair, RepairsOrKeepsEachExample)
{
    struct Case
    {
        const char* name;
        QString input;
        QString expected;
    };

    const QString chinese = QStringLiteral("网络错误");
    // é is U+00E9, which as a byte starts a three-byte UTF-8 sequence, but a space follows it in
    // the first word, so the text is not valid UTF-8 and stays. The mojibake of café does decode,
    // yet to no Chinese character, so it stays too. Correct Chinese characters do not fit in one
    // byte, so beside them the damaged runs have to be repaired on their own. The cut run holds E7
    // and BD without the third byte that 网 needs.
    const std::vector<Case> cases = {
        {"empty text", QString(), QString()},
        {"ASCII and Chinese only: no lead unit",
         QStringLiteral("设备 QV-01 已连接"),
         QStringLiteral("设备 QV-01 已连接")},
        {"UTF-8 Chinese read as Latin-1", asLatin1Mojibake(chinese), chinese},
        {"read as Windows-1252 with U+2019 (byte 0x92)",
         asWindows1252Mojibake(QStringLiteral("设备和网络")),
         QStringLiteral("设备和网络")},
        {"read as Windows-1252 with U+2018 (byte 0x91)", asWindows1252Mojibake(chinese), chinese},
        {"accented Latin word stays: not valid UTF-8", QStringLiteral("café résumé"), QStringLiteral("café résumé")},
        {"accented Latin mojibake stays: decodes without CJK",
         asLatin1Mojibake(QStringLiteral("café")),
         asLatin1Mojibake(QStringLiteral("café"))},
        {"ASCII around a mojibake run: whole-text attempt",
         QStringLiteral("Error: ") + asLatin1Mojibake(QStringLiteral("设备离线")) + QStringLiteral(" (code 3)"),
         QStringLiteral("Error: 设备离线 (code 3)")},
        {"correct Chinese plus a mojibake run: segment repair",
         QStringLiteral("错误：") + asLatin1Mojibake(QStringLiteral("连接超时")),
         QStringLiteral("错误：连接超时")},
        {"two runs split by correct Chinese",
         asLatin1Mojibake(QStringLiteral("蓝牙")) + QStringLiteral("和")
             + asWindows1252Mojibake(QStringLiteral("保存成功")),
         QStringLiteral("蓝牙和保存成功")},
        {"lead unit at the very end", QStringLiteral("abc\u00C3"), QStringLiteral("abc\u00C3")},
        {"lead unit at the end after correct Chinese", QStringLiteral("完成\u00E6"), QStringLiteral("完成\u00E6")},
        {"truncated run stays (malformed UTF-8)",
         asLatin1Mojibake(QStringLiteral("网")).left(2) + QStringLiteral("中"),
         asLatin1Mojibake(QStringLiteral("网")).left(2) + QStringLiteral("中")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextEncoding::repairUtf8Mojibake(c.input), c.expected);
    }
}

TEST(TextEncodingRepair, RoundTripsChineseMessagesAndLeavesCorrectTextAlone)
{
    const std::vector<QString> messages = {
        QStringLiteral("蓝牙配网失败"),
        QStringLiteral("当前为紧急模式，请先退出紧急访问"),
        QStringLiteral("出了一点小问题，请稍后再试~"),
        QStringLiteral("设备 SN 不存在 (404)"),
        QStringLiteral("大写锁定已开启"),
    };
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(TextEncoding::repairUtf8Mojibake(asLatin1Mojibake(message)), message);
        EXPECT_EQ(TextEncoding::repairUtf8Mojibake(asWindows1252Mojibake(message)), message);
        // The function is not told whether a text is damaged, so correct text has to come back as
        // it was.
        EXPECT_EQ(TextEncoding::repairUtf8Mojibake(message), message);
        // Repairing twice changes nothing more.
        EXPECT_EQ(TextEncoding::repairUtf8Mojibake(TextEncoding::repairUtf8Mojibake(asLatin1Mojibake(message))),
                  message);
    }
}

TEST(TextEncodingClean, StripsKnownPrefixesAndFallsBack)
{
    struct Case
    {
        const char* name;
        QString input;
        // Used when nothing is left after the prefixes and the white space are taken off.
        QString fallback;
        QString expected;
    };

    // A prefix counts at the start of the text and with its space, and stripping repeats: "Bad
    // state: Exception: Exception: 超时" loses three. "Exception: " alone ends in the space the
    // prefix needs, so trimming the text first would hide the prefix. FormatException keeps its
    // name, because the text does not start with "Exception: ".
    const std::vector<Case> cases = {
        {"Exception then Bad state",
         QStringLiteral("Exception: Bad state: 蓝牙未开启"),
         {},
         QStringLiteral("蓝牙未开启")},
        {"only Exception: gives the fallback",
         QStringLiteral("Exception: "),
         QStringLiteral("蓝牙配网失败"),
         QStringLiteral("蓝牙配网失败")},
        {"Exception and Bad state with nothing after",
         QStringLiteral("Exception: Bad state: "),
         QStringLiteral("失败"),
         QStringLiteral("失败")},
        {"StateError", QStringLiteral("StateError: 未连接"), {}, QStringLiteral("未连接")},
        {"Unsupported operation", QStringLiteral("Unsupported operation: 不支持"), {}, QStringLiteral("不支持")},
        {"repeated prefixes over several passes",
         QStringLiteral("Bad state: Exception: Exception: 超时"),
         {},
         QStringLiteral("超时")},
        {"white space after a prefix and around the text",
         QStringLiteral("  Exception:   \t 超时  "),
         {},
         QStringLiteral("超时")},
        {"other failure kinds keep their name",
         QStringLiteral("FormatException: bad"),
         {},
         QStringLiteral("FormatException: bad")},
        {"a prefix inside the text stays",
         QStringLiteral("连接失败 Exception: x"),
         {},
         QStringLiteral("连接失败 Exception: x")},
        {"prefix without its space is no prefix", QStringLiteral("Exception:x"), {}, QStringLiteral("Exception:x")},
        {"mojibake repaired before stripping",
         QStringLiteral("Exception: ") + asLatin1Mojibake(QStringLiteral("配网失败")),
         {},
         QStringLiteral("配网失败")},
        {"blank gives the fallback", QStringLiteral("   "), QStringLiteral("未知错误"), QStringLiteral("未知错误")},
        {"empty without fallback", QString(), {}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextEncoding::cleanErrorText(c.input, c.fallback), c.expected);
    }
}

TEST(TextEncodingClean, ReadsErrorObjects)
{
    EXPECT_EQ(TextEncoding::cleanErrorText(qv::Exception(QStringLiteral("网络错误"))), QStringLiteral("网络错误"));
    EXPECT_EQ(TextEncoding::cleanErrorText(qv::Exception(QStringLiteral("Bad state: 蓝牙未开启"))),
              QStringLiteral("蓝牙未开启"));
    EXPECT_EQ(TextEncoding::cleanErrorText(qv::StateError(QStringLiteral("未登录"))), QStringLiteral("未登录"));
    EXPECT_EQ(TextEncoding::cleanErrorText(qv::Exception(QString()), QStringLiteral("蓝牙配网失败")),
              QStringLiteral("蓝牙配网失败"));

    // Throws the value and catches it again to get an exception_ptr, which `current_exception`
    // gives while a handler is running. `auto` keeps the exact type, so the thrown object is not
    // sliced.
    const auto captured = [](auto error) {
        try {
            throw error;
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_EQ(TextEncoding::cleanErrorText(captured(qv::StateError(QStringLiteral("状态错误")))),
              QStringLiteral("状态错误"));
    EXPECT_EQ(TextEncoding::cleanErrorText(captured(42), QStringLiteral("失败")), QStringLiteral("失败"));
    // An empty pointer must not be rethrown to see what it holds, so it has to be noticed
    // beforehand.
    EXPECT_EQ(TextEncoding::cleanErrorText(std::exception_ptr(), QStringLiteral("失败")), QStringLiteral("失败"));
}

} // namespace
