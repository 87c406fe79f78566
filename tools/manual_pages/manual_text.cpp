/*
 * Turns the manual's source text into pages of typed blocks in one pass over its lines. Each line
 * is trimmed, then tried as a command, a prefixed block, a step or a picture, and falls back to a
 * paragraph. Blocks go to the last page, so source order is reading order. An unreadable line
 * stops the pass with a message, and the document then holds what was read before it.
 */
#include "manual_text.h"

#include <QRegularExpression>

namespace manual {

bool parseManual(const QString& source, Document& document, QString& error)
{
    document = {};
    document.pages.emplace_back();
    static const QRegularExpression stepPattern(QStringLiteral("^(\\d+)\\.\\s+(.+)$"));
    static const QRegularExpression picturePattern(QStringLiteral("^!\\[([a-z0-9_]+)\\]\\((.*)\\)$"));
    bool pageHasContent = false;
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        const QString line = lines[index].trimmed();
        // Taken anew for each line, because adding a page may move the vector's elements; the
        // "@page" branch therefore leaves the iteration straight after adding one.
        Page& page = document.pages.back();
        if (line.isEmpty() || line.startsWith(QLatin1Char('%'))) {
            continue;
        }
        const auto add = [&](Block::Kind kind, QString text, QString picture = {}, int number = 0) {
            page.blocks.push_back({kind, std::move(text), std::move(picture), number, lineNumber});
            pageHasContent = true;
        };
        if (line == QLatin1String("@page")) {
            // Two "@page" lines in a row make one page, but a cover counts as a page even without
            // blocks.
            if (pageHasContent || page.cover) {
                document.pages.emplace_back();
                pageHasContent = false;
            }
            continue;
        }
        if (line == QLatin1String("@cover")) {
            page.cover = true;
            continue;
        }
        if (line == QLatin1String("@contents")) {
            add(Block::Kind::Contents, {});
            continue;
        }
        if (line.startsWith(QLatin1Char('@'))) {
            error = QStringLiteral("line %1: unknown command %2").arg(lineNumber).arg(line);
            return false;
        }
        if (line.startsWith(QLatin1String("### "))) {
            add(Block::Kind::Heading, line.mid(4).trimmed());
        } else if (line.startsWith(QLatin1String("## "))) {
            add(Block::Kind::Section, line.mid(3).trimmed());
        } else if (line.startsWith(QLatin1String("# "))) {
            const QString title = line.mid(2).trimmed();
            add(Block::Kind::Chapter, title);
            // The size counts the page being filled, so a chapter on the third page gets startPage
            // 3; a cover counts too.
            document.chapters.push_back({title, static_cast<int>(document.pages.size())});
        } else if (line.startsWith(QLatin1String("- "))) {
            add(Block::Kind::Bullet, line.mid(2).trimmed());
        } else if (line.startsWith(QLatin1String("> "))) {
            add(Block::Kind::Note, line.mid(2).trimmed());
        } else if (const auto step = stepPattern.match(line); step.hasMatch()) {
            // "3. Press start" gives the number 3 and the text "Press start"; the number is taken
            // as written, not checked against the step before.
            add(Block::Kind::Step, step.captured(2), {}, step.captured(1).toInt());
        } else if (const auto picture = picturePattern.match(line); picture.hasMatch()) {
            add(Block::Kind::Picture, picture.captured(2), picture.captured(1));
        } else if (line.startsWith(QLatin1Char('!')) || line.startsWith(QLatin1Char('#'))) {
            // Catches near misses such as "#Title" without the space, or a picture name with
            // capitals, which would otherwise turn into paragraphs.
            error = QStringLiteral("line %1: malformed %2").arg(lineNumber).arg(line);
            return false;
        } else {
            add(Block::Kind::Paragraph, line);
        }
    }
    if (!pageHasContent && !document.pages.back().cover && document.pages.size() > 1) {
        document.pages.pop_back(); // a trailing "@page"
    }
    return true;
}

} // namespace manual
