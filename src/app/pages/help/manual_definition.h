#pragma once

#include <QString>

#include <vector>

namespace qv {

struct ManualChapter
{
    QString title;
    int startPage = 1; // counted from 1
};

// One edition's user manual: page images "page_001.webp" … in its asset folder.
struct ManualDefinition
{
    QString title;
    QString assetFolder;
    int pageCount = 0;
    std::vector<ManualChapter> chapters;

    // Asset folder + "/page_" + the page number (index + 1, at least three digits) + ".webp";
    // ArgumentRangeError for "pageIndex" outside 0 … pageCount − 1.
    [[nodiscard]] QString assetForPageIndex(int pageIndex) const;

    // The highlighted chapter: the last one whose start page − 1 is not above the index (the first
    // chapter when none is); of two with the same start page the later one.
    [[nodiscard]] int activeChapterIndex(int pageIndex) const;

    [[nodiscard]] static const ManualDefinition& simpleEdition();
    [[nodiscard]] static const ManualDefinition& fullEdition();
    // The running edition's manual.
    [[nodiscard]] static const ManualDefinition& current();
};

} // namespace qv
