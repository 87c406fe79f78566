#pragma once

#include "pager.h"

namespace qv {

// A pager arrow: 0 first page, 1 previous, 2 next, 3 last (never before the first); any other code
// changes nothing.
void applyPageChange(PagerModel& pager, int code);

} // namespace qv
