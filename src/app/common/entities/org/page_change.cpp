/*
 * Moves a pager by one arrow code, changing only pageIndex and fetching nothing.
 */
#include "page_change.h"

#include <algorithm>

namespace qv {

void applyPageChange(PagerModel& pager, int code)
{
    switch (code) {
    case 0:
        pager.pageIndex = 0;
        break;
    case 1:
        if (pager.pageIndex > 0) {
            --pager.pageIndex;
        }
        break;
    case 2:
        if (pager.pageIndex < pager.pageCount - 1) {
            ++pager.pageIndex;
        }
        break;
    case 3:
        // With pageCount 0 the subtraction gives -1, so the floor keeps the index at 0.
        pager.pageIndex = std::max<std::int64_t>(0, pager.pageCount - 1);
        break;
    default:
        break;
    }
}

} // namespace qv
