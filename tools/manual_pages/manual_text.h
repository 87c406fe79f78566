#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace manual {

// One block of a page, in reading order.
struct Block
{
    enum class Kind
    {
        Chapter, // "# 标题": a chapter starts here
        Section, // "## 标题"
        Heading, // "### 标题"
        Paragraph,
        Bullet,  // "- 文字"
        Step,    // "1. 文字": numbered within its run of steps
        Note,    // "> 文字": a framed hint
        Picture, // "![图片名](说明)"
        Contents // "@contents": the chapters with their start pages
    };

    Kind kind = Kind::Paragraph;
    QString text;
    QString picture; // Picture: the picture's name
    int number = 0;  // Step: its number
    int line = 0;    // where it stands in the source, for messages
};

struct Page
{
    bool cover = false; // "@cover": the title page
    std::vector<Block> blocks;
};

struct Chapter
{
    QString title;
    int startPage = 0; // counted from 1
};

struct Document
{
    std::vector<Page> pages;
    std::vector<Chapter> chapters;
};

// Reads the manual's source text. Lines: "@page" starts a page (the first page starts by itself),
// "@cover" marks the page as the title page, "@contents" places the contents, "%" starts a comment;
// every other line is one block, a plain line a paragraph; blank lines only space the source.
// Returns false with a message naming the line on a line it does not know.
bool parseManual(const QString& source, Document& document, QString& error);

} // namespace manual
