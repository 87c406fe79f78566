/*
 * Checks how manual markup becomes pages, blocks and a chapter list, and how one parsed page is
 * drawn into an image. Both tests start with parseManual, which fills a document or returns false
 * with an error naming the source line. The second test hands the document to drawPage together
 * with a map of pictures, and expects a refusal when the content is too tall or a picture is not
 * in the map.
 */
#include "manual_layout.h"
#include "manual_text.h"

#include <QImage>
#include <QMap>

#include <gtest/gtest.h>

namespace {

using manual::Block;

TEST(ManualText, ReadsPagesBlocksAndChaptersAndNamesTheLineOfAnUnknownOne)
{
    // Three pages: the cover, the contents, and one that holds both remaining chapters. The last
    // line opens a page that stays empty.
    const QString source = QStringLiteral("% 注释\n"
                                          "@cover\n"
                                          "# 封面\n"
                                          "@page\n"
                                          "# 目录\n"
                                          "@contents\n"
                                          "@page\n"
                                          "# 甲章\n"
                                          "## 节\n"
                                          "第一段。\n"
                                          "第二段。\n"
                                          "1. 第一步\n"
                                          "- 一项\n"
                                          "> 提示\n"
                                          "![home_card](设备卡片)\n"
                                          "# 乙章\n"
                                          "@page\n");
    manual::Document document;
    QString error;
    ASSERT_TRUE(manual::parseManual(source, document, error)) << error.toStdString();
    ASSERT_EQ(document.pages.size(), 3u) << "a trailing page break adds no page";
    EXPECT_TRUE(document.pages[0].cover);
    // Start pages count from 1, and the last two chapters share page 3 because no page break
    // stands between them.
    const std::vector<std::pair<QString, int>> chapters = {{QStringLiteral("封面"), 1},
                                                           {QStringLiteral("目录"), 2},
                                                           {QStringLiteral("甲章"), 3},
                                                           {QStringLiteral("乙章"), 3}};
    ASSERT_EQ(document.chapters.size(), chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        EXPECT_EQ(document.chapters[i].title, chapters[i].first);
        EXPECT_EQ(document.chapters[i].startPage, chapters[i].second);
    }
    // Index 2 is page 3. Its two adjacent text lines give two paragraphs; they are not joined into
    // one.
    const std::vector<Block>& blocks = document.pages[2].blocks;
    const std::vector<Block::Kind> kinds = {Block::Kind::Chapter,
                                            Block::Kind::Section,
                                            Block::Kind::Paragraph,
                                            Block::Kind::Paragraph,
                                            Block::Kind::Step,
                                            Block::Kind::Bullet,
                                            Block::Kind::Note,
                                            Block::Kind::Picture,
                                            Block::Kind::Chapter};
    ASSERT_EQ(blocks.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(blocks[i].kind, kinds[i]) << i;
    }
    // The marker "1. " is split off into the number, so the text holds only the words after it.
    EXPECT_EQ(blocks[4].number, 1);
    EXPECT_EQ(blocks[4].text, QStringLiteral("第一步"));
    EXPECT_EQ(blocks[7].picture, QStringLiteral("home_card"));
    EXPECT_EQ(blocks[7].text, QStringLiteral("设备卡片"));

    EXPECT_FALSE(manual::parseManual(QStringLiteral("# 封面\n\n@pagee\n"), document, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("line 3:"))) << error.toStdString();
    // A picture name with capitals and a space already fails in the parser. A well-formed name
    // that has no picture is only caught when the page is drawn, as the layout test shows.
    EXPECT_FALSE(manual::parseManual(QStringLiteral("![Home Card](图)\n"), document, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("line 1:"))) << error.toStdString();
}

TEST(ManualLayout, APageThatDoesNotFitOrNamesAMissingPictureIsRefused)
{
    const QMap<QString, QImage> pictures = {{QStringLiteral("tall"), QImage(400, 700, QImage::Format_RGB32)}};

    struct Case
    {
        const char* name;
        QString source;
        QString error; // empty: the page must be drawn
    };

    QString longPage = QStringLiteral("# 章\n");
    for (int i = 0; i < 40; ++i) {
        longPage += QStringLiteral("这是一段足够长的文字，用来把页面填满。\n");
    }
    const std::vector<Case> cases = {
        {"fits", QStringLiteral("# 章\n![tall](图)\n正文。\n"), {}},
        {"two tall pictures",
         QStringLiteral("# 章\n![tall](图)\n![tall](图)\n"),
         QStringLiteral("line 3: page 1 runs")},
        {"forty paragraphs", longPage, QStringLiteral("page 1 runs")},
        {"missing picture", QStringLiteral("# 章\n![none](图)\n"), QStringLiteral("line 2: no picture named none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manual::Document document;
        QString error;
        // Each source must parse, so that a refusal can only come from drawPage.
        ASSERT_TRUE(manual::parseManual(c.source, document, error));
        QImage page;
        // The page is chosen by index 0 but named "page 1" in the messages.
        const bool drawn = manual::drawPage(document, 0, QStringLiteral("测试说明书"), pictures, page, error);
        EXPECT_EQ(drawn, c.error.isEmpty()) << error.toStdString();
        // Any string contains the empty one, so for the case that fits the check above decides.
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        if (drawn) {
            EXPECT_EQ(page.size(), QSize(manual::kPageWidth, manual::kPageHeight));
        }
    }
}

} // namespace
