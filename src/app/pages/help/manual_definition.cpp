/*
 * Holds the page and chapter tables of two manuals and turns a page index counted from 0 into an
 * image path or a chapter. Page numbers in the tables count from 1, so both lookups shift by one.
 * The running edition decides which table current() returns.
 */
#include "manual_definition.h"

#include "global/global.h"
#include "toolkit/argument_error.h"

namespace qv {

QString ManualDefinition::assetForPageIndex(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount) {
        throw ArgumentRangeError(QStringLiteral("pageIndex"), pageIndex, 0, pageCount - 1);
    }
    // Index 45 of the 46-page manual gives page_046.webp in its folder, so the image files must be
    // padded with zeros in the same way.
    return assetFolder + QStringLiteral("/page_") + QStringLiteral("%1").arg(pageIndex + 1, 3, 10, QLatin1Char('0'))
           + QStringLiteral(".webp");
}

int ManualDefinition::activeChapterIndex(int pageIndex) const
{
    int active = 0;
    for (int i = 0; i < static_cast<int>(chapters.size()); ++i) {
        // Stopping at the first later chapter needs the table in ascending page order. With index
        // 25 in the 46-page manual, entries 8 and 9 both start on page 26 and pass, entry 10
        // starts on page 27 and ends the loop, so 9 is returned.
        if (chapters[i].startPage - 1 > pageIndex) {
            break;
        }
        active = i;
    }
    return active;
}

const ManualDefinition& ManualDefinition::simpleEdition()
{
    // Built on the first call and kept until the program ends, so HelpController can hold a
    // reference to it.
    static const ManualDefinition manual{
        QStringLiteral("Tavrin使用说明书"),
        QStringLiteral("assets/manuals/tavrin"),
        46,
        {
            {QStringLiteral("封面"), 1},
            {QStringLiteral("目录"), 6},
            {QStringLiteral("安全信息"), 7},
            {QStringLiteral("产品综述"), 9},
            {QStringLiteral("使用说明"), 13},
            {QStringLiteral("产品使用"), 17},
            {QStringLiteral("软件的使用操作"), 18},
            {QStringLiteral("数据中心"), 23},
            {QStringLiteral("报告生成"), 26},
            {QStringLiteral("紧急登录"), 26},
            {QStringLiteral("后台管理"), 27},
            {QStringLiteral("设置"), 29},
            {QStringLiteral("维护与保养"), 32},
            {QStringLiteral("包装、运输和存储"), 36},
            {QStringLiteral("故障排除"), 37},
            {QStringLiteral("技术参数"), 38},
            {QStringLiteral("电磁兼容"), 40},
            {QStringLiteral("电磁兼容附件"), 41},
        },
    };
    return manual;
}

const ManualDefinition& ManualDefinition::fullEdition()
{
    static const ManualDefinition manual{
        QStringLiteral("Korlith使用说明书"),
        QStringLiteral("assets/manuals/korlith"),
        22,
        {
            {QStringLiteral("封面"), 1},
            {QStringLiteral("目录"), 3},
            {QStringLiteral("安全信息"), 4},
            {QStringLiteral("产品信息"), 5},
            {QStringLiteral("产品安装与使用"), 8},
            {QStringLiteral("软件使用"), 9},
            {QStringLiteral("实时数据展示"), 11},
            {QStringLiteral("数据中心"), 12},
            {QStringLiteral("在线分析与回放"), 13},
            {QStringLiteral("紧急登录"), 15},
            {QStringLiteral("后台管理"), 16},
            {QStringLiteral("设置"), 17},
            {QStringLiteral("维护与保养"), 19},
            {QStringLiteral("常见故障"), 20},
            {QStringLiteral("电磁兼容附件"), 21},
        },
    };
    return manual;
}

const ManualDefinition& ManualDefinition::current()
{
    return Global::isSimpleEdition() ? simpleEdition() : fullEdition();
}

} // namespace qv
